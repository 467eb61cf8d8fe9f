#include "common/xml/flatxml.h"

#include "common/xml/xmlutils.h"

#include <cstddef>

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
            const std::size_t length =
                XmlCharLength(reinterpret_cast<const unsigned char*>(text.data() + pos), text.size() - pos);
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
