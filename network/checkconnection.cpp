/*
 * Runs the connection test on a worker thread while the caller waits. IsConnected clears the
 * result, starts the worker and blocks until a shared flag says it has ended; Check makes the
 * attempts there and leaves its verdict in connected_, which IsConnected returns. Now times each
 * attempt, so a slow failure can stop the retries.
 */
#include "network/checkconnection.h"

#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/settings/transportsettings.h"
#include "network/httpprobe.h"
#include "platform/pump.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// The worker reads both values at each attempt without a lock, so set them before IsConnected
// starts.
void TCheckConnection::SetTimeouts(long connectMs, long readMs) {
    connectMs_ = connectMs;
    readMs_ = readMs;
}

std::int64_t TCheckConnection::Now() const {
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool TCheckConnection::IsConnected() {
    TraceLog("TCheckConnection.IsConnected in");
    connected_ = false;

    // Shared with the worker: the caller may only return once the worker is done with `this`.
    struct TDone {
        std::mutex m;
        std::condition_variable cv;
        bool finished = false;
    };
    // Both sides own this block, so the worker can still finish unlocking the mutex after the
    // caller has woken and returned.
    auto done = std::make_shared<TDone>();
    auto* worker = new TWaitThread(nullptr, [this, done](void*) {
        try {
            Check();
        } catch (const std::exception& e) {
            LogException("TCheckConnection.IsConnected", e);
            // Check sets the result to true before each attempt, so an exception escaping it must
            // undo that.
            connected_ = false;
        }
        std::lock_guard<std::mutex> guard(done->m);
        done->finished = true;
        done->cv.notify_all();
    });
    worker->Resume(); // frees itself when it ends

    {
        // On the GUI thread windows, timers and posted messages go on while the attempts run.
        std::unique_lock<std::mutex> lock(done->m);
        platform::WaitPumping(lock, done->cv, [&] { return done->finished; });
    }
    TraceLog("TCheckConnection.IsConnected out");
    return connected_;
}

void TCheckConnection::Check() {
    THttpProbe client;
    client.UseTransportProxy();
    client.OnConnected = [](const std::string&) { WriteLog("Connection Check - Connection OK"); };
    // The directory gives the connect-test address without a scheme.
    const std::string url = "http://" + TTransportSettings::GetConnectTestUrl();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        connected_ = true;
        const std::int64_t start = Now();
        client.SetTimeouts(connectMs_, readMs_);
        try {
            client.Get(url);
        } catch (const std::exception&) {
            connected_ = false;
            // Division drops the remainder: a failure after 5999 ms counts as 5 and leaves the
            // loop running, one after 6000 ms counts as 6 and ends it.
            const std::int64_t seconds = (Now() - start) / 1000;
            WriteLog("Connection Check Retry TimeStamp : " + std::to_string(seconds));
            if (seconds > kGiveUpSeconds)
                break;
        }
        if (connected_)
            break;
    }
}
