// The contact status reply of the discovery service, as the presence poller reads it: any text
// splits into ids and data lines, and every data line reads into its fields without failing.
#include "chat/updateuser.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> ids;
    std::vector<std::string> lines;
    contactstatus::SplitReply(text, ids, lines);
    for (const std::string& line : lines) {
        const contactstatus::TFriendData friendData = contactstatus::ReadLine(line);
        // No field is longer than the line it came from.
        if (friendData.Status.size() > line.size() || friendData.Profile.size() > line.size())
            __builtin_trap();
    }
    contactstatus::ReadLine(text);
    return 0;
}
