#pragma once

#include "network/connectionpointif.h"
#include "tools/standin/standinsoap.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The relay send service (ProcessStp). Every request handed to it is recorded and, unless the
// answer refuses it, held in a queue per receiver id (destinationApcId), from which the relay
// receive side takes it (TakeRequest) and to which it answers (Reply).
//
// Answers, in this order: a scripted answer (queued, one per call; a request is held only when
// the scripted answer is a success); else, with a delivery wait, the receiver's Reply within
// that wait (true, its code and data, errorStpOk), or false with errorNoApcAvailable when none
// came (the request is taken back); else true, code 200, empty data, errorStpOk.
//
// A receiver that polled before and has not polled for the receiver-gone time has gone (its
// program ended): as the operator's relay, which sees its receivers' connections close, the
// requests for it are refused with errorNoApcAvailable at once, and those it took unanswered
// once it is seen gone, rather than each held for the whole delivery wait. A receiver that never
// polled yet (still starting) is waited for.
class TStandinRelaySend : public TStandinSoapService {
  public:
    // How long the operator's relay holds a sender's call for the receiver's answer: well inside
    // the sender's own time-out for a relay call. The stand-in program waits this long; tests that
    // make the service themselves choose their wait (none: the call is answered at once).
    static constexpr int kOperatorDeliveryWaitMs = 60000;

    struct TRequest {
        std::string requestId; // given by the relay: "stp-1", "stp-2", ...
        std::string sessionId;
        std::string sourceStpId;
        std::string destinationApcId;
        std::string data; // requestDataForApc
    };
    struct TAnswer {
        bool result = true;
        std::int32_t code = 200;
        std::string data;
        TStpErr err = TStpErr::errorStpOk;
    };

    explicit TStandinRelaySend(std::string path = kStpPath);

    void Script(TAnswer answer);
    // The next call answers errorRefresh with host in the data field.
    void Redirect(const std::string& host);
    // 0 (the default): no wait.
    void SetDeliveryWait(int waitMs);
    // Longer than a receiver ever takes between two polls, with a request to run in between.
    static constexpr int kReceiverGoneMs = 10000;
    void SetReceiverGone(int goneMs);

    // The receiver's side: the oldest request held for receiverId; false when none.
    bool TakeRequest(const std::string& receiverId, TRequest& request);
    std::size_t Pending(const std::string& receiverId) const;
    // Answers a request that a sender is waiting for; false when no sender waits for it.
    bool Reply(const std::string& requestId, std::int32_t code, const std::string& data);

    std::vector<TRequest> Records() const;

  private:
    void Answer(TCall& call);

    mutable std::mutex lock_;
    std::condition_variable replied_;
    std::deque<TAnswer> scripts_;
    int deliveryWaitMs_ = 0;
    int nextRequest_ = 1;
    std::map<std::string, std::deque<TRequest>> queues_;
    struct TReply {
        bool waiting = true;
        bool arrived = false;
        std::int32_t code = 0;
        std::string data;
    };
    std::map<std::string, TReply> replies_; // by request id, while its sender waits
    int receiverGoneMs_ = kReceiverGoneMs;
    std::map<std::string, std::chrono::steady_clock::time_point> lastPoll_; // by receiver id
    bool ReceiverGone(const std::string& receiverId) const;                 // lock_ held
    std::vector<TRequest> records_;
};
