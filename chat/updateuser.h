#pragma once

#include "common/base/datetime.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

class QObject;
class TDiscoveryLink;
class TFPThread;
class TUser;
class TUsersTable;

// The reader of the contact status reply, apart so that it can be tested and fuzzed alone. The
// reply is read as the service sent it: user ids one a line, "^", then one data line per id (ip,
// port, status, public key and flags, each followed by "|", then on a full refresh the profile
// text). The escapes of every field are undone after the split, so "&pipe;" in a status is a "|"
// of that status, not a separator.
namespace contactstatus {
struct TFriendData {
    std::string Ip;
    std::int32_t Port = 80; // 80 when not a number
    std::string Status;
    std::string Puk;
    std::int32_t Flags = 0; // 0 when not a number
    std::string Profile;    // all that follows the five fields
};
// The ids (unescaped) and the data lines (raw) of a reply.
void SplitReply(const std::string& reply, std::vector<std::string>& ids, std::vector<std::string>& lines);
TFriendData ReadLine(const std::string& line);
} // namespace contactstatus

// The presence poller. While the user is logged on, each poll cycle announces the own status,
// address and profile changes to the discovery service, learns of new program versions, stores
// the messages the service holds, and asks the presence of every friend, from which it updates
// the friends table, the node cache of the transport block and the friends' profiles.
//
// Threads: the poller is made on the GUI thread. A cycle runs on a worker of its own (StartCycle,
// started by the universal timer), one at a time. OnFriendStatus, OnMessages, OnNewVersion and
// OnPollDone are called on that worker; the listeners run on the GUI thread, reached by posting
// to a QObject that lives there. Stop asks a running cycle to end and joins it.
class TUpdateUser {
  public:
    using TListener = std::function<void(TUpdateUser& sender)>;
    using TNotifyEvent = std::function<void(TUpdateUser& sender)>;
    using TFriendStatusEvent = std::function<void(TUpdateUser& sender, const std::string& userName,
                                                  int notify, int flags, const std::string& displayStatus)>;
    using TMessagesEvent = std::function<void(TUpdateUser& sender, const std::string& fileNames)>;
    using TNewVersionEvent = std::function<void(TUpdateUser& sender, int kind, const std::string& text,
                                                const std::string& updateUrl)>;
    // The core controller's external address and port, as the poll announces them.
    using TAddressSource = std::function<void(std::string& address, std::int32_t& port)>;
    using TClock = std::function<TDateTime()>;

    // Every full refresh is the sixth cycle; a sweep comes after a random 1 to 11 cycles.
    static constexpr int kFullRefreshCycle = 5;
    static constexpr int kSweepDraw = 12; // the countdown is drawn from 0 .. kSweepDraw - 1
    static constexpr int kVersionQuietMinutes = 11;
    static constexpr std::int32_t kFlagShareFriend = 0x40;
    static constexpr std::int32_t kFlagOnline = 0x80;
    static constexpr std::int32_t kFlagIdle = 0x100;

    // Sets every accepted friend offline, makes the listeners' receiver on this (the GUI) thread
    // and publishes the friend list once.
    TUpdateUser();
    // Stops and joins a running cycle and the friend-list writer.
    ~TUpdateUser();
    TUpdateUser(const TUpdateUser&) = delete;
    TUpdateUser& operator=(const TUpdateUser&) = delete;

    int AddListener(TListener listener);
    // True when an entry with that id was found; the first one is removed.
    bool RemoveListener(int id);

    void SetOnFriendStatus(TFriendStatusEvent handler);
    void SetOnPollDone(TNotifyEvent handler);
    void SetOnMessages(TMessagesEvent handler);
    void SetOnNewVersion(TNewVersionEvent handler);

    // Starts one cycle on a worker; false while one still runs (or the poller is stopping).
    bool StartCycle();
    bool CycleRunning() const { return cycleRunning_.load(); }
    // Asks a running cycle to end at its next step and waits for it (on the GUI thread the wait
    // keeps serving posted events). The poller can start cycles again afterwards.
    void Stop();

    // One poll cycle on the calling thread: the work of the worker.
    void AutoRefreshEvent();
    void PollDiscovery();
    void Refresh();
    void PublishFriends(bool share);
    // One round of listener calls on the GUI thread, as after a poll (the first connection loss:
    // every window that shows friends' states shows them again). Any thread.
    void NotifyListeners();
    void CheckNewVersion(const std::string& code, const std::string& text);
    void StoreMessages(const std::string& xml);

    // Nothing but the core controller sets it; without it the address is empty and the port the
    // transport block's external port.
    static void SetAddressSource(TAddressSource source);
    // Tests put a clock of their own in place of Now (the new-version quiet time).
    void SetClock(TClock clock);

    // The state of the counters, for the timer's and the tests' eyes.
    int RefreshCount() const { return refreshCount_.load(); }
    bool HasRefreshed() const { return hasRefreshed_.load(); }
    bool FirstFullRefresh() const { return firstFullRefresh_.load(); }
    std::string LastFriendList() const;
    // Waits for the friend-list writer started last (tests, shut-down).
    void WaitForFriendsWriter();

  private:
    // One data line of the contact status reply for one friend.
    bool UpdateFriend(TUsersTable& users, TUser& user, const contactstatus::TFriendData& data, bool full);
    void StoreProfile(const std::string& profileText, const std::string& userId);
    // Posts one round of listener calls to the GUI thread.
    void PostListeners();
    void CallListeners();
    bool Stopping() const { return stop_.load(); }
    TDateTime Clock();

    struct TListenerEntry {
        int Id;
        TListener Method;
    };

    std::unique_ptr<QObject> receiver_;    // lives on the GUI thread; its posted calls die with it
    std::unique_ptr<TDiscoveryLink> link_; // the cycle's own, made by the first cycle

    mutable std::mutex lock_; // guards the listener list, the events and the clock
    std::vector<TListenerEntry> listeners_;
    int nextListenerId_ = 1;
    TFriendStatusEvent onFriendStatus_;
    TNotifyEvent onPollDone_;
    TMessagesEvent onMessages_;
    TNewVersionEvent onNewVersion_;
    TClock clock_;

    // The cycle's own state: touched by one cycle at a time.
    std::int32_t fetchCounter_ = 1;
    std::int32_t sweepCountdown_ = 0;
    bool fullSweep_ = false;
    std::atomic<int> refreshCount_{0};
    std::atomic<bool> firstFullRefresh_{true};
    std::atomic<bool> hasRefreshed_{false};
    bool versionAnnounced_ = false;
    TDateTime versionResetTime_ = 0;
    std::mt19937 random_;

    mutable std::mutex friendsLock_; // guards the last list and the writer
    std::string lastFriendList_ = "EMPTY";
    std::unique_ptr<TFPThread> friendsWriter_;

    std::mutex cycleLock_; // guards the cycle thread object
    std::unique_ptr<TFPThread> cycle_;
    std::atomic<bool> cycleRunning_{false};
    std::atomic<bool> stop_{false};
};

// The process's poller, made on first use (on the GUI thread).
TUpdateUser& UpdateUserInstance();
// Frees it (program end, after the universal timer; tests).
void FreeUpdateUser();

// The resource text of a friend whose profile row is still to come.
inline constexpr const char* kNewProfileGuid = "NEW_PROFILE";
// The marker that asks the service for the messages it holds.
inline constexpr const char* kFetchMarker = "FETCH";
