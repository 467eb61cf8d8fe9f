#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A byte count as a short size text: "532 bytes", "1.50 KB", "12.3 MB", "120 GB" (three
// significant digits, cut rather than rounded).
std::string ByteSizeToText(std::uint32_t count);

// The text from the 1-based position "from" to its end.
std::string Tail(const std::string& text, int from);

// Splits the first item off text at the first separator: item gets the part before it and text
// keeps what follows. Without the separator (or with an empty one) item gets all of text and text
// becomes empty, so loops over ParseItem always end.
void ParseItem(std::string& text, const std::string& separator, std::string& item);

// The peer protocol's fault text; the message is escaped as XML text.
std::string BuildError(int code, const std::string& message);

// The longest prefix of text of at most maxBytes bytes that does not split a UTF-8 character.
// Where the bytes at the cut are not UTF-8 (continuation bytes with no lead byte of a character
// that reaches the cut), there is no character to keep whole and the text is cut at maxBytes.
std::string CutUtf8(const std::string& text, std::size_t maxBytes);

// The text without the spaces and control characters (the bytes up to ' ') at either end: the one
// trimming of texts read from lines, files, settings and peers. A parser whose format names its
// own blanks (HTTP's SP and HTAB) keeps them beside its grammar.
std::string_view TrimView(std::string_view text);
std::string TrimText(std::string_view text);

// ASCII letters lowered, every other byte as it stands: the fold of names that the protocol, peers,
// files and settings compare. Lowering UTF-8 byte by byte through the C locale would split or
// change the bytes of a character, so no byte above 0x7F is touched.
std::string AsciiLower(std::string_view text);

// The user's own text (a name he filters or sorts by) lowered as Unicode says, whatever its
// script: "Ärger" and "ärger" fold alike. Only for comparing; never for what a peer compares.
std::string UserTextLower(std::string_view text);

// The value of a hexadecimal digit of either case, or -1 for any other character.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
