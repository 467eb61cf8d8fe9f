/*
 * Gives the property readers their common ground: bounded reads from a regular file, conversion of
 * tag texts to UTF-8 and small number helpers. TReaderFile opens the file once and notes its size;
 * ReadExact is ReadAt plus a length check. Among the texts, IsValidUtf8 decides which way
 * Utf8OrLatin1 goes, and AppendUtf8 is the encoder beneath both the Latin-1 and the UTF-16
 * conversion. The text and number functions keep no state and answer bad input with a fallback, a
 * replacement character or an empty text.
 */
#include "sharing/props/readerio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

TReaderFile::TReaderFile(const std::string& path) {
    // Non-blocking, so that a named pipe or device shared under a media name cannot hold the
    // share thread; only regular files have content to read here.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0)
        throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        // st starts zeroed, so after a failed fstat the directory test is false and errno is
        // reported. The code is taken before close, which may change errno.
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd_);
        fd_ = -1;
        // The destructor does not run for an object whose constructor throws, so the descriptor
        // had to be closed above.
        throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(error));
    }
    // Pipes and devices get size 0, which makes ReadAt answer empty without touching the
    // descriptor.
    size_ = S_ISREG(st.st_mode) ? st.st_size : 0;
}

TReaderFile::~TReaderFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::string TReaderFile::ReadAt(std::int64_t offset, std::size_t count) const {
    std::string out;
    if (offset < 0 || offset >= size_ || count == 0)
        return out;
    // The offset is known to be below the size, so the difference is positive. Cutting count
    // before the resize bounds the allocation by the file: size 100, offset 90, count 50 gives 10
    // bytes.
    const auto left = static_cast<std::uint64_t>(size_ - offset);
    if (count > left)
        count = static_cast<std::size_t>(left);
    out.resize(count);
    std::size_t done = 0;
    while (done < count) {
        // pread leaves the file position alone, so reads do not depend on each other's order. It
        // may return less than asked, hence the loop.
        const ssize_t n = ::pread(fd_, out.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that the file became shorter after it was opened; like an error, it ends the
        // read with what has arrived.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // Drops the zero fill that no read has replaced.
    out.resize(done);
    return out;
}

std::string TReaderFile::ReadExact(std::int64_t offset, std::size_t count) const {
    std::string out = ReadAt(offset, count);
    if (out.size() != count)
        throw EReadError("Stream read error");
    return out;
}

namespace {

bool IsBlank(char c) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // blanks, and trimming would eat the ends of UTF-8 texts.
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

std::string TrimBlanks(std::string_view text) {
    std::size_t from = 0;
    std::size_t to = text.size();
    while (from < to && IsBlank(text[from]))
        ++from;
    while (to > from && IsBlank(text[to - 1]))
        --to;
    return std::string(text.substr(from, to - from));
}

std::string TrimRightBlanks(std::string_view text) {
    std::size_t to = text.size();
    while (to > 0 && IsBlank(text[to - 1]))
        --to;
    return std::string(text.substr(0, to));
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
    // Done first, so that the branches below see only values that can be encoded in one to four
    // bytes.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // For example U+00E9: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give 0xA9.
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes)
        AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

namespace {

bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int more = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // 0xC0 and 0xC1 are left out as lead bytes: they could only begin an overlong form of
            // an ASCII character.
            more = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and its followers need more + 1 bytes, so the reads below stay inside the
        // text.
        if (s.size() - i <= static_cast<std::size_t>(more))
            return false;
        for (int k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // Refuses overlong forms, surrogates and values beyond Unicode: E0 80 80 decodes to 0,
        // below 0x800, and ED A0 80 to 0xD800.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

} // namespace

std::string Utf8OrLatin1(std::string_view bytes) {
    return IsValidUtf8(bytes) ? std::string(bytes) : Latin1ToUtf8(bytes);
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // An empty text or a lone sign has no digits.
    if (i == text.size())
        return fallback;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return fallback;
        value = value * 10 + (text[i] - '0');
        // The limit is one above the maximum so that "-2147483648" passes; the same digits without
        // the minus are refused after the loop. Checking at each digit keeps the 64-bit value from
        // overflowing on long texts.
        if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
            return fallback;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        return fallback;
    return static_cast<std::int32_t>(value);
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::int32_t RoundHalfEven(double value) {
    if (std::isnan(value))
        return 0;
    // nearbyint follows the default rounding mode: to nearest, halves to even.
    const double r = std::nearbyint(value);
    // Clamped before the cast, because converting a double outside the target's range is
    // undefined; infinities end here too.
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

std::string GuidText(std::string_view b) {
    if (b.size() < 16)
        return {};
    // The text takes 38 characters and the closing zero. The first three fields are turned round:
    // bytes 33 22 11 00 print as 00112233.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", LE32(b, 0),
                  LE16(b, 4), LE16(b, 6), Byte(b, 8), Byte(b, 9), Byte(b, 10), Byte(b, 11), Byte(b, 12),
                  Byte(b, 13), Byte(b, 14), Byte(b, 15));
    return text;
}

std::string Utf16LEToUtf8(std::string_view bytes) {
    std::string out;
    // An odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t unit = LE16(bytes, i);
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const std::uint32_t low = LE16(bytes, i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For example D83D DE00: 0x10000 + (0x3D << 10) + 0x200 is 0x1F600. When the
                // second unit is no low surrogate it is not consumed and is read by itself in the
                // next round.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(out, unit);
    }
    return out;
}

std::size_t TiffTypeSize(std::uint32_t type) {
    switch (type) {
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
        return 4;
    // Types 5 and 10 are rationals, two 32-bit numbers each; 12 is a double.
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 1;
    }
}
