#include "platform/socketowner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

// The states in which the kernel tells no owner (a connection still being accepted, a closed
// socket waiting out its time: user id 0 there means "nobody", not root) or which are no end of a
// connection at all (a listener).
bool OwnerKnownIn(unsigned state) {
    return state != TCP_SYN_RECV && state != TCP_TIME_WAIT && state != TCP_LISTEN &&
           state != 12; // NEW_SYN_RECV
}

bool Address(const std::string& text, in_addr& address) {
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// What the kernel's socket diagnostics answer: the owner, no such socket, or no answer (the
// diagnostics are missing here or refused the question).
enum class TAsked { Found, NotFound, NoAnswer };

TAsked AskSocketDiag(const in_addr& local, const in_addr& remote, const TTcpEnds& ends, uid_t& owner) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return TAsked::NoAnswer;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The other end's socket: its own end is our remote one, its peer our local one.
    message.request.id.idiag_sport = htons(ends.RemotePort);
    message.request.id.idiag_dport = htons(ends.LocalPort);
    std::memcpy(&message.request.id.idiag_src[0], &remote.s_addr, sizeof remote.s_addr);
    std::memcpy(&message.request.id.idiag_dst[0], &local.s_addr, sizeof local.s_addr);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    TAsked result = TAsked::NoAnswer;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // One answer comes back: the socket, or an error ("no such socket" and "no TCP
        // diagnostics here" read alike, so an error leaves the question to the table).
        auto* header = reinterpret_cast<nlmsghdr*>(buffer);
        if (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && header->nlmsg_len <= static_cast<std::size_t>(n) &&
            header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* found = reinterpret_cast<const inet_diag_msg*>(buffer + NLMSG_HDRLEN);
            // The kernel may answer with a listener of that address when no connection has it;
            // only the socket connected to our end counts.
            const bool same = found->id.idiag_sport == htons(ends.RemotePort) &&
                              found->id.idiag_dport == htons(ends.LocalPort) &&
                              std::memcmp(&found->id.idiag_src[0], &remote.s_addr, 4) == 0 &&
                              std::memcmp(&found->id.idiag_dst[0], &local.s_addr, 4) == 0;
            if (same && OwnerKnownIn(found->idiag_state)) {
                owner = found->idiag_uid;
                result = TAsked::Found;
            } else {
                result = TAsked::NotFound;
            }
        }
    }
    ::close(fd);
    return result;
}

// One "address:port" of /proc/net/tcp: the address as the 32-bit value in memory order, printed
// in hex, the port in hex.
bool ProcEnd(const std::string& text, std::uint32_t& address, std::uint16_t& port) {
    const auto colon = text.find(':');
    if (colon != 8 || text.size() != 13)
        return false;
    try {
        std::size_t used = 0;
        address = static_cast<std::uint32_t>(std::stoul(text.substr(0, 8), &used, 16));
        if (used != 8)
            return false;
        port = static_cast<std::uint16_t>(std::stoul(text.substr(9), &used, 16));
        return used == 4;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::optional<uid_t> TcpPeerOwnerFromProc(const TTcpEnds& ends) {
    in_addr local{}, remote{};
    if (!Address(ends.LocalAddress, local) || !Address(ends.RemoteAddress, remote))
        return std::nullopt;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, own, peer, state, queues, timer, retransmits;
        unsigned long uid = 0;
        if (!(fields >> slot >> own >> peer >> state >> queues >> timer >> retransmits >> uid))
            continue;
        std::uint32_t ownAddress = 0, peerAddress = 0;
        std::uint16_t ownPort = 0, peerPort = 0;
        if (!ProcEnd(own, ownAddress, ownPort) || !ProcEnd(peer, peerAddress, peerPort))
            continue;
        if (ownAddress != remote.s_addr || ownPort != ends.RemotePort || peerAddress != local.s_addr ||
            peerPort != ends.LocalPort)
            continue;
        unsigned stateNumber = 0;
        try {
            stateNumber = static_cast<unsigned>(std::stoul(state, nullptr, 16));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (!OwnerKnownIn(stateNumber))
            return std::nullopt;
        return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> TcpPeerOwner(const TTcpEnds& ends) {
    in_addr local{}, remote{};
    if (!Address(ends.LocalAddress, local) || !Address(ends.RemoteAddress, remote))
        return std::nullopt;
    uid_t owner = 0;
    switch (AskSocketDiag(local, remote, ends, owner)) {
    case TAsked::Found:
        return owner;
    case TAsked::NotFound:
        return std::nullopt;
    case TAsked::NoAnswer:
        break;
    }
    return TcpPeerOwnerFromProc(ends);
}

} // namespace platform
