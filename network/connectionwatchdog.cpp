#include "network/connectionwatchdog.h"

#include "common/base/debuglog.h"
#include "network/passivedetection.h"

#include <chrono>
#include <mutex>

TCheckConnectionThread::TCheckConnectionThread(TPassiveDetection& owner) : owner_(owner) {
    FreeOnTerminate = false;
}

void TCheckConnectionThread::Execute() {
    threadId_.store(std::this_thread::get_id());
    try {
        while (owner_.CheckConnection()) {
            if (!Wait())
                break;
        }
        // A watchdog that was ended (a newer one runs, or the program ends) starts nothing.
        if (!Terminated() && !owner_.ShuttingDown())
            owner_.ConnectionLost();
    } catch (const std::exception& e) {
        LogException("TCheckConnectionThread.Execute", e);
    }
    done_.store(true);
}

bool TCheckConnectionThread::Wait() {
    // The detection wakes its threads through this condition when it ends one or shuts down.
    std::unique_lock<std::mutex> lock(owner_.threadsLock_);
    owner_.wakeCv_.wait_for(lock, std::chrono::milliseconds(owner_.timings_.WatchdogPeriodMs),
                            [this] { return Terminated() || owner_.ShuttingDown(); });
    return !Terminated() && !owner_.ShuttingDown();
}
