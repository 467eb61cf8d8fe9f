/*
 * Helpers that keep no state: they split, escape, cut, trim and fold text. Most work on plain
 * bytes; cutting looks at UTF-8 lead bytes, while trimming and ASCII folding leave bytes above
 * 0x7F alone. Only the fold for the user's own text goes through Qt's Unicode tables.
 */
#include "common/base/textutils.h"

#include "common/base/displaytext.h"

#include <QString>

#include <cstdio>

std::string ByteSizeToText(std::uint32_t count) {
    // One way of writing sizes in every window: the 64-bit form's text.
    return FormatByteSize(count);
}

std::string Tail(const std::string& text, int from) {
    // Positions below 1 mean the start. Tail("abcdef", 3) gives "cdef", and position 7 gives an
    // empty text.
    if (from < 1)
        from = 1;
    if (static_cast<std::size_t>(from) > text.size())
        return {};
    return text.substr(static_cast<std::size_t>(from) - 1);
}

// "a;" and "a" split at ";" both give the item "a" and leave text empty, so a loop that stops at
// empty text does not see a trailing empty item.
void ParseItem(std::string& text, const std::string& separator, std::string& item) {
    auto pos = separator.empty() ? std::string::npos : text.find(separator);
    if (pos == std::string::npos) {
        item = text;
        text.clear();
        return;
    }
    item = text.substr(0, pos);
    text.erase(0, pos + separator.size());
}

std::string BuildError(int code, const std::string& message) {
    std::string escaped;
    escaped.reserve(message.size());
    for (char c : message) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return "<fault><faultcode>" + std::to_string(code) + "</faultcode><faultstring>" + escaped +
           "</faultstring></fault>";
}

std::string CutUtf8(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    // For the bytes 61 C3 A9 cut at 2, A9 is a continuation byte, so lead moves back to 1; C3
    // starts a two-byte character, 1 + 2 reaches past 2, and only the first byte is kept.
    const auto continuation = [&](std::size_t at) {
        return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    // A character has at most three continuation bytes: its lead byte is at most three back.
    std::size_t lead = maxBytes;
    while (lead > 0 && maxBytes - lead < 3 && continuation(lead))
        --lead;
    // If lead did not move, the first dropped byte is no continuation byte and the cut already
    // lies between characters.
    if (lead == maxBytes || continuation(lead))
        return text.substr(0, maxBytes);
    const auto byte = static_cast<unsigned char>(text[lead]);
    const std::size_t length = byte >= 0xF0 && byte <= 0xF7   ? 4
                               : byte >= 0xE0 && byte <= 0xEF ? 3
                               : byte >= 0xC0 && byte <= 0xDF ? 2
                                                              : 1;
    // Only a lead byte whose character reaches past the cut begins the character that does not
    // fit; anything else means the bytes there are not UTF-8.
    return text.substr(0, lead + length > maxBytes ? lead : maxBytes);
}

// The result points into the caller's buffer, which must outlive it. Without the unsigned casts,
// bytes above 0x7F would be negative where char is signed and be trimmed as blanks.
std::string_view TrimView(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

std::string TrimText(std::string_view text) {
    return std::string(TrimView(text));
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Bytes that are not valid UTF-8 become U+FFFD here, so different malformed texts can fold alike.
std::string UserTextLower(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}
