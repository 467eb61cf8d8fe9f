#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Bounds on the conversations friends open here with "TRAnc". Each one costs a row, keys and a
// node for as long as it lives, and a friend whose connection drops before his "TRRnc" would leave
// it here until the program ends. So each friend may hold a bounded number, all of them together
// too, and one that carries no request for the idle time is ended here as a "TRRnc" would end it
// (rows deleted, event 1 raised; nothing is sent, so ending never waits on the network).
//
// Conversations this side opens are not counted: their owners end them.
//
// Threads: every operation may run on any thread (the peer server's connection threads, the relay
// receivers, the core's timer); the lock is never held across a database call or an event.
struct TConversationLimits {
    std::size_t MaxPerFriend = 32;
    std::size_t MaxTotal = 4096;
    // A conversation without a request for this long is ended (0: never).
    std::int64_t IdleMs = 60 * 60 * 1000;
};

class TIncomingConversations {
  public:
    enum class TAdmission {
        Refused, // the friend, or everyone together, holds the most there may be
        New,     // recorded now
        Known,   // recorded before (a repeated opening)
    };

    void SetLimits(const TConversationLimits& limits);
    TConversationLimits Limits() const;

    // Whether userName may open conversation guid: ends the idle ones first, then records guid for
    // him when there is room.
    TAdmission Admit(const std::string& guid, const std::string& userName);
    // A request arrived under the conversation's keys; nothing for a conversation not recorded.
    void Touch(const std::string& guid);
    // The conversation is gone (its opening failed, or it was ended).
    void Forget(const std::string& guid);
    // Ends every recorded conversation idle for longer than the limit; the number ended.
    int EndIdle();
    // Conversations recorded for userName.
    std::size_t Count(const std::string& userName) const;
    // Forgets everything and takes the default limits (the core's start with emptied tables, and
    // the end of the process).
    void Reset();
    // Tests only: the record's clock runs ahead by this much more (Reset puts it back), so idle
    // times pass without waiting.
    void AdvanceClock(std::chrono::milliseconds by);

  private:
    using TClock = std::chrono::steady_clock;
    struct TEntry {
        std::string userName;
        TClock::time_point lastUse;
    };
    // Takes the idle entries out of the record (under lock_); ended by the caller without it.
    std::vector<std::pair<std::string, std::string>> TakeIdleLocked(TClock::time_point now);
    static void End(const std::vector<std::pair<std::string, std::string>>& ended);
    TClock::time_point NowLocked() const;

    mutable std::mutex lock_;
    TConversationLimits limits_;
    std::unordered_map<std::string, TEntry> entries_; // by GUID
    std::unordered_map<std::string, std::size_t> perFriend_;
    TClock::duration skew_{};
};

// The process-wide record.
TIncomingConversations& IncomingConversations();
