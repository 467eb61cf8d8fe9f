/*
 * Writes and reads the text of a LAN announcement and chooses what the local user announces.
 * Reading goes from cheap to strict: prefix, size, decoding, the local user's own name, then the
 * characters and ranges of each field. SplitLanAddress is also usable alone, for an address
 * already taken out of a datagram.
 */
#include "network/broadcastdatagram.h"

#include "common/base/binarytext.h"
#include "common/settings/transportsettings.h"

#include <cctype>

using namespace broadcastformat;

namespace {

bool IsHostName(const std::string& host) {
    if (host.empty() || host.size() > kMaxHost || host.front() == '-' || host.front() == '.')
        return false;
    // unsigned char matters: isalnum is undefined for the negative values a plain char can hold.
    for (unsigned char c : host)
        if (!std::isalnum(c) && c != '-' && c != '.')
            return false;
    return true;
}

// Accepts 1 to kMaxUserId bytes without control characters; bytes from 0x80 up pass, so names in
// UTF-8 are possible.
bool IsUserId(const std::string& name) {
    if (name.empty() || name.size() > kMaxUserId)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

} // namespace

std::string BuildBroadcastDatagram(const std::string& userId, const std::string& host, std::int32_t port) {
    return kPrefix + EncodeData(userId + "|" + host + "|" + std::to_string(port));
}

// The fields are filled before the decision, so after false they still hold the loopback address
// and must not be sent.
bool LocalAnnouncement(TBroadcastAnnouncement& announcement) {
    announcement.UserId = TTransportSettings::GetUserId();
    announcement.Host = TTransportSettings::GetLocalIp();
    announcement.Port = TTransportSettings::GetExternalPort();
    if (announcement.Host != "127.0.0.1")
        return true;
    const std::string proxy = TTransportSettings::GetProxyAddress();
    if (proxy.empty() || proxy == "127.0.0.1")
        return false;
    announcement.Host = proxy;
    announcement.Port = TTransportSettings::GetProxyPort();
    return true;
}

bool SplitLanAddress(const std::string& address, std::string& host, std::uint16_t& port) {
    const auto bar = address.find('|');
    if (bar == std::string::npos)
        return false;
    host = address.substr(0, bar);
    const std::string digits = address.substr(bar + 1);
    // Five digits at most keep the sum below 100000, so it cannot overflow; "70000" gets this far
    // and fails the range test, while "00080" gives 80.
    if (digits.empty() || digits.size() > 5)
        return false;
    unsigned value = 0;
    for (unsigned char c : digits) {
        if (!std::isdigit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    // An IPv4 address is a host name as far as the characters go; checked by character, never
    // through a C string, so a zero byte cannot hide the rest of the text.
    if (!IsHostName(host))
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

TDatagramVerdict ParseBroadcastDatagram(const std::string& datagram, const std::string& ownUserId,
                                        std::string& name, std::string& address) {
    // Cleared first, so any verdict but Announce leaves both empty.
    name.clear();
    address.clear();
    if (datagram.compare(0, kPrefixLength, kPrefix) != 0)
        return TDatagramVerdict::Ignored;
    // Tested after the prefix, so that long foreign traffic is Ignored and not reported as
    // Malformed.
    if (datagram.size() > kMaxDatagram)
        return TDatagramVerdict::Malformed;
    std::string text;
    try {
        text = DecodeData(datagram.substr(kPrefixLength));
    } catch (const Exception&) {
        return TDatagramVerdict::Malformed;
    }
    // The first bar ends the name: "bob|pc7|8080" gives "bob" and "pc7|8080", which
    // SplitLanAddress divides again.
    const auto bar = text.find('|');
    if (bar == std::string::npos)
        return TDatagramVerdict::Malformed;
    std::string n = text.substr(0, bar);
    // Only this user's own announcement: "alice2", or an address holding "alice", is another's.
    if (!ownUserId.empty() && n == ownUserId)
        return TDatagramVerdict::Ignored;
    std::string a = text.substr(bar + 1);
    std::string host;
    std::uint16_t port = 0;
    if (!IsUserId(n) || !SplitLanAddress(a, host, port))
        return TDatagramVerdict::Malformed;
    name = std::move(n);
    address = std::move(a);
    return TDatagramVerdict::Announce;
}
