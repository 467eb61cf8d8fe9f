#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The LAN announcement datagram: "QVBC-->" followed by the binary text form (EncodeData) of
// user id + "|" + address + "|" + decimal port. It arrives from anyone on the network, so the
// reader checks everything before a field is used.
namespace broadcastformat {
inline constexpr char kPrefix[] = "QVBC-->";
inline constexpr std::size_t kPrefixLength = 7;
// The largest datagram read; anything longer is dropped unread.
inline constexpr std::size_t kMaxDatagram = 1024;
// Limits of the decoded fields: the user id as the ipinfo table declares it, the host as DNS does.
inline constexpr std::size_t kMaxUserId = 80;
inline constexpr std::size_t kMaxHost = 253;
} // namespace broadcastformat

// What a sender announces.
struct TBroadcastAnnouncement {
    std::string UserId;
    std::string Host;
    std::int32_t Port = 0;
};

// The datagram that announces the user at host and port.
std::string BuildBroadcastDatagram(const std::string& userId, const std::string& host, std::int32_t port);

// What the local user announces, from the transport settings: his user id, local address and
// external port; when the local address is "127.0.0.1", the proxy address and port instead,
// provided that address is neither empty nor "127.0.0.1". False when there is nothing to send.
bool LocalAnnouncement(TBroadcastAnnouncement& announcement);

enum class TDatagramVerdict {
    Announce, // a well-formed announcement of another user: Name and Address are set
    Ignored,  // not ours (no prefix) or sent by the local user: dropped without a word
    Malformed // ours but not well formed: the caller logs it
};

// Reads one datagram. A name equal to ownUserId (when not empty) makes the datagram the local
// user's own. name is the text before the first "|"; address the rest, "host|port",
// where host is an IPv4 address or a host name and port a decimal number 1..65535.
TDatagramVerdict ParseBroadcastDatagram(const std::string& datagram, const std::string& ownUserId,
                                        std::string& name, std::string& address);

// Splits a stored or announced "host|port". False when host is not an IPv4 address or host name of
// at most 253 characters, or port is not a decimal number 1..65535.
bool SplitLanAddress(const std::string& address, std::string& host, std::uint16_t& port);
