// The block "FileInformation" as another process may have left it: whatever its bytes, both
// texts are read inside their halves, and what is written comes back cut on a character boundary.
#include "sharing/fileinformation.h"
#include "sharing/sharerun.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    unsigned char block[fileinformation::kBlockSize] = {};
    std::memcpy(block, data, size < sizeof block ? size : sizeof block);
    std::string recipient, text;
    fileinformation::Read(block, recipient, text);
    if (recipient.size() > fileinformation::kMaxShortString || text.size() > fileinformation::kMaxShortString)
        __builtin_trap();

    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t half = size / 2;
    const std::string first = input.substr(0, half), second = input.substr(half);
    fileinformation::Write(block, first, second);
    fileinformation::Read(block, recipient, text);
    if (recipient != fileinformation::CutUtf8(first, 255) || text != fileinformation::CutUtf8(second, 255))
        __builtin_trap();
    if (second.size() > 255 && (static_cast<unsigned char>(second[text.size()]) & 0xC0) == 0x80)
        __builtin_trap();
    BuildAnnouncementText(static_cast<std::int32_t>(size), input);
    return 0;
}
