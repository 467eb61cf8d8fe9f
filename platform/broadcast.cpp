/*
 * Carries a payload over Unix stream sockets from one sender to the listeners of a message name.
 * The constructor gets the socket listening before it starts the thread for Run, which accepts one
 * connection at a time and hands it to Serve for reading, handling and answering. Broadcast finds
 * the sockets by file name, so both sides must build names from SocketPrefix and kSocketSuffix.
 * The destructor stops the thread through a pipe, joins it and then closes the descriptors.
 */
#include "platform/broadcast.h"

#include "platform/exception.h"
#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace platform {

namespace {

// A message travels as a 4-byte little-endian length and the payload; the answer is one byte.
constexpr char kAnswer = 'A';
// How long a listener waits for the rest of a message once a sender has connected.
constexpr int kReadTimeoutMs = 2000;

// The closing dot also keeps a name from matching the sockets of a longer name that begins with
// it.
std::string SocketPrefix(const std::string& name) {
    // EncodeObjectName writes "." as %2E, so the "." after the name cannot be part of it.
    return EncodeObjectName("bc-", name) + ".";
}

constexpr const char* kSocketSuffix = ".sock";

// Fails when the path leaves no room for the final zero that the cleared structure supplies: with
// the 108-byte sun_path of Linux, 107 bytes fit and 108 do not.
bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

using Clock = std::chrono::steady_clock;

// Rounds down, so 0.9 ms left counts as none. It stays at zero or above because poll takes a
// negative time-out as an endless wait.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads exactly size bytes before the deadline; false on end, error or time-out.
bool ReadFully(int fd, char* buffer, std::size_t size, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        // The remaining time is worked out anew for each wait, so a message arriving in pieces
        // does not get a full time-out per piece.
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, MsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool HasSuffix(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

// Kept on the heap behind state_, so the reference held by the thread stays valid until the
// destructor has joined it.
struct BroadcastListener::State {
    std::string path;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    Handler handler;
    std::thread thread;

    // Header and payload share one deadline, but the handler's run time is not limited. An early
    // return sends no answer, and the sender then does not count this listener.
    void Serve(int fd) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
        unsigned char header[4];
        if (!ReadFully(fd, reinterpret_cast<char*>(header), sizeof header, deadline))
            return;
        // The top byte is widened to unsigned first, since 0x80 shifted by 24 does not fit a
        // signed int. The limit below is tested before the payload is allocated, so a stated
        // length cannot claim more memory than that.
        const std::uint32_t size =
            header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
        if (size > kMaxBroadcastPayload)
            return;
        std::string payload(size, '\0');
        if (size > 0 && !ReadFully(fd, payload.data(), size, deadline))
            return;
        try {
            handler(payload);
        } catch (...) {
            // The handler's own failure is its own to report; the sender is answered all the same.
        }
        // Sent after the handler has ended, so an answer means more than receipt. If the sender
        // has already given up, MSG_NOSIGNAL yields an ignored error instead of a SIGPIPE.
        const char answer = kAnswer;
        (void)!send(fd, &answer, 1, MSG_NOSIGNAL);
    }

    void Run() {
        for (;;) {
            pollfd p[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            const int ready = poll(p, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            // The stop pipe is tested before the listening socket, so a stop request wins over
            // connections still queued.
            if (ready < 0 || (p[1].revents != 0))
                return;
            if ((p[0].revents & POLLIN) == 0)
                continue;
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            Serve(fd);
            close(fd);
        }
    }
};

BroadcastListener::BroadcastListener(const std::string& name, Handler handler)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.handler = std::move(handler);
    const std::string dir = RuntimeDir();
    const std::string base = dir + "/" + SocketPrefix(name) + std::to_string(getpid());
    s.path = base + kSocketSuffix;
    // Bound under a name that broadcasts do not look at, and renamed once it listens: a sender
    // never finds a socket that is not yet listening and takes it for one of a dead process.
    const std::string temporary = base + ".bind";
    // The second FillAddress overwrites the first, so bind uses the temporary path; the final one
    // is tried because senders must fit it into the same structure.
    sockaddr_un address{};
    if (!FillAddress(s.path, address) || !FillAddress(temporary, address))
        throw Exception("Broadcast socket path too long: " + s.path);
    s.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.listenFd < 0)
        throw Exception(std::string("Cannot make a broadcast socket: ") + std::strerror(errno));
    // A file left by an earlier process with the same id would make bind fail.
    unlink(temporary.c_str());
    if (bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(s.listenFd, 64) != 0 || rename(temporary.c_str(), s.path.c_str()) != 0 ||
        pipe2(s.stopPipe, O_CLOEXEC) != 0) {
        const std::string error = std::strerror(errno);
        unlink(temporary.c_str());
        close(s.listenFd);
        if (s.stopPipe[0] >= 0) {
            close(s.stopPipe[0]);
            close(s.stopPipe[1]);
        }
        throw Exception("Cannot listen for broadcasts on " + s.path + ": " + error);
    }
    // Started last, as Run polls both the socket and the pipe from its first round.
    s.thread = std::thread([&s] { s.Run(); });
}

BroadcastListener::~BroadcastListener() {
    State& s = *state_;
    // The socket goes first, so no new sender finds it while the thread winds down.
    unlink(s.path.c_str());
    // The byte is never read, so the pipe stays readable and a thread busy in Serve still finds it
    // at its next poll. The join can therefore last as long as the current handler, and a listener
    // must not be destroyed from inside its own handler.
    const char stop = 1;
    (void)!write(s.stopPipe[1], &stop, 1);
    if (s.thread.joinable())
        s.thread.join();
    close(s.listenFd);
    close(s.stopPipe[0]);
    close(s.stopPipe[1]);
}

const std::string& BroadcastListener::SocketPath() const {
    return state_->path;
}

std::unique_ptr<BroadcastListener> Listen(const std::string& name, BroadcastListener::Handler handler) {
    return std::make_unique<BroadcastListener>(name, std::move(handler));
}

// Listeners in the calling process are reached too, as files are not filtered by process id. When
// called from a handler for the same name, that handler's own listener cannot answer before the
// time-out.
int Broadcast(const std::string& name, const std::string& payload, int timeoutMs) {
    if (payload.size() > kMaxBroadcastPayload)
        return 0;
    std::string dir;
    try {
        dir = RuntimeDir();
    } catch (const Exception&) {
        return 0;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    std::string message(4, '\0');
    const auto size = static_cast<std::uint32_t>(payload.size());
    // A payload of 300 bytes gets the header 2C 01 00 00, which Serve reads back as 44 + 1 * 256 =
    // 300.
    for (int i = 0; i < 4; ++i)
        message[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    message += payload;

    // The sent count covers header and payload together; fd becomes -1 once the peer is finished.
    struct Peer {
        int fd;
        std::size_t sent;
    };
    std::vector<Peer> peers;
    const std::string prefix = SocketPrefix(name);
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            const std::string file = entry->d_name;
            if (file.compare(0, prefix.size(), prefix) != 0 || !HasSuffix(file, kSocketSuffix))
                continue;
            const std::string path = dir + "/" + file;
            sockaddr_un address{};
            if (!FillAddress(path, address))
                continue;
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                continue;
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                // Nobody listens there any more: the process that bound it is gone.
                if (errno == ECONNREFUSED)
                    unlink(path.c_str());
                close(fd);
                continue;
            }
            peers.push_back({fd, 0});
        }
        closedir(d);
    }

    // Every listener gets the message at once and all answers are awaited together, so one that
    // hangs costs the others nothing.
    int answered = 0;
    std::size_t open = peers.size();
    while (open > 0) {
        std::vector<pollfd> polls;
        // Maps a place in polls back to its peer, since finished peers are left out of polls.
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (peers[i].fd < 0)
                continue;
            const short events = peers[i].sent < message.size() ? POLLOUT : POLLIN;
            polls.push_back({peers[i].fd, events, 0});
            index.push_back(i);
        }
        // With a time-out of zero or less the loop ends here before anything is sent, and the
        // result is 0.
        const int wait = MsLeft(deadline);
        if (wait == 0)
            break;
        const int ready = poll(polls.data(), polls.size(), wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        for (std::size_t k = 0; k < polls.size(); ++k) {
            Peer& peer = peers[index[k]];
            bool done = false;
            if (polls[k].revents & POLLOUT) {
                // The socket may take only part of the message; the next round goes on from
                // peer.sent.
                const ssize_t n =
                    send(peer.fd, message.data() + peer.sent, message.size() - peer.sent, MSG_NOSIGNAL);
                if (n > 0)
                    peer.sent += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    done = true;
            } else if (polls[k].revents & (POLLIN | POLLHUP | POLLERR)) {
                char answer = 0;
                const ssize_t n = read(peer.fd, &answer, 1);
                if (n == 1 && answer == kAnswer)
                    ++answered;
                // A connection closed without an answer reads as zero bytes: the peer is finished
                // but not counted. Only EAGAIN and EINTR keep it waiting.
                if (n >= 0 || (errno != EAGAIN && errno != EINTR))
                    done = true;
            }
            if (done) {
                close(peer.fd);
                peer.fd = -1;
                --open;
            }
        }
    }
    for (Peer& peer : peers)
        if (peer.fd >= 0)
            close(peer.fd);
    return answered;
}

} // namespace platform
