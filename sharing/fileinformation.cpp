#include "sharing/fileinformation.h"

#include <cstring>

namespace fileinformation {

namespace {

void WriteShortString(unsigned char* at, const std::string& cut) {
    at[0] = static_cast<unsigned char>(cut.size());
    std::memcpy(at + 1, cut.data(), cut.size());
}

std::string ReadShortString(const unsigned char* at) {
    // A length byte cannot exceed 255, so the text always lies inside its half of the block.
    return std::string(reinterpret_cast<const char*>(at + 1), at[0]);
}

} // namespace

std::string CutEscapedText(const std::string& text, std::size_t max) {
    std::string cut = CutUtf8(text, max);
    if (cut.size() == text.size())
        return cut;
    // An "&" with no ";" after it in what is left began an entity the cut split ("&am" of
    // "&amp;"): it goes whole. Entities are short, so only the last few bytes are looked at.
    const std::size_t amp = cut.rfind('&');
    if (amp != std::string::npos && cut.find(';', amp) == std::string::npos && cut.size() - amp < kMaxEntity)
        cut.resize(amp);
    return cut;
}

void Write(void* block, const std::string& recipient, const std::string& text) {
    auto* bytes = static_cast<unsigned char*>(block);
    WriteShortString(bytes + kRecipientOffset, CutUtf8(recipient, kMaxShortString));
    WriteShortString(bytes + kTextOffset, CutEscapedText(text, kMaxShortString));
}

void Read(const void* block, std::string& recipient, std::string& text) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    recipient = ReadShortString(bytes + kRecipientOffset);
    text = ReadShortString(bytes + kTextOffset);
}

} // namespace fileinformation
