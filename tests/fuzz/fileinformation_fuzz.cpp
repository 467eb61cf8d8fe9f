// The block "FileInformation" as another process may have left it: whatever its bytes, both
// texts are read inside their halves, and what is written comes back cut as the writer cuts it
// (the announcement also never inside an entity), on a character boundary where the text is UTF-8
// (a text that is not has no boundaries to keep, and is cut at the limit).
#include "sharing/fileinformation.h"

#include "sharing/sharerun.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Whether text is well-formed UTF-8 (lead bytes with their continuation bytes, nothing over
// U+10FFFF, no surrogates or overlong forms).
bool IsUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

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
    if (recipient != fileinformation::CutUtf8(first, 255) ||
        text != fileinformation::CutEscapedText(second, 255))
        __builtin_trap();
    // What is cut is never emptied for want of a boundary: at most the start of a character (three
    // bytes) and then the start of an entity (under kMaxEntity bytes) are left out.
    if (second.size() > 255 && text.size() < 255 - 3 - (fileinformation::kMaxEntity - 1))
        __builtin_trap();
    if (second.size() > 255 && IsUtf8(second) &&
        (static_cast<unsigned char>(second[text.size()]) & 0xC0) == 0x80)
        __builtin_trap();
    BuildAnnouncementText(static_cast<std::int32_t>(size), input);
    return 0;
}
