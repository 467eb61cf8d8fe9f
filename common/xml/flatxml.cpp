#include "common/xml/flatxml.h"

#include <cstddef>
#include <cstdint>

namespace {

// "<name>" at pos (closing: "</name>"); pos moves past it.
bool Tag(std::string_view text, std::size_t& pos, std::string_view name, bool closing) {
    const std::size_t open = closing ? 2 : 1;
    if (text.size() - pos < name.size() + open + 1 || text[pos] != '<' || (closing && text[pos + 1] != '/') ||
        text.compare(pos + open, name.size(), name) != 0 || text[pos + open + name.size()] != '>')
        return false;
    pos += name.size() + open + 1;
    return true;
}

// One UTF-8 sequence of an XML character (U+0080 to U+D7FF, U+E000 to U+FFFD, U+10000 to
// U+10FFFF) at pos, not overlong; its length, or 0.
std::size_t Utf8CharLength(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - pos < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF)
        return 0;
    return length;
}

// The text of one field up to its "<", entities decoded and line ends made CR LF (as the XML
// parser makes them LF and the record reader CR LF); false for anything outside the flat form.
bool Value(std::string_view text, std::size_t& pos, std::string& out) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool blank = true;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != '<') {
        const char c = text[pos];
        const auto u = static_cast<unsigned char>(c);
        if (c == '&') {
            bool known = false;
            for (const auto& [entity, ch] : kEntities) {
                if (text.compare(pos, entity.size(), entity) == 0) {
                    out += ch;
                    pos += entity.size();
                    known = true;
                    break;
                }
            }
            if (!known)
                return false;
            blank = false;
        } else if (c == '\r' || c == '\n') {
            out += "\r\n";
            pos += c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
        } else if (c == '\t' || c == ' ') {
            out += c;
            ++pos;
        } else if (u < 0x20 || c == '>') {
            // A control character is no XML; a ">" could close "]]>"; XmlEscape writes neither.
            return false;
        } else if (u < 0x80) {
            out += c;
            ++pos;
            blank = false;
        } else {
            const std::size_t length = Utf8CharLength(text, pos);
            if (length == 0)
                return false;
            out.append(text, pos, length);
            pos += length;
            blank = false;
        }
    }
    // A value of blanks only is dropped by the DOM reader: left to it.
    return !(blank && pos > start);
}

} // namespace

std::optional<std::vector<std::string>> ReadFlatXml(std::string_view text, std::string_view root,
                                                    std::initializer_list<std::string_view> fields) {
    std::size_t pos = 0;
    if (!Tag(text, pos, root, false))
        return std::nullopt;
    std::vector<std::string> values;
    values.reserve(fields.size());
    for (const std::string_view name : fields) {
        std::string value;
        if (!Tag(text, pos, name, false) || !Value(text, pos, value) || !Tag(text, pos, name, true))
            return std::nullopt;
        values.push_back(std::move(value));
    }
    if (!Tag(text, pos, root, true) || pos != text.size())
        return std::nullopt;
    return values;
}
