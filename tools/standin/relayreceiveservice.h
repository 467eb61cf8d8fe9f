#pragma once

#include "network/connectionpointif.h"
#include "tools/standin/relaysendservice.h"
#include "tools/standin/standinsoap.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The relay receive service (ProcessApc), the other side of the relay send service (which must
// outlive it): a receiver's
// long poll takes the oldest request that the send side holds for its id (sourceApcId), waiting
// up to the poll time for one; the reply and code a receiver brings back with its next call (under
// the stpId of the request) go to the sender waiting for them.
//
// Answers, in this order: a scripted answer (queued, one per call); else a held request (true,
// its id and data, errorApcOk); else, after the poll time, false with errorRefresh and an empty
// data field (the long poll's usual end). A poll whose receiver closed its connection meanwhile
// (its program ended, or it gave up the call) stops waiting at once and takes no request: as the
// operator's relay, which sees that connection close, nothing is handed to a receiver that left.
class TStandinRelayReceive : public TStandinSoapService {
  public:
    // How long the operator's relay holds a receiver's poll that has nothing to deliver before it
    // answers errorRefresh: longer than the receivers count a refresh as early (55 s), well inside
    // their 90 s time-out. The stand-in program holds this long; tests that make the service
    // themselves choose their own poll time (SetPollWait).
    static constexpr int kOperatorPollHoldMs = 60000;

    struct TCallRecord {
        std::string threadValue;
        std::string sessionId;
        std::string sourceApcId;
        std::string stpId;
        std::string returnDataForStp;
        std::int32_t returnCodeForStp = 0;
    };
    struct TAnswer {
        bool result = false;
        std::string requestId;
        std::string data;
        TApcErr err = TApcErr::errorRefresh;
    };

    explicit TStandinRelayReceive(TStandinRelaySend& send, std::string path = kApcPath);
    ~TStandinRelayReceive() override; // Close

    void Script(TAnswer answer);
    // The next call answers errorRefresh with host in the data field.
    void Redirect(const std::string& host) { Script(TAnswer{false, "", host, TApcErr::errorRefresh}); }
    void SetPollWait(int waitMs);
    // Ends every poll under way (with the poll's usual end) and every later one at once, until
    // Reopen.
    void Close();
    void Reopen();

    std::vector<TCallRecord> Calls() const;
    int CallsFrom(const std::string& sourceApcId) const;
    // Replies that reached no waiting sender, by stpId (a sender that had given up, or none).
    std::vector<std::string> UndeliveredReplies() const;

  private:
    void Answer(TCall& call);

    TStandinRelaySend& send_;
    mutable std::mutex lock_;
    std::condition_variable closed_;
    bool closing_ = false;
    int pollWaitMs_ = 500;
    std::deque<TAnswer> scripts_;
    std::vector<TCallRecord> calls_;
    std::vector<std::string> undelivered_;
};
