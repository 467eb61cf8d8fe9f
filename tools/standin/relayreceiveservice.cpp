/*
 * Answers a receiver's poll in two steps: it passes the reply the receiver brought to the send
 * service, then looks for something to hand back. Without a script it asks the send service for a
 * held request every few milliseconds until one turns up, the time runs out, the client leaves or
 * the service closes. Its own mutex guards scripts, records and the closing flag, and is not held
 * during calls into the send service.
 */
#include "tools/standin/relayreceiveservice.h"

#include <chrono>

namespace {

// How often a waiting poll looks at the send side's queue.
constexpr std::chrono::milliseconds kPollStep{5};

} // namespace

TStandinRelayReceive::TStandinRelayReceive(TStandinRelaySend& send, std::string path)
    : TStandinSoapService(std::move(path), kConnectionPointApcService), send_(send) {
    On("ProcessApc", [this](TCall& call) { Answer(call); });
    On("FireApc", [](TCall& call) { call.hasResult = false; });
}

TStandinRelayReceive::~TStandinRelayReceive() {
    Close();
}

void TStandinRelayReceive::Script(TAnswer answer) {
    std::lock_guard<std::mutex> guard(lock_);
    scripts_.push_back(std::move(answer));
}

void TStandinRelayReceive::SetPollWait(int waitMs) {
    std::lock_guard<std::mutex> guard(lock_);
    pollWaitMs_ = waitMs;
}

// The flag is set under the lock so that a poll cannot check it, miss the notification and then go
// to sleep.
void TStandinRelayReceive::Close() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = true;
    }
    closed_.notify_all();
}

void TStandinRelayReceive::Reopen() {
    std::lock_guard<std::mutex> guard(lock_);
    closing_ = false;
}

std::vector<TStandinRelayReceive::TCallRecord> TStandinRelayReceive::Calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

int TStandinRelayReceive::CallsFrom(const std::string& sourceApcId) const {
    std::lock_guard<std::mutex> guard(lock_);
    int count = 0;
    for (const auto& record : calls_)
        count += record.sourceApcId == sourceApcId ? 1 : 0;
    return count;
}

std::vector<std::string> TStandinRelayReceive::UndeliveredReplies() const {
    std::lock_guard<std::mutex> guard(lock_);
    return undelivered_;
}

void TStandinRelayReceive::Answer(TCall& call) {
    TCallRecord record{call.Text("threadValue"), call.Text("sessionId"),        call.Text("sourceApcId"),
                       call.Text("stpId"),       call.Text("returnDataForStp"), 0};
    if (const TSoapValue* value = call.request.Find("returnCodeForStp"))
        record.returnCodeForStp = static_cast<std::int32_t>(value->AsInteger());
    // The reply to the previous request goes to its sender first.
    if (!record.stpId.empty() &&
        !send_.Reply(record.stpId, record.returnCodeForStp, record.returnDataForStp)) {
        std::lock_guard<std::mutex> guard(lock_);
        undelivered_.push_back(record.stpId);
    }

    TAnswer answer;
    bool scripted = false;
    int waitMs = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(record);
        if (!scripts_.empty()) {
            answer = scripts_.front();
            scripts_.pop_front();
            scripted = true;
        }
        // Copied once, so SetPollWait affects later polls and not one already waiting.
        waitMs = pollWaitMs_;
    }
    // A scripted answer skips TakeRequest, so held requests stay queued and the send side does not
    // note this call as a poll.
    if (!scripted) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        TStandinRelaySend::TRequest request;
        for (;;) {
            // Checked before TakeRequest, because a request taken for a client that has left would
            // be removed from the queue and lost.
            if (call.clientGone && call.clientGone())
                break;
            // Asked before the closing and time checks, so even a poll with a wait of 0 gets a
            // request that is already held. Each call also renews the receiver's last poll time,
            // which keeps it from counting as gone while it waits.
            if (send_.TakeRequest(record.sourceApcId, request)) {
                answer = TAnswer{true, request.requestId, request.data, TApcErr::errorApcOk};
                break;
            }
            std::unique_lock<std::mutex> guard(lock_);
            if (closing_ || std::chrono::steady_clock::now() >= until)
                break;
            closed_.wait_for(guard, kPollStep, [this] { return closing_; });
        }
    }
    // If the loop ended without a request, answer still has its defaults: false, empty texts and
    // errorRefresh.
    call.result = TSoapValue::Boolean(answer.result);
    call.outParams.push_back(TSoapParam{"requestIdForApc", TSoapValue::Text(answer.requestId), true});
    call.outParams.push_back(TSoapParam{"requestDataForApc", TSoapValue::Text(answer.data), true});
    call.outParams.push_back(
        TSoapParam{"err", TSoapValue::Text(RelayErrorName(static_cast<std::int32_t>(answer.err))), true});
}
