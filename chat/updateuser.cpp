/*
 * Polls the discovery service on a worker thread: presence and the own profile go out; messages,
 * version notices and contact states come in. StartCycle makes a thread that runs
 * AutoRefreshEvent, which calls PollDiscovery, then Refresh, then the poll-done handler. Event
 * handlers are copied under lock_ and called without it, on the cycle's thread, while listeners
 * are queued to the thread that owns receiver_. A separate short-lived thread writes the published
 * friend list. Stop joins both threads, and the destructor relies on that before the fields go
 * away.
 */
#include "chat/updateuser.h"

#include "chat/usermessage.h"
#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/crypto/vxsecurity.h"
#include "common/db/userstable.h"
#include "common/services/httptransfer.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "common/xml/xmldom.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/broadcastmodule.h"
#include "network/discoverylink.h"
#include "network/friendreach.h"
#include "network/nodeinformation.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/services.h"
#include "sharing/profiletable.h"

#include <QMetaObject>
#include <QObject>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

// Whether the program of a friend marked unreachable answers again at the direct address the
// service gives (he started it again there, and the service reported him online all along): his
// peer server's probe page, within a few seconds, on the poll's own worker. A passive friend has
// no address to ask (the relay's silence marks nobody); a mark set while he was reached directly
// ends when he answers or sends, or by its time.
bool AnswersAtHisAddress(const std::string& ip, std::int32_t port, std::int32_t flags) {
    if ((flags & kNodeFlagPassive) != 0 || ip.empty() || port <= 0 || port > 65535)
        return false;
    THttpTransferRequest request;
    request.url = "http://" + ip + ":" + std::to_string(port) + "/" + kLanProbePage;
    request.noProxyForAnyHost = true;
    // The request blocks the cycle, so each marked friend who does not answer can add about three
    // seconds to a refresh, and Stop has to wait for it too.
    request.connectTimeoutMs = 3000;
    request.totalTimeoutMs = 3000;
    request.maxAnswer = 4096;
    request.discardAnswer = true;
    const THttpTransferResult result = HttpTransfer(request);
    // Only a completed answer with a 2xx status counts; an error page from whatever else listens
    // on that port does not.
    return result.completed && result.status >= 200 && result.status <= 299;
}

std::mutex g_addressLock;
TUpdateUser::TAddressSource g_addressSource;

// Runs one poll cycle of its poller.
class TPollCycleThread : public TFPThread {
  public:
    // The poller's cycle_ pointer owns the thread. If it freed itself at its end, that pointer
    // would be left dangling.
    explicit TPollCycleThread(TUpdateUser& owner) : owner_(owner) { FreeOnTerminate = false; }
    // Joined here, while Execute is still this class's.
    ~TPollCycleThread() override { WaitFor(); }

  protected:
    void Execute() override { owner_.AutoRefreshEvent(); }

  private:
    TUpdateUser& owner_;
};

// Writes the published friend list into the own profile row.
class TFriendsThread : public TFPThread {
  public:
    explicit TFriendsThread(std::string text) : text_(std::move(text)) { FreeOnTerminate = false; }
    ~TFriendsThread() override { WaitFor(); }

  protected:
    void Execute() override {
        try {
            const std::string own = TTransportSettings::GetUserId();
            // UpdateRecord takes the whole row, so the current values are read first and handed
            // back with only the friend list replaced. Without an own row nothing is written.
            TProfileTable profiles;
            std::string fullName, city, country, about, nickName, guid;
            if (!profiles.GetRecord(own, fullName, city, country, about, nickName, guid))
                return;
            // The own row takes a new version guid, which the next poll announces.
            profiles.UpdateRecord(own, fullName, city, country, about, text_, nickName, guid, true);
        } catch (const std::exception& e) {
            LogException("TFriendsThread.Execute", e);
        }
    }

  private:
    std::string text_;
};

// The message kind of a type attribute; -1 for a type that is not stored.
int KindOfType(const std::string& type) {
    // The type must equal a known prefix exactly. StoreMessages builds file names from it, so the
    // -1 also keeps any other text out of those names.
    for (int kind = 0; kind < kMessageKindCount; ++kind) {
        if (type == MessageKindPrefix(kind))
            return kind;
    }
    return -1;
}

// The current date-time as a decimal number without its decimal point (15 significant digits).
std::string StampText(TDateTime now) {
    char text[64];
    // 45000.25 becomes "4500025". With five digits before the point, ten decimals remain, which is
    // a step of about 9 microseconds.
    std::snprintf(text, sizeof text, "%.15g", now);
    std::string stamp;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '.')
            stamp += *p;
    }
    return stamp;
}

// The update address with the version text in place of its "%s" (the address comes from the URL
// directory: no other format code is read).
std::string FormatUpdateUrl(const std::string& pattern, const std::string& version) {
    // Only the first "%s" is replaced: "v=%s" with "1.23" gives "v=1.23". The pattern is never
    // handed to printf, so other percent signs in the address stay as they are.
    const std::size_t at = pattern.find("%s");
    if (at == std::string::npos)
        return pattern;
    return pattern.substr(0, at) + version + pattern.substr(at + 2);
}

} // namespace

namespace contactstatus {

void SplitReply(const std::string& reply, std::vector<std::string>& ids, std::vector<std::string>& lines) {
    // The ids stand before the first caret and the data lines after it: "anna\r\nben^A\r\nB" pairs
    // anna with A and ben with B. Without a caret all of it is ids. The data lines stay escaped
    // here, because ReadLine must split them at their bars before it unescapes.
    const std::size_t caret = reply.find('^');
    ids = discoveryanswer::SplitLines(caret == std::string::npos ? reply : reply.substr(0, caret));
    for (std::string& id : ids)
        id = XmlUnescapeWithPipe(id);
    lines = discoveryanswer::SplitLines(caret == std::string::npos ? std::string() : reply.substr(caret + 1));
}

TFriendData ReadLine(const std::string& line) {
    TFriendData data;
    std::string fields[5];
    std::size_t pos = 0;
    // Takes up to five bar-separated fields. On a short line pos becomes npos and the remaining
    // fields stay empty: "|8080|Busy" has no address, port 8080 and status Busy, with nothing for
    // the key and flags.
    for (int i = 0; i < 5; ++i) {
        if (pos == std::string::npos)
            break;
        const std::size_t bar = line.find('|', pos);
        fields[i] = line.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
        pos = bar == std::string::npos ? bar : bar + 1;
    }
    data.Ip = XmlUnescapeWithPipe(fields[0]);
    data.Port = discoveryanswer::ToNumber(XmlUnescapeWithPipe(fields[1]), 80);
    data.Status = XmlUnescapeWithPipe(fields[2]);
    data.Puk = XmlUnescapeWithPipe(fields[3]);
    data.Flags = discoveryanswer::ToNumber(XmlUnescapeWithPipe(fields[4]), 0);
    // Everything after the fifth bar is the profile, taken as one piece, so bars inside it do not
    // cut it short.
    if (pos != std::string::npos)
        data.Profile = XmlUnescapeWithPipe(line.substr(pos));
    return data;
}

} // namespace contactstatus

// receiver_ belongs to the thread that constructs the poller, and the listeners are later called
// on that thread; it needs a running Qt event loop.
TUpdateUser::TUpdateUser() : receiver_(std::make_unique<QObject>()), random_(std::random_device{}()) {
    versionResetTime_ = Now();
    try {
        auto users = OpenTable<TUsersTable>();
        // Statuses stored by an earlier run are reset, so contacts count as offline until a
        // refresh reports otherwise. A failure here is logged and does not stop construction.
        users->SetAllStatus(kStatusOffline);
    } catch (const std::exception& e) {
        LogException("TUpdateUser.Create", e);
    }
    PublishFriends(TUserSettings::GetShareContacts());
}

TUpdateUser::~TUpdateUser() {
    Stop();
}

int TUpdateUser::AddListener(TListener listener) {
    std::lock_guard<std::mutex> guard(lock_);
    const int id = nextListenerId_++;
    listeners_.push_back(TListenerEntry{id, std::move(listener)});
    return id;
}

bool TUpdateUser::RemoveListener(int id) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        if (it->Id == id) {
            listeners_.erase(it);
            return true;
        }
    }
    return false;
}

void TUpdateUser::SetOnFriendStatus(TFriendStatusEvent handler) {
    std::lock_guard<std::mutex> guard(lock_);
    onFriendStatus_ = std::move(handler);
}

void TUpdateUser::SetOnPollDone(TNotifyEvent handler) {
    std::lock_guard<std::mutex> guard(lock_);
    onPollDone_ = std::move(handler);
}

void TUpdateUser::SetOnMessages(TMessagesEvent handler) {
    std::lock_guard<std::mutex> guard(lock_);
    onMessages_ = std::move(handler);
}

void TUpdateUser::SetOnNewVersion(TNewVersionEvent handler) {
    std::lock_guard<std::mutex> guard(lock_);
    onNewVersion_ = std::move(handler);
}

void TUpdateUser::SetAddressSource(TAddressSource source) {
    // The source is one for the whole process, not one per poller, and so has its own lock instead
    // of lock_.
    std::lock_guard<std::mutex> guard(g_addressLock);
    g_addressSource = std::move(source);
}

void TUpdateUser::SetClock(TClock clock) {
    std::lock_guard<std::mutex> guard(lock_);
    clock_ = std::move(clock);
    // The quiet period restarts on the new clock; a start time from the old clock would give a
    // meaningless span. The clock is called under lock_ here, so it must not call back into
    // methods that take that lock.
    versionResetTime_ = clock_ ? clock_() : Now();
}

TDateTime TUpdateUser::Clock() {
    TClock clock;
    {
        std::lock_guard<std::mutex> guard(lock_);
        clock = clock_;
    }
    return clock ? clock() : Now();
}

std::string TUpdateUser::LastFriendList() const {
    std::lock_guard<std::mutex> guard(friendsLock_);
    return lastFriendList_;
}

bool TUpdateUser::StartCycle() {
    std::lock_guard<std::mutex> guard(cycleLock_);
    // At most one cycle runs at a time. False means either that one is still running or that Stop
    // is in progress; callers can tell these apart with CycleRunning.
    if (cycleRunning_.load() || stop_.load())
        return false;
    // The previous cycle has ended (it said so before its last event): joining it is short.
    cycle_.reset();
    cycleRunning_ = true;
    cycle_ = std::make_unique<TPollCycleThread>(*this);
    cycle_->Resume();
    return true;
}

void TUpdateUser::Stop() {
    // Set before cycleLock_ is taken, so that a running cycle sees it between its steps and no new
    // one starts while this waits for the join.
    stop_ = true;
    {
        std::lock_guard<std::mutex> guard(cycleLock_);
        if (cycle_) {
            cycle_->Terminate();
            cycle_.reset(); // joins
        }
        cycleRunning_ = false;
    }
    WaitForFriendsWriter();
    // Cleared again at the end, so the poller can be started anew after a Stop.
    stop_ = false;
}

void TUpdateUser::WaitForFriendsWriter() {
    std::unique_ptr<TFPThread> writer;
    {
        std::lock_guard<std::mutex> guard(friendsLock_);
        // Taken out under the lock and joined after it, so LastFriendList does not have to wait
        // for a database write.
        writer = std::move(friendsWriter_);
    }
    writer.reset(); // joins outside the lock
}

void TUpdateUser::AutoRefreshEvent() {
    try {
        // Made by the first cycle, on its worker, and kept for later ones. PollDiscovery and
        // Refresh use it without a check, so it must exist before either runs.
        if (!link_)
            link_ = std::make_unique<TDiscoveryLink>();
        if (!Stopping())
            PollDiscovery();
        if (!Stopping())
            Refresh();
        // Counts 0, 1, up to kFullRefreshCycle and then back to 0. Refresh does a full pass at the
        // top value, which is one cycle in kFullRefreshCycle + 1.
        refreshCount_ = refreshCount_.load() >= kFullRefreshCycle ? 0 : refreshCount_.load() + 1;
    } catch (const std::exception& e) {
        LogException("TUpdateUser.AutoRefreshEvent", e);
    }
    // The cycle counts as ended before its last event, so the timer may start the next one.
    cycleRunning_ = false;
    TNotifyEvent done;
    {
        std::lock_guard<std::mutex> guard(lock_);
        done = onPollDone_;
    }
    // The handler runs on the cycle's own thread. It must not call StartCycle or Stop, because
    // both join that thread and would wait for themselves.
    if (done) {
        try {
            done(*this);
        } catch (const std::exception& e) {
            LogException("TUpdateUser.AutoRefreshEvent", e);
        }
    }
}

void TUpdateUser::PollDiscovery() {
    try {
        fullSweep_ = false;
        --sweepCountdown_;
        // A draw of 5 puts the next full sweep five polls ahead; draws of 0 and 1 both put it at
        // the very next poll. The friend list is checked for changes at the same time.
        if (sweepCountdown_ < 1) {
            sweepCountdown_ = std::uniform_int_distribution<int>(0, kSweepDraw - 1)(random_);
            fullSweep_ = true;
            PublishFriends(TUserSettings::GetShareContacts());
        }

        // The own profile is announced when its version differs from the one announced last.
        std::string profileChange;
        std::string announcedGuid;
        {
            const std::string own = TTransportSettings::GetUserId();
            TProfileTable profiles;
            std::string fullName, city, country, about, nickName, guid;
            // The announcement is the version guid, a bar and the profile text. The guid is
            // remembered separately, to be saved as announced only after the poll succeeds.
            if (profiles.GetRecord(own, fullName, city, country, about, nickName, guid) &&
                guid != TUserSettings::GetProfileGuid()) {
                profileChange = guid + "|" + profiles.GetProfileString(own);
                announcedGuid = guid;
            }
        }
        std::string marker;
        // Every second poll carries the marker: after it the counter is 0, the next poll only
        // raises it to 1, and the one after that sends the marker again.
        if (fetchCounter_ == 1) {
            marker = kFetchMarker;
            fetchCounter_ = 0;
        } else {
            ++fetchCounter_;
        }

        std::string address;
        std::int32_t port = TTransportSettings::GetExternalPort();
        {
            // The source may replace both address and port; without one the address stays empty
            // and the configured external port is used. It is called under the lock, so after
            // SetAddressSource returns the previous source is no longer running, and a source must
            // not call SetAddressSource itself.
            std::lock_guard<std::mutex> guard(g_addressLock);
            if (g_addressSource)
                g_addressSource(address, port);
        }
        const std::string presence =
            std::to_string(TUserSettings::GetFlags()) + "|" + address + "|" + std::to_string(port);

        // This string goes both ways: it carries the marker out and brings the received messages
        // back. StoreMessages therefore ignores a value that is still just the marker.
        std::string messages = marker;
        std::string versionCode;
        std::string versionText;
        const bool polled = link_->PollDiscovery(TUserSettings::GetStatus(), presence, profileChange,
                                                 fullSweep_, messages, versionCode, versionText);
        fullSweep_ = false;
        // The version counts as announced only once the service took it: a failed poll leaves
        // the next poll to announce it again.
        if (polled && !announcedGuid.empty())
            TUserSettings::SetProfileGuid(announcedGuid);

        CheckNewVersion(versionCode, versionText);
        StoreMessages(messages);
    } catch (const std::exception& e) {
        LogException("TUpdateUser.PollDiscovery", e);
    }
}

void TUpdateUser::PublishFriends(bool share) {
    std::string text;
    if (share) {
        try {
            auto users = OpenTable<TUsersTable>();
            auto list = TEntities::Of<TUser>();
            users->LoadAll(list);
            TProfileTable profiles;
            for (int i = 0; i < list.Count(); ++i) {
                const TUser& user = list.Item<TUser>(i);
                // Only contacts with the share flag are listed, each as id, bar, display name,
                // bar. A nickname from the profile takes the place of the id as display name:
                // "anna|Annie|ben|ben|".
                if ((user.Flags & kFlagShareFriend) == 0)
                    continue;
                std::string fullName, city, country, about, nickName, guid;
                std::string display = user.Name;
                if (profiles.GetRecord(user.Name, fullName, city, country, about, nickName, guid) &&
                    !nickName.empty())
                    display = nickName;
                text += user.Name + "|" + display + "|";
            }
        } catch (const std::exception& e) {
            LogException("TUpdateUser.PublishFriends", e);
            return; // a list that could not be read is not published as empty
        }
    }
    std::unique_ptr<TFPThread> previous;
    {
        std::lock_guard<std::mutex> guard(friendsLock_);
        // An unchanged list starts no writer, which spares the own profile a new version and
        // another announcement.
        if (text == lastFriendList_)
            return;
        lastFriendList_ = text;
        previous = std::move(friendsWriter_);
    }
    // One writer at a time, so an older list never lands after a newer one.
    previous.reset();
    auto writer = std::make_unique<TFriendsThread>(text);
    writer->Resume();
    std::lock_guard<std::mutex> guard(friendsLock_);
    friendsWriter_ = std::move(writer);
}

void TUpdateUser::CheckNewVersion(const std::string& code, const std::string& text) {
    const int n = discoveryanswer::ToNumber(code, 0);
    if (n == 0)
        return;
    const TDateTime now = Clock();
    // Whole minutes are compared, so the period ends only when more than kVersionQuietMinutes full
    // minutes have passed. A clock set far back ends it as well, because the span is absolute.
    const long long spanMs = std::llround(std::fabs(now - versionResetTime_) * 86400000.0);
    if (spanMs / 60000 > kVersionQuietMinutes) {
        versionAnnounced_ = false;
        versionResetTime_ = now;
    }
    if (versionAnnounced_)
        return;
    // The last digit is the kind of notice and the rest is the version: 1232 means version 123,
    // kind 2, shown as "1.23".
    const int v = n / 10;
    const int kind = n % 10;
    // Only a digest of the running build's number is available, so the offered number is hashed
    // for the comparison. A match means this version is already running, and the rest of the quiet
    // period passes without a notice.
    if (VXHashString(std::to_string(v)) == TTransportSettings::GetBuildDigest()) {
        versionAnnounced_ = true;
        return;
    }
    // Kind 3 is reported only to programs whose version is "TEST". A kind that is turned down here
    // does not set versionAnnounced_, so a later poll can still report another one.
    if (!(kind == 1 || kind == 2 || (kind == 3 && TTransportSettings::GetVersion() == "TEST")))
        return;
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d", v / 100, v % 100);
    const std::string updateUrl = FormatUpdateUrl(TTransportSettings::GetUpdateUrl(), version);
    TNewVersionEvent handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        handler = onNewVersion_;
    }
    if (handler)
        handler(*this, kind, text, updateUrl);
    versionAnnounced_ = true;
}

void TUpdateUser::StoreMessages(const std::string& xml) {
    if (xml.empty() || xml == kFetchMarker)
        return;
    IXmlRecordPtr root = TXmlDatabase::Create(xml);
    std::string names;
    for (IXmlRecordsetPtr rs = root->GetRecordset("message"); !rs->Eof(); rs->Next()) {
        const std::string type = rs->GetString("@type");
        const int kind = KindOfType(type);
        // Messages of a type that is not stored are passed over, and the rest of the batch goes
        // on.
        if (kind < 0)
            continue;
        const std::string folder = MessageKindFolder(kind);
        platform::ForceDirectories(folder);
        // Two messages of one type in the same instant would share a name: the second gets the
        // next free one instead of replacing the first.
        const std::string stamp = StampText(Clock());
        std::string name = type + "_" + stamp;
        std::error_code ec;
        // The second message of one stamp gets "_1" after its name, the third "_2". If the
        // existence check itself fails, it returns false and the loop ends with the current name.
        for (int n = 1; std::filesystem::exists(folder + "/" + name + storedmessages::kExtension, ec); ++n)
            name = type + "_" + stamp + "_" + std::to_string(n);
        platform::AtomicWriteFile(folder + "/" + name + storedmessages::kExtension, rs->GetXml());
        // The names are collected without folder or extension, one per line, and handed over in a
        // single event after the whole batch is on disk.
        names += name + "\r\n";
    }
    if (names.empty())
        return;
    TMessagesEvent handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        handler = onMessages_;
    }
    if (handler)
        handler(*this, names);
}

void TUpdateUser::Refresh() {
    try {
        auto users = OpenTable<TUsersTable>();
        auto list = TEntities::Of<TUser>();
        users->LoadAll(list);
        const bool full = refreshCount_.load() == kFullRefreshCycle;
        const bool firstFull = firstFullRefresh_.load();

        std::string ids, addresses, statuses, guids;
        // Holds positions in list, not copies, so that UpdateFriend later changes the same TUser
        // objects the query was built from.
        std::vector<int> asked; // indexes into list
        {
            std::unique_ptr<TProfileTable> profiles;
            if (full)
                profiles = std::make_unique<TProfileTable>();
            for (int i = 0; i < list.Count(); ++i) {
                const TUser& user = list.Item<TUser>(i);
                if (user.Pending)
                    continue;
                TNodeCacheEntry node;
                node.Name = user.Name;
                const bool cached = TTransportSettings::FindNodeInfo(node);
                // Ordinary refreshes ask about every contact who is not pending. A full one, which
                // also fetches profiles, asks only about those online, except the first, which
                // asks about offline contacts too.
                if (full && (user.Flags & kFlagOnline) == 0 && !firstFull)
                    continue;
                asked.push_back(i);
                ids += user.Name + "\r\n";
                // ids, addresses, statuses and, in a full refresh, guids are parallel lists: each
                // contact asked about adds exactly one line to each. A contact without a cached
                // node still adds "_0", since a missing line would shift all that follow.
                addresses += (cached ? node.Ip : std::string()) + "_" +
                             std::to_string(cached ? node.Flags : 0) + "\r\n";
                statuses += XmlEscapeWithPipe(user.Status) + "\r\n";
                if (full) {
                    std::string fullName, city, country, about, nickName, guid;
                    // A contact without a profile row sends the guid that new rows are given,
                    // which keeps the line count right.
                    if (!profiles->GetRecord(user.Name, fullName, city, country, about, nickName, guid))
                        guid = kNewProfileGuid;
                    guids += guid + "\r\n";
                }
            }
        }
        std::string query = ids + "|" + addresses + "|" + statuses;
        if (full)
            query += "|" + guids;

        std::string reply;
        const bool answered = link_->GetStatus(query, reply, false);
        if (full)
            firstFullRefresh_ = false;

        bool reported = false;
        if (answered) {
            std::vector<std::string> idList;
            std::vector<std::string> dataLines;
            contactstatus::SplitReply(reply, idList, dataLines);
            for (int index : asked) {
                if (Stopping())
                    break;
                TUser& user = list.Item<TUser>(index);
                // Answers are matched by id and not by position, so the service may leave contacts
                // out or reorder them. The first match is used, and a contact without one keeps
                // his stored state.
                for (std::size_t at = 0; at < idList.size(); ++at) {
                    if (!xmldom::SameText(idList[at], user.Name))
                        continue;
                    // A reply with fewer data lines than ids reports no data for the rest.
                    if (at < dataLines.size() &&
                        UpdateFriend(*users, user, contactstatus::ReadLine(dataLines[at]), full))
                        reported = true;
                    break;
                }
            }
        }
        // Set only after the loop, so status events raised during the first refresh carry 0 and
        // later ones carry 1.
        hasRefreshed_ = true;
        if (reported)
            PostListeners();
    } catch (const std::exception& e) {
        LogException("TUpdateUser.Refresh", e);
    }
}

bool TUpdateUser::UpdateFriend(TUsersTable& users, TUser& user, const contactstatus::TFriendData& data,
                               bool full) {
    const std::string& ip = data.Ip;
    const std::int32_t port = data.Port;
    const std::string& status = data.Status;
    const std::string& puk = data.Puk;
    const std::int32_t flags = data.Flags;

    // The old status, and below it the old cache entry, must be read before they are overwritten;
    // the change tests further down compare against both.
    const std::string oldStatus = user.Status;
    user.Status = status;
    user.Flags = flags;
    users.UpdateEntity(user);

    TNodeCacheEntry old;
    old.Name = user.Name;
    const bool wasCached = TTransportSettings::FindNodeInfo(old);
    TNodeCacheEntry entry;
    entry.Name = user.Name;
    entry.Ip = ip;
    entry.Port = port;
    entry.Status = status;
    entry.Puk = puk;
    entry.Flags = flags;
    TTransportSettings::StoreNodeInfo(entry);
    // XOR leaves the idle bit set only if it differs between the old and new flags. A contact seen
    // for the first time counts as changed whatever his flags.
    const bool changed = !wasCached || ((old.Flags ^ flags) & kFlagIdle) != 0;
    // Offline for the service too, or back at another address: a mark of an unreachable program
    // has said what it could.
    if ((flags & kFlagOnline) == 0 || (wasCached && (old.Ip != ip || old.Port != port)))
        friendreach::NoteReached(user.Name);
    else if (friendreach::IsUnreachable(user.Name) && AnswersAtHisAddress(ip, port, flags))
        friendreach::NoteReached(user.Name);

    bool reported = false;
    // StoreProfile posts to the listeners itself when a profile arrived, so a full refresh reports
    // nothing here. An ordinary one reports every contact answered for, and Refresh turns all of
    // these into one post.
    if (full) {
        StoreProfile(data.Profile, user.Name);
    } else {
        reported = true;
    }

    if (status != oldStatus || changed) {
        TFriendStatusEvent handler;
        {
            std::lock_guard<std::mutex> guard(lock_);
            handler = onFriendStatus_;
        }
        if (handler)
            handler(*this, user.Name, hasRefreshed_.load() ? 1 : 0, flags, user.GetStatus());
    }
    return reported;
}

void TUpdateUser::StoreProfile(const std::string& profileText, const std::string& userId) {
    try {
        TProfileTable profiles;
        std::string fullName, city, country, about, nickName, guid, friends;
        const bool hasRow = profiles.GetRecord(userId, fullName, city, country, about, nickName, guid);
        if (!profileText.empty()) {
            if (hasRow) {
                profiles.SetProfileString(userId, profileText);
                // Read again because SetProfileString has just changed the row; writing back the
                // values read earlier would undo the new profile. The friends are fetched too,
                // since UpdateRecord takes them along with the other columns.
                profiles.GetRecord(userId, fullName, city, country, about, nickName, guid);
                profiles.GetFriends(userId, friends);
                profiles.UpdateRecord(userId, fullName, city, country, about, friends, nickName, guid, true);
            } else {
                // The row is created with empty fields first, so that the profile text has a row
                // to go into.
                profiles.AddRecord(userId, "", "", "", "", "", "", kNewProfileGuid, true);
                profiles.SetProfileString(userId, profileText);
            }
            PostListeners();
        } else if (hasRow) {
            profiles.GetFriends(userId, friends);
            profiles.UpdateRecord(userId, fullName, city, country, about, friends, nickName, guid, false);
        }
    } catch (const std::exception& e) {
        LogException("TUpdateThread.Execute", e);
    }
}

void TUpdateUser::NotifyListeners() {
    PostListeners();
}

void TUpdateUser::PostListeners() {
    // Queued even when called on the receiver's own thread, so no listener runs inside the caller.
    // Qt drops calls still waiting when receiver_ is destroyed, so none reaches a poller that is
    // gone.
    QMetaObject::invokeMethod(
        receiver_.get(), [this] { CallListeners(); }, Qt::QueuedConnection);
}

void TUpdateUser::CallListeners() {
    // A listener may remove itself or another one: each is looked up again before its call, so a
    // removed listener (a closed window) is never called.
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const TListenerEntry& entry : listeners_)
            ids.push_back(entry.Id);
    }
    for (int id : ids) {
        TListener method;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (const TListenerEntry& entry : listeners_) {
                if (entry.Id == id) {
                    // A copy is called, not the stored entry, so a listener that removes itself
                    // does not destroy the function it is running in. The lock is free during the
                    // call, which lets listeners add and remove others.
                    method = entry.Method;
                    break;
                }
            }
        }
        if (!method)
            continue;
        try {
            // An exception from one listener is logged and the remaining ones are still called.
            method(*this);
        } catch (const std::exception& e) {
            LogException("TUpdateUser.WndProc", e);
        }
    }
}

namespace {
std::unique_ptr<TUpdateUser> g_updateUser;
} // namespace

TUpdateUser& UpdateUserInstance() {
    // The first call constructs the poller, so the thread that makes it becomes the one the
    // listeners run on. After FreeUpdateUser another call would make a new poller, without the
    // handlers and listeners of the old one.
    if (!g_updateUser)
        g_updateUser = std::make_unique<TUpdateUser>();
    return *g_updateUser;
}

void FreeUpdateUser() {
    g_updateUser.reset();
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeUpdateUser(platform::TService::UpdateUser, "UpdateUser", &FreeUpdateUser);
} // namespace
