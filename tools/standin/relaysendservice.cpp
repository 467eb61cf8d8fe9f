/*
 * Takes requests from senders, queues them by receiver id and, when a delivery wait is set, blocks
 * the sender's call until the receiver's reply comes. The receive side works on the same queues
 * from its own calls: TakeRequest removes a request, and Reply finds the waiting sender by request
 * id and wakes it. One mutex guards all of this state, and the condition variable releases it
 * while a sender waits, which is what lets those calls in.
 */
#include "tools/standin/relaysendservice.h"

#include <algorithm>
#include <chrono>

namespace {

// How often a sender's wait looks whether its receiver has gone.
constexpr std::chrono::milliseconds kGoneCheckStep{100};

void SetOut(TStandinSoapService::TCall& call, const TStandinRelaySend::TAnswer& answer) {
    call.result = TSoapValue::Boolean(answer.result);
    call.outParams.push_back(TSoapParam{"returnCodeForStp", TSoapValue::Integer(answer.code), true});
    call.outParams.push_back(TSoapParam{"returnDataForStp", TSoapValue::Text(answer.data), true});
    call.outParams.push_back(
        TSoapParam{"err", TSoapValue::Text(RelayErrorName(static_cast<std::int32_t>(answer.err))), true});
}

} // namespace

TStandinRelaySend::TStandinRelaySend(std::string path)
    : TStandinSoapService(std::move(path), kConnectionPointStpService) {
    On("ProcessStp", [this](TCall& call) { Answer(call); });
    On("FireStp", [](TCall& call) { call.hasResult = false; });
}

void TStandinRelaySend::Script(TAnswer answer) {
    std::lock_guard<std::mutex> guard(lock_);
    scripts_.push_back(std::move(answer));
}

void TStandinRelaySend::Redirect(const std::string& host) {
    Script(TAnswer{false, 0, host, TStpErr::errorRefresh});
}

void TStandinRelaySend::SetDeliveryWait(int waitMs) {
    std::lock_guard<std::mutex> guard(lock_);
    deliveryWaitMs_ = waitMs;
}

void TStandinRelaySend::SetReceiverGone(int goneMs) {
    std::lock_guard<std::mutex> guard(lock_);
    receiverGoneMs_ = goneMs;
}

// The comparison is strict and starts from the last TakeRequest: with 10000 ms, a receiver last
// heard 12 seconds ago is gone, one heard 9 seconds ago is not. One without an entry has never
// polled and does not count as gone.
bool TStandinRelaySend::ReceiverGone(const std::string& receiverId) const {
    const auto it = lastPoll_.find(receiverId);
    return it != lastPoll_.end() &&
           std::chrono::steady_clock::now() - it->second > std::chrono::milliseconds(receiverGoneMs_);
}

bool TStandinRelaySend::TakeRequest(const std::string& receiverId, TRequest& request) {
    std::lock_guard<std::mutex> guard(lock_);
    // Noted even when nothing is queued, since an idle receiver is still there.
    lastPoll_[receiverId] = std::chrono::steady_clock::now(); // a waiting poll asks every few ms
    auto it = queues_.find(receiverId);
    if (it == queues_.end() || it->second.empty())
        return false;
    request = std::move(it->second.front());
    it->second.pop_front();
    return true;
}

std::size_t TStandinRelaySend::Pending(const std::string& receiverId) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = queues_.find(receiverId);
    return it == queues_.end() ? 0 : it->second.size();
}

// Succeeds only between the sender's start of waiting and its erasing of the entry, so a late
// reply returns false. All waiters share one condition variable, so all are woken and each checks
// its own id.
bool TStandinRelaySend::Reply(const std::string& requestId, std::int32_t code, const std::string& data) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = replies_.find(requestId);
    if (it == replies_.end() || !it->second.waiting)
        return false;
    it->second.arrived = true;
    it->second.code = code;
    it->second.data = data;
    replied_.notify_all();
    return true;
}

std::vector<TStandinRelaySend::TRequest> TStandinRelaySend::Records() const {
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
}

void TStandinRelaySend::Answer(TCall& call) {
    TRequest request{"", call.Text("sessionId"), call.Text("sourceStpId"), call.Text("destinationApcId"),
                     call.Text("requestDataForApc")};
    std::unique_lock<std::mutex> guard(lock_);
    request.requestId = "stp-" + std::to_string(nextRequest_++);
    // Recorded before any decision, so Records also lists requests that are refused below.
    records_.push_back(request);

    if (!scripts_.empty()) {
        const TAnswer answer = scripts_.front();
        scripts_.pop_front();
        if (answer.result)
            queues_[request.destinationApcId].push_back(request);
        guard.unlock();
        SetOut(call, answer);
        return;
    }
    // Only a sender that would wait is refused here; without a delivery wait the request is queued
    // even for a receiver that has gone.
    if (deliveryWaitMs_ > 0 && ReceiverGone(request.destinationApcId)) {
        guard.unlock();
        SetOut(call, TAnswer{false, 0, "", TStpErr::errorNoApcAvailable});
        return;
    }
    queues_[request.destinationApcId].push_back(request);
    if (deliveryWaitMs_ <= 0) {
        guard.unlock();
        SetOut(call, TAnswer{});
        return;
    }

    // Wait for the receiver's answer, as the operator's relay does, while the receiver is there.
    const std::string id = request.requestId;
    // The entry is made under the same lock as the queueing above. A receiver can take the request
    // only once the wait releases the lock, so its Reply is sure to find the entry.
    replies_[id] = TReply{};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deliveryWaitMs_);
    // Nothing signals that a receiver has gone, so the wait is cut into steps of at most 100 ms
    // and the check repeated. With a wait of 250 ms and no reply, it wakes at about 100, 200 and
    // 250 ms.
    while (!replies_[id].arrived && !ReceiverGone(request.destinationApcId) &&
           std::chrono::steady_clock::now() < until)
        replied_.wait_until(guard, std::min(until, std::chrono::steady_clock::now() + kGoneCheckStep),
                            [&] { return replies_[id].arrived; });
    // Copied before the entry is erased; from then on Reply returns false for this id.
    const TReply reply = replies_[id];
    replies_.erase(id);
    TAnswer answer;
    if (reply.arrived) {
        answer = TAnswer{true, reply.code, reply.data, TStpErr::errorStpOk};
    } else {
        // Nobody fetched or answered it: the request is taken back.
        auto& queue = queues_[request.destinationApcId];
        // The request is still here only if no receiver took it; otherwise the loop finds nothing.
        // Leaving it would hand a later poll a request whose sender has already been told it
        // failed.
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->requestId == id) {
                queue.erase(it);
                break;
            }
        }
        answer = TAnswer{false, 0, "", TStpErr::errorNoApcAvailable};
    }
    guard.unlock();
    SetOut(call, answer);
}
