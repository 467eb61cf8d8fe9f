#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

// Which account of this machine holds the other end of a TCP connection that came in over the
// loopback: a Unix socket tells its peer's credentials (SO_PEERCRED), a TCP socket does not, but
// both ends of a connection made on this machine are in its socket table, each with the user id
// that made it.
namespace platform {

// The two ends of an accepted IPv4 connection as this side sees them (numeric addresses).
struct TTcpEnds {
    std::string LocalAddress;
    std::uint16_t LocalPort = 0;
    std::string RemoteAddress;
    std::uint16_t RemotePort = 0;
};

// The user id owning the socket at the connection's other end: the socket whose own end is
// RemoteAddress:RemotePort and whose peer is LocalAddress:LocalPort. Asked of the kernel's socket
// diagnostics (netlink), or read from /proc/net/tcp where those are not available. nullopt when
// the other end is not a socket of this machine, is gone, or is no longer owned by anyone (a
// closed socket waiting out its time, whose owner the kernel no longer tells): no owner known.
std::optional<uid_t> TcpPeerOwner(const TTcpEnds& ends);

// The same, from /proc/net/tcp only (what TcpPeerOwner falls back to; tests reach it directly).
std::optional<uid_t> TcpPeerOwnerFromProc(const TTcpEnds& ends);

} // namespace platform
