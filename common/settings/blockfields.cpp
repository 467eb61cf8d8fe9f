#include "common/settings/blockfields.h"

#include <algorithm>
#include <cstring>

namespace blockfields {

std::string ReadShortString(const unsigned char* block, std::size_t offset, std::size_t width) {
    const unsigned char* field = block + offset;
    const std::size_t length = std::min<std::size_t>(field[0], width);
    return std::string(reinterpret_cast<const char*>(field + 1), length);
}

void WriteShortString(unsigned char* block, std::size_t offset, std::size_t width, const std::string& text) {
    const std::string cut = CutUtf8(text, width);
    unsigned char* field = block + offset;
    // Characters first, then the length: a reader that races the write sees at most a mix of old
    // and new characters, never a length that reaches beyond what was written.
    std::memcpy(field + 1, cut.data(), cut.size());
    std::memset(field + 1 + cut.size(), 0, width - cut.size());
    field[0] = static_cast<unsigned char>(cut.size());
}

std::string ReadCharField(const unsigned char* block, std::size_t offset, std::size_t size) {
    const char* field = reinterpret_cast<const char*>(block + offset);
    return std::string(field, strnlen(field, size - 1));
}

void WriteCharField(unsigned char* block, std::size_t offset, std::size_t size, const std::string& text) {
    const std::string cut = CutUtf8(text, size - 1);
    unsigned char* field = block + offset;
    std::memcpy(field, cut.data(), cut.size());
    std::memset(field + cut.size(), 0, size - cut.size());
}

} // namespace blockfields
