#pragma once

#include "common/base/textutils.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

// Field access for the named blocks that several processes map at once (transport settings, lock
// box, user settings). Their layouts are binary formats: fixed offsets, little-endian integers,
// IEEE doubles, and texts of two kinds:
//   short string [n]: one length byte and n bytes of characters (n + 1 bytes in all);
//   char[n]: n bytes holding a zero-terminated text of at most n - 1 characters.
// Readers never trust what another process left in a block: a length byte beyond its field is
// clamped to the field. Writers cut a text on a UTF-8 character boundary and zero the rest of the
// field. Integers and doubles are read and written as whole aligned words (atomically), so a
// reader in another thread or process never sees half of a value.
namespace blockfields {

static_assert(std::endian::native == std::endian::little, "the shared blocks are little-endian");

// Writers cut with the one cut of common/base/textutils.h.
using ::CutUtf8;

std::string ReadShortString(const unsigned char* block, std::size_t offset, std::size_t width);
void WriteShortString(unsigned char* block, std::size_t offset, std::size_t width, const std::string& text);

std::string ReadCharField(const unsigned char* block, std::size_t offset, std::size_t size);
void WriteCharField(unsigned char* block, std::size_t offset, std::size_t size, const std::string& text);

// The word at block + offset; offset must keep the word aligned (the blocks are page-aligned).
template <class T> std::atomic_ref<T> Word(unsigned char* block, std::size_t offset) {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

inline std::int32_t ReadInt32(unsigned char* block, std::size_t offset) {
    return Word<std::int32_t>(block, offset).load(std::memory_order_acquire);
}
inline void WriteInt32(unsigned char* block, std::size_t offset, std::int32_t value) {
    Word<std::int32_t>(block, offset).store(value, std::memory_order_release);
}
inline double ReadDouble(unsigned char* block, std::size_t offset) {
    return Word<double>(block, offset).load(std::memory_order_acquire);
}
inline void WriteDouble(unsigned char* block, std::size_t offset, double value) {
    Word<double>(block, offset).store(value, std::memory_order_release);
}
inline std::uint8_t ReadByte(unsigned char* block, std::size_t offset) {
    return Word<std::uint8_t>(block, offset).load(std::memory_order_acquire);
}
inline void WriteByte(unsigned char* block, std::size_t offset, std::uint8_t value) {
    Word<std::uint8_t>(block, offset).store(value, std::memory_order_release);
}

} // namespace blockfields
