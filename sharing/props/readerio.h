#pragma once

#include "platform/exception.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Raised when a reader cannot open its file, and when a read that must succeed comes up short.
class EFOpenError : public Exception {
  public:
    using Exception::Exception;
};
class EReadError : public Exception {
  public:
    using Exception::Exception;
};

// A file opened read-only for one of the property readers. Every read names its offset and how
// many bytes it wants and answers how many it got, so no length taken from the file can make a
// read run past what was allocated for it.
class TReaderFile {
  public:
    // Raises EFOpenError when the file cannot be opened.
    explicit TReaderFile(const std::string& path);
    ~TReaderFile();
    TReaderFile(const TReaderFile&) = delete;
    TReaderFile& operator=(const TReaderFile&) = delete;

    std::int64_t Size() const { return size_; }
    // Up to count bytes from offset (fewer at the end of the file; none for a negative offset).
    std::string ReadAt(std::int64_t offset, std::size_t count) const;
    // Exactly count bytes from offset, else EReadError.
    std::string ReadExact(std::int64_t offset, std::size_t count) const;

  private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

// Numbers of fixed width from a byte text; the caller checks that at + width <= size.
inline std::uint32_t Byte(std::string_view b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]);
}
inline std::uint32_t BE16(std::string_view b, std::size_t at) {
    return Byte(b, at) << 8 | Byte(b, at + 1);
}
inline std::uint32_t LE16(std::string_view b, std::size_t at) {
    return Byte(b, at + 1) << 8 | Byte(b, at);
}
inline std::uint32_t BE32(std::string_view b, std::size_t at) {
    return BE16(b, at) << 16 | BE16(b, at + 2);
}
inline std::uint32_t LE32(std::string_view b, std::size_t at) {
    return LE16(b, at + 2) << 16 | LE16(b, at);
}
// True when at + width lies inside the text (no overflow for any at).
inline bool Fits(std::string_view b, std::size_t at, std::size_t width) {
    return at <= b.size() && width <= b.size() - at;
}

// Texts of tags and headers.
// Removes characters up to and including the blank (blanks, control characters, zero fill) at
// both ends, or at the right end only.
std::string TrimBlanks(std::string_view text);
std::string TrimRightBlanks(std::string_view text);
// Each byte is one Latin-1 character.
std::string Latin1ToUtf8(std::string_view bytes);
// Bytes kept as they are when they are valid UTF-8, else read as Latin-1.
std::string Utf8OrLatin1(std::string_view bytes);
// One character as UTF-8; a surrogate or a value beyond U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, std::uint32_t codePoint);
// A decimal integer text (an optional sign, then digits, nothing else); the default otherwise.
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback);
std::string LowerAscii(std::string_view text);
// Rounding to the nearest integer, halves to the even neighbour, clamped to the 32-bit range
// (NaN gives 0).
std::int32_t RoundHalfEven(double value);
// UTF-16LE bytes as UTF-8, up to the first zero character; surrogate pairs are joined and a lone
// surrogate becomes U+FFFD.
std::string Utf16LEToUtf8(std::string_view bytes);
// The byte size of one value of a TIFF/EXIF field type (1 for an unknown type).
std::size_t TiffTypeSize(std::uint32_t type);
// A 16-byte identifier as files store it (three little-endian fields, then eight bytes) in its
// braced upper-case text form; empty when fewer than 16 bytes are given.
std::string GuidText(std::string_view bytes);
