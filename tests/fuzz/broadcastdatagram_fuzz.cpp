// LAN announcement datagrams as anyone on the network may send them. Nothing may read outside the
// input, and an accepted announcement must hold only what the reader promises: a user id of 1 to
// 80 characters without control characters, and a host and port that split cleanly and build the
// same datagram again.
#include "network/broadcastdatagram.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string datagram(reinterpret_cast<const char*>(data), size);
    std::string host;
    std::uint16_t port = 0;
    if (SplitLanAddress(datagram, host, port) && (port == 0 || host.empty() || host.size() > 253))
        std::abort();
    for (const char* own : {"", "alice"}) {
        std::string name, address;
        const TDatagramVerdict verdict = ParseBroadcastDatagram(datagram, own, name, address);
        if (verdict != TDatagramVerdict::Announce) {
            if (!name.empty() || !address.empty())
                std::abort();
            continue;
        }
        if (name.empty() || name.size() > broadcastformat::kMaxUserId)
            std::abort();
        for (unsigned char c : name)
            if (c < 0x20 || c == 0x7f || c == '|')
                std::abort();
        // Only this user's own announcement is dropped: a name or address that merely holds his
        // id is another user's.
        if (*own != '\0' && name == own)
            std::abort();
        if (!SplitLanAddress(address, host, port))
            std::abort();
        std::string name2, address2;
        if (ParseBroadcastDatagram(BuildBroadcastDatagram(name, host, port), own, name2, address2) !=
                TDatagramVerdict::Announce ||
            name2 != name || address2 != host + "|" + std::to_string(port))
            std::abort();
    }
    return 0;
}
