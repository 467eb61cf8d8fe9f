/*
 * Answers ProcessAip calls with a configured external address and a mode flag, where true means
 * passive. The setters store settings under lock_; Answer copies them, decides without the lock,
 * then takes it again to append its record. With an echo port set, the decision can rest on a real
 * TCP probe to the address the caller sent.
 */
#include "tools/standin/passivetestservice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

constexpr int kEchoTimeoutMs = 2000;
constexpr char kEchoProbe[] = "QVAIP\r\n";

class TSocket {
  public:
    // Non-blocking, so connect returns at once and WaitFor bounds the wait. A failed socket call
    // leaves -1, which the destructor skips.
    TSocket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~TSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    int Fd() const { return fd_; }

  private:
    int fd_;
};

// Works from a deadline, so successive waits share one time-out: with 2000 ms allowed and 1500
// used, the next poll gets at most 500.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0)
        return false;
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, static_cast<int>(left)) == 1 && (entry.revents & events) != 0;
}

} // namespace

TStandinPassiveTest::TStandinPassiveTest(std::string path)
    : TStandinSoapService(std::move(path), kConnectionPointAipService) {
    On("ProcessAip", [this](TCall& call) { Answer(call); });
}

void TStandinPassiveTest::SetExternalAddress(const std::string& address) {
    std::lock_guard<std::mutex> guard(lock_);
    externalAddress_ = address;
}

void TStandinPassiveTest::SetDirect(bool direct) {
    std::lock_guard<std::mutex> guard(lock_);
    direct_ = direct;
}

void TStandinPassiveTest::SetPassiveFor(const std::string& sourceId) {
    std::lock_guard<std::mutex> guard(lock_);
    passiveFor_.push_back(sourceId);
}

// Port 0 turns the probe off.
void TStandinPassiveTest::SetEchoPort(std::uint16_t port) {
    std::lock_guard<std::mutex> guard(lock_);
    echoPort_ = port;
}

std::vector<TStandinPassiveTest::TRecord> TStandinPassiveTest::Records() const {
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
}

bool TStandinPassiveTest::EchoAnswers(const std::string& address, std::uint16_t port, int timeoutMs) {
    in_addr parsed{};
    if (port == 0 || ::inet_pton(AF_INET, address.c_str(), &parsed) != 1 ||
        (ntohl(parsed.s_addr) >> 24) != 127)
        return false;
    TSocket socket;
    if (socket.Fd() < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = parsed;
    target.sin_port = htons(port);
    if (::connect(socket.Fd(), reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
        if (errno != EINPROGRESS || !WaitFor(socket.Fd(), POLLOUT, deadline))
            return false;
        // A refused connection also makes the socket writable, so only SO_ERROR tells whether the
        // connect succeeded.
        int error = 0;
        socklen_t length = sizeof(error);
        if (::getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }
    const std::string probe = kEchoProbe;
    // Without MSG_NOSIGNAL, a peer that has closed could raise SIGPIPE and end the process.
    if (::send(socket.Fd(), probe.data(), probe.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(probe.size()))
        return false;
    std::string echoed;
    char buffer[64];
    // TCP may split the 7-byte echo, say into 3 and 4, so pieces are gathered until enough have
    // come. A peer that closes early gives 0 and fails the probe.
    while (echoed.size() < probe.size()) {
        if (!WaitFor(socket.Fd(), POLLIN, deadline))
            return false;
        const ssize_t got = ::recv(socket.Fd(), buffer, sizeof(buffer), 0);
        if (got <= 0)
            return false;
        echoed.append(buffer, static_cast<std::size_t>(got));
    }
    return echoed.compare(0, probe.size(), probe) == 0;
}

void TStandinPassiveTest::Answer(TCall& call) {
    TRecord record;
    const TSoapValue* mode = call.request.Find("mode");
    record.mode = mode != nullptr && mode->AsBoolean();
    record.sentIp = call.Text("sentIp");
    record.sessionId = call.Text("sessionId");
    record.sourceId = call.Text("sourceId");
    const TSoapValue* isPhone = call.request.Find("isPhone");
    record.isPhone = isPhone != nullptr && isPhone->AsBoolean();

    std::string address;
    bool direct = false;
    std::uint16_t echoPort = 0;
    bool forcedPassive = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        address = externalAddress_;
        direct = direct_;
        echoPort = echoPort_;
        for (const std::string& id : passiveFor_)
            forcedPassive = forcedPassive || id == record.sourceId;
    }
    // The probe runs without the lock: it may take its whole time-out.
    if (echoPort != 0 && !forcedPassive)
        record.echoAnswered = EchoAnswers(record.sentIp, echoPort, kEchoTimeoutMs);
    // A forced id wins even over direct. Otherwise direct or an answered probe gives false, and
    // failing both the caller's own mode goes back: true stays true, and a missing mode reads as
    // false.
    const bool modeBack = forcedPassive ? true : (direct || record.echoAnswered) ? false : record.mode;
    {
        // Appended after the probe, so overlapping calls are recorded in the order they finish.
        std::lock_guard<std::mutex> guard(lock_);
        records_.push_back(record);
    }
    call.result = TSoapValue::Text(address);
    call.outParams.push_back(TSoapParam{"mode", TSoapValue::Boolean(modeBack), true});
}
