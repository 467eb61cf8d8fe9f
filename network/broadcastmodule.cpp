/*
 * Announces the local user by UDP broadcast and turns announcements it hears into probed addresses
 * in the ipinfo table. The timer thread sends periodically; the listener thread polls its socket
 * and passes datagrams to HandleDatagram, which may mark an answer as due and asks StartProbe for
 * a thread that checks the address over HTTP and stores it. The timer's state is shared under
 * timerLock_ and the probe list under probesLock_, while the answer state belongs to the listener
 * alone and has no lock. Stopping takes one atomic flag plus a wake-up for each of the two loops.
 */
#include "network/broadcastmodule.h"

#include "common/base/debuglog.h"
#include "common/base/namedmutex.h"
#include "common/services/httptransfer.h"
#include "common/settings/transportsettings.h"
#include "network/broadcastdatagram.h"
#include "network/friendreach.h"
#include "network/ipinfotable.h"
#include "platform/exception.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

const char kLanProbePage[] = "Quorvel_Lan_Test.NotAFile";

namespace {

// The probe page is small; a server that sends more than this is not answering it.
constexpr std::size_t kMaxProbeAnswer = 64 * 1024;

// Users whose last source is remembered; the map is emptied when it holds this many.
constexpr std::size_t kMaxInstances = 256;

// A name from a datagram, made one printable line and cut, for the log.
std::string Shown(const std::string& name) {
    std::string shown = name.substr(0, 64);
    // A line break in a name becomes '?', so it cannot begin a log line of its own. Without the
    // cast, bytes from 0x80 up would be negative where char is signed and would be replaced too.
    for (char& c : shown)
        c = static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    return shown;
}

// Takes only a dotted IPv4 address, no host name. A bad ListenAddress therefore fails the
// constructor, while a bad BroadcastAddress shows only when Announce sends.
sockaddr_in SocketAddress(const std::string& address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        throw Exception("Not an IPv4 address: " + address);
    return sa;
}

// Reads errno, so it has to be called directly after the call that failed.
std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

// Every failure is thrown inside and ends in the one handler below, which logs it and returns
// false. It uses no module state, so probe threads can run it side by side.
bool CheckLanAddress(const std::string& address, int timeoutMs, const std::atomic<bool>* stop) {
    try {
        std::string host;
        std::uint16_t port = 0;
        if (!SplitLanAddress(address, host, port))
            throw Exception("Not a LAN address");
        THttpTransferRequest request;
        request.url = "http://" + host + ":" + std::to_string(port) + "/" + kLanProbePage;
        // Straight to the friend on the LAN: never through a proxy, never elsewhere by redirect.
        request.noProxyForAnyHost = true;
        request.connectTimeoutMs = timeoutMs;
        // The same limit covers connecting and the whole transfer, so a server that accepts and
        // then stalls cannot hold the probe longer.
        request.totalTimeoutMs = timeoutMs;
        request.maxAnswer = kMaxProbeAnswer;
        request.discardAnswer = true;
        request.stop = stop;
        const THttpTransferResult result = HttpTransfer(request);
        if (!result.completed)
            throw Exception(result.error);
        const long status = result.status;
        // Only 200 to 299 counts as reached; an error page also proves that something listens
        // there, but not that it is the expected server.
        if (status < 200 || status > 299)
            throw Exception("HTTP status " + std::to_string(status));
        return true;
    } catch (const std::exception& e) {
        WriteLog(std::string("TBroadcastModule.CheckLanAddress - No LAN Connection Available") + e.what());
        return false;
    }
}

// One probe: its thread, what it probes, and whether it has ended (then it is joined at once).
struct TBroadcastModule::TCheckConnectionThread {
    std::string Name;
    std::string Address;
    std::atomic<bool> Ended{false};
    std::thread Thread;
};

// The two threads start last, when sockets, port and wake-up descriptor are ready and the table
// has been emptied, so the clearing cannot remove an address that a probe of this module has just
// stored.
TBroadcastModule::TBroadcastModule(const TBroadcastOptions& options) : options_(options) {
    intervalMs_ = options_.FirstIntervalMs;
    try {
        // Never bound: the kernel picks a port at the first send and the socket keeps it.
        // Receivers tell instances apart by that port, so the socket must stay open as long as the
        // module lives.
        sendSocket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sendSocket_ < 0)
            throw Exception(ErrnoText("UDP client"));
        int on = 1;
        ::setsockopt(sendSocket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);

        listenSocket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenSocket_ < 0)
            throw Exception(ErrnoText("UDP server"));
        // Every program of this machine hears the broadcasts on the same port.
        ::setsockopt(listenSocket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Answers go out from it.
        ::setsockopt(listenSocket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        const sockaddr_in local = SocketAddress(options_.ListenAddress, options_.ListenPort);
        if (::bind(listenSocket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            throw Exception(ErrnoText(("UDP server on port " + std::to_string(options_.ListenPort)).c_str()));
        // Asks the kernel for the port really bound, which differs from the option when that is 0.
        // HandleDatagram needs it to recognise answers.
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        ::getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&bound), &len);
        listenPort_ = ntohs(bound.sin_port);

        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0)
            throw Exception(ErrnoText("eventfd"));
    } catch (...) {
        // A constructor that throws gets no destructor call, so the descriptors opened so far are
        // closed here; those not reached are still -1.
        for (int fd : {sendSocket_, listenSocket_, wakeFd_})
            if (fd >= 0)
                ::close(fd);
        throw;
    }
    ClearIpInfo();
    timerThread_ = std::thread([this] { TimerLoop(); });
    listenThread_ = std::thread([this] { ListenLoop(); });
}

TBroadcastModule::~TBroadcastModule() {
    // Order: tell everyone to stop, wake the timer and the listener, join them (so no new probe
    // starts), then join the probes, whose HTTP clients see the stop flag within a moment.
    stopping_.store(true);
    {
        // Taking the lock between setting the flag and notifying means the timer thread cannot
        // test its condition, miss the notification and then sleep on.
        std::lock_guard<std::mutex> g(timerLock_);
        enabled_ = false;
        ++epoch_;
    }
    timerCv_.notify_all();
    const std::uint64_t one = 1;
    // Makes wakeFd_ readable. Without it a listener with no answer due would sit in poll with no
    // time limit, and the join below would not return.
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    if (timerThread_.joinable())
        timerThread_.join();
    if (listenThread_.joinable())
        listenThread_.join();
    // Joined outside the lock: an ending probe takes it to say so.
    std::list<std::unique_ptr<TCheckConnectionThread>> probes;
    {
        std::lock_guard<std::mutex> g(probesLock_);
        probes.swap(probes_);
    }
    for (auto& p : probes)
        if (p->Thread.joinable())
            p->Thread.join();
    ::close(sendSocket_);
    ::close(listenSocket_);
    ::close(wakeFd_);
}

void TBroadcastModule::StartBroadcast() {
    {
        std::lock_guard<std::mutex> g(timerLock_);
        // A second start returns before armedAt_ is touched, so repeated calls cannot keep pushing
        // the next datagram back.
        if (enabled_ || stopping_.load())
            return;
        enabled_ = true;
        armedAt_ = std::chrono::steady_clock::now();
        ++epoch_;
    }
    timerCv_.notify_all();
}

void TBroadcastModule::StopBroadcast() {
    {
        std::lock_guard<std::mutex> g(timerLock_);
        if (!enabled_)
            return;
        enabled_ = false;
        ++epoch_;
    }
    timerCv_.notify_all();
}

bool TBroadcastModule::Broadcasting() const {
    std::lock_guard<std::mutex> g(timerLock_);
    return enabled_;
}

// Holds timerLock_ except while waiting or sending. Each pass either sleeps until the timer is
// enabled or waits for one due time, and begins again when a switch or the stop interrupts it.
void TBroadcastModule::TimerLoop() {
    std::unique_lock<std::mutex> lk(timerLock_);
    while (!stopping_.load()) {
        if (!enabled_) {
            timerCv_.wait(lk, [&] { return stopping_.load() || enabled_; });
            continue;
        }
        const std::uint64_t epoch = epoch_;
        const auto due = armedAt_ + std::chrono::milliseconds(intervalMs_);
        // Comparing epochs catches a stop and start that both happen during the wait. With 1000 ms
        // to run, a start at 0, a stop at 400 and a new start at 600 make the datagram due at
        // 1600, not at 1000.
        if (timerCv_.wait_until(lk, due, [&] { return stopping_.load() || epoch_ != epoch; }))
            continue;
        // After the first datagram the timer runs at the long interval.
        intervalMs_ = options_.IntervalMs;
        // Sending without the lock keeps StartBroadcast, StopBroadcast and the listener's call of
        // Broadcasting from waiting on the network.
        lk.unlock();
        Timer1Timer();
        lk.lock();
        // The next interval counts from the end of the sending, so a slow send delays the
        // following one and cannot cause a burst.
        armedAt_ = std::chrono::steady_clock::now();
    }
}

// The socket decides how receivers treat the datagram: from sendSocket_ it is a periodic
// announcement, from listenSocket_ it carries the announcement port and counts as an answer.
bool TBroadcastModule::Announce(int socket) {
    TBroadcastAnnouncement a;
    if (!LocalAnnouncement(a))
        return false;
    const std::string datagram = BuildBroadcastDatagram(a.UserId, a.Host, a.Port);
    const sockaddr_in to = SocketAddress(options_.BroadcastAddress, options_.Port);
    if (::sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0)
        throw Exception(ErrnoText("sendto"));
    return true;
}

void TBroadcastModule::Timer1Timer() {
    try {
        Announce(sendSocket_);
    } catch (const std::exception& e) {
        LogException("TBroadcastModule.Timer1Timer - No Local Broadcast Connection", e);
    }
}

void TBroadcastModule::ListenLoop() {
    // One byte more than the largest accepted datagram; the size test after recvfrom does the
    // refusing, so 1024 bytes pass and 1025 do not.
    std::string buffer(broadcastformat::kMaxDatagram + 1, '\0');
    while (!stopping_.load()) {
        pollfd fds[2] = {{listenSocket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // The time-out lets a postponed answer go out even when no further datagram arrives to
        // wake the loop.
        if (::poll(fds, 2, AnswerWaitMs()) < 0) {
            if (errno == EINTR)
                continue;
            LogException("TBroadcastModule.IdUDPServer1UDPRead", ErrnoText("poll"));
            return;
        }
        // The wake-up descriptor is never read, so once written it stays readable and the stop
        // cannot be lost.
        if (stopping_.load() || (fds[1].revents & POLLIN) != 0)
            return;
        if ((fds[0].revents & POLLIN) != 0) {
            // MSG_TRUNC gives the datagram's real length: a longer one than the buffer is dropped.
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            // The socket is non-blocking: if the datagram is gone after poll reported it, this
            // gives -1 and the loop goes on.
            const ssize_t n = ::recvfrom(listenSocket_, buffer.data(), buffer.size(), MSG_TRUNC,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n >= 0 && static_cast<std::size_t>(n) <= broadcastformat::kMaxDatagram) {
                char ip[INET_ADDRSTRLEN] = "";
                ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
                const std::uint16_t port = ntohs(from.sin_port);
                HandleDatagram(buffer.substr(0, static_cast<std::size_t>(n)),
                               std::string(ip) + ":" + std::to_string(port), port);
            }
        }
        AnswerIfDue();
    }
}

// Runs on the listener thread and never blocks on the announced host: it only notes that an answer
// is wanted and hands the address to a probe thread.
void TBroadcastModule::HandleDatagram(const std::string& datagram, const std::string& source,
                                      std::uint16_t sourcePort) {
    try {
        // The cheap test first: most traffic on the port is not ours.
        if (datagram.compare(0, broadcastformat::kPrefixLength, broadcastformat::kPrefix) != 0)
            return;
        std::string name, address;
        switch (ParseBroadcastDatagram(datagram, TTransportSettings::GetUserId(), name, address)) {
        case TDatagramVerdict::Announce: {
            // An answer comes from the announcement port; the periodic datagrams from another.
            const bool answer = sourcePort == options_.Port || sourcePort == listenPort_;
            // NewInstance stands before Broadcasting, so an instance heard while the timer is off
            // is remembered too and does not ask again from the same source.
            if (!answer && NewInstance(name, source) && Broadcasting()) {
                // Requests are gathered until the answer goes out: after alice, bob and carol,
                // answerTo_ names alice and answerAlsoTo_ is 2, so the log speaks of alice "and of
                // 2 more".
                if (!answerDue_)
                    answerTo_ = Shown(name) + " from " + source;
                else
                    ++answerAlsoTo_;
                answerDue_ = true;
            }
            // Answers are probed like periodic announcements; only the decision to reply treats
            // them differently.
            StartProbe(name, address);
            break;
        }
        case TDatagramVerdict::Malformed:
            WriteLog("Error in decoding Broadcast Message");
            break;
        case TDatagramVerdict::Ignored:
            break;
        }
    } catch (const std::exception&) {
        WriteLog("Error in decoding Broadcast Message");
    }
}

bool TBroadcastModule::NewInstance(const std::string& name, const std::string& source) {
    const auto it = instances_.find(name);
    if (it != instances_.end()) {
        if (it->second == source)
            return false;
        // A known user at a new source has restarted or runs elsewhere, so he counts as new once
        // and the latest source replaces the old.
        it->second = source;
        return true;
    }
    // After the emptying, users already known count as new again; the answer interval still limits
    // what that can send.
    if (instances_.size() >= kMaxInstances)
        instances_.clear();
    instances_.emplace(name, source);
    return true;
}

int TBroadcastModule::AnswerWaitMs() const {
    if (!answerDue_)
        return -1;
    // The very first answer has no earlier one to keep a distance from.
    if (!answered_)
        return 0;
    // With an interval of 1000 ms and an answer sent 300 ms ago, 700 ms are left and the result is
    // 701; after that wait the remainder is below zero and the result is 0, which AnswerIfDue
    // requires.
    const auto next = lastAnswer_ + std::chrono::milliseconds(options_.AnswerIntervalMs);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    // Rounded up, so the wait does not end a moment early and spin.
    return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

void TBroadcastModule::AnswerIfDue() {
    if (!answerDue_ || AnswerWaitMs() != 0)
        return;
    // Request and time are settled before the sending, so a failed answer is not retried at once
    // and still uses up its interval.
    answerDue_ = false;
    answered_ = true;
    lastAnswer_ = std::chrono::steady_clock::now();
    const int also = answerAlsoTo_;
    answerAlsoTo_ = 0;
    try {
        if (!Announce(listenSocket_))
            return;
        answersSent_.fetch_add(1);
        WriteLog("LAN : answered the announcement of " + answerTo_ +
                 (also > 0 ? " and of " + std::to_string(also) + " more" : std::string()));
    } catch (const std::exception& e) {
        LogException("TBroadcastModule.AnswerIfDue - No Local Broadcast Connection", e);
    }
}

// The join is brief and cannot deadlock although probesLock_ is held: a probe sets Ended in its
// last locked section and afterwards only notifies.
void TBroadcastModule::ReapProbes() {
    for (auto it = probes_.begin(); it != probes_.end();) {
        if ((*it)->Ended.load()) {
            (*it)->Thread.join();
            it = probes_.erase(it);
        } else {
            ++it;
        }
    }
}

void TBroadcastModule::StartProbe(const std::string& name, const std::string& address) {
    std::lock_guard<std::mutex> g(probesLock_);
    ReapProbes();
    // Ended probes were removed just above, so they take no place. A second datagram from a name
    // still being probed is refused even when it gives another address.
    bool busy = static_cast<int>(probes_.size()) >= options_.MaxProbes;
    for (const auto& p : probes_)
        busy = busy || p->Name == name;
    if (busy || stopping_.load()) {
        probesRefused_.fetch_add(1);
        return;
    }
    auto probe = std::make_unique<TCheckConnectionThread>();
    probe->Name = name;
    probe->Address = address;
    // The plain pointer stays valid because the list owns the object on the heap and gives it up
    // only after its thread is joined.
    TCheckConnectionThread* p = probe.get();
    probes_.push_back(std::move(probe));
    probesStarted_.fetch_add(1);
    // The caller's lock is held until Thread is assigned. A probe that finishes at once waits for
    // it before setting Ended, so ReapProbes cannot meet an ended probe without its thread.
    p->Thread = std::thread([this, p] {
        try {
            // The stop flag is read again after the probe, so a module being destroyed starts no
            // new table write.
            if (CheckLanAddress(p->Address, options_.ProbeTimeoutMs, &stopping_) && !stopping_.load()) {
                // ClearIpInfo takes the same mutex, so a clearing and a store do not overlap.
                TMutexLock lock(LocalBroadcastMutex());
                if (!lock.Held())
                    throw Exception(std::string("The mutex ") + kLocalBroadcastMutex + " could not be taken");
                OpenTable<TIPInfoTable>()->Store(p->Name, p->Address);
                // His program answers on the LAN: a mark of it as unreachable has said what it could
                // (he started it again). The mark only changes what the friends list shows; the
                // address a request is tied to is checked apart.
                friendreach::NoteReached(p->Name);
                // The name comes from the datagram.
                WriteLog("LAN : " + Shown(p->Name) + " is reached on the LAN at " + p->Address);
            }
        } catch (const std::exception& e) {
            LogException("TCheckConnectionThread.Execute", e);
        }
        {
            // Set under the lock that WaitForProbes holds while testing, so the change cannot slip
            // in between its test and its sleep.
            std::lock_guard<std::mutex> lg(probesLock_);
            p->Ended.store(true);
        }
        probesCv_.notify_all();
    });
}

bool TBroadcastModule::WaitForProbes(int timeoutMs) {
    std::unique_lock<std::mutex> lk(probesLock_);
    // With no probes at all this is true at once. The listener may start another probe as soon as
    // the lock is released, so the result describes only that moment.
    const bool idle = probesCv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& p : probes_)
            if (!p->Ended.load())
                return false;
        return true;
    });
    ReapProbes();
    return idle;
}

// Static and without module state. A failure is only logged, so the constructor goes on and
// addresses from an earlier run may remain in the table.
void TBroadcastModule::ClearIpInfo() {
    try {
        TMutexLock lock(LocalBroadcastMutex());
        if (!lock.Held())
            throw Exception(std::string("The mutex ") + kLocalBroadcastMutex + " could not be taken");
        OpenTable<TIPInfoTable>()->Clear();
    } catch (const std::exception& e) {
        LogException("TBroadcastModule.ClearIpInfo", e);
    }
}
