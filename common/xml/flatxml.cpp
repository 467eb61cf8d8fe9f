#include "common/xml/flatxml.h"

#include "common/xml/xmlutils.h"

#include <array>
#include <cstdint>
#include <utility>

namespace flatxml {

namespace {

// What each ASCII byte is to a value.
enum class TByte : std::uint8_t {
    Text,    // taken as it is
    Blank,   // space and TAB: taken as they are, but a value of them alone is dropped by the DOM
    LineEnd, // CR and LF: every line end is read as CR LF
    Entity,  // "&"
    End,     // "<": the value ends
    Refused, // control characters are no XML; a ">" could close "]]>" and XmlEscape never writes it
};

constexpr std::array<TByte, 128> kBytes = [] {
    std::array<TByte, 128> bytes{};
    for (std::size_t c = 0; c < bytes.size(); ++c)
        bytes[c] = c < 0x20 ? TByte::Refused : TByte::Text;
    bytes[' '] = bytes['\t'] = TByte::Blank;
    bytes['\r'] = bytes['\n'] = TByte::LineEnd;
    bytes['&'] = TByte::Entity;
    bytes['<'] = TByte::End;
    bytes['>'] = TByte::Refused;
    return bytes;
}();

// A cipher text or a long line is one run of bytes taken as they are: it is checked a block at a
// time, in a loop without branches that the compiler turns into vector instructions.
constexpr std::size_t kBlock = 32;

// True when each byte of the block is TByte::Text or a space (none is a control character, "&",
// "<", ">" or part of a multi-byte character); blank stays true only while all were spaces.
inline bool AllText(const char* block, bool& blank) {
    unsigned char refused = 0;
    unsigned char spaces = 1;
    for (std::size_t i = 0; i < kBlock; ++i) {
        // Signed: a byte of a multi-byte character is below zero, so below 0x20 too.
        const auto c = static_cast<signed char>(block[i]);
        refused |= static_cast<unsigned char>((c < 0x20) | (c == '&') | (c == '<') | (c == '>'));
        spaces &= static_cast<unsigned char>(c == ' ');
    }
    if (refused != 0)
        return false;
    blank = blank && spaces != 0;
    return true;
}

} // namespace

bool ReadTag(std::string_view text, std::size_t& pos, std::string_view name, bool closing) {
    const std::size_t open = closing ? 2 : 1;
    if (text.size() - pos < name.size() + open + 1 || text[pos] != '<' || (closing && text[pos + 1] != '/') ||
        text.compare(pos + open, name.size(), name) != 0 || text[pos + open + name.size()] != '>')
        return false;
    pos += name.size() + open + 1;
    return true;
}

bool ReadValue(std::string_view text, std::size_t& pos, std::string& out) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    const std::size_t start = pos;
    bool blank = true;
    // Bytes taken as they are go out in runs: a cipher text is one run of many kilobytes.
    std::size_t run = pos;
    while (pos < text.size()) {
        if (text.size() - pos >= kBlock && AllText(text.data() + pos, blank)) {
            pos += kBlock;
            continue;
        }
        const auto u = static_cast<unsigned char>(text[pos]);
        if (u >= 0x80) {
            const std::size_t length =
                XmlCharLength(reinterpret_cast<const unsigned char*>(text.data() + pos), text.size() - pos);
            if (length == 0)
                return false;
            pos += length;
            blank = false;
            continue;
        }
        const TByte kind = kBytes[u];
        if (kind == TByte::Text) {
            ++pos;
            blank = false;
            continue;
        }
        if (kind == TByte::Blank) {
            ++pos;
            continue;
        }
        if (kind == TByte::Refused)
            return false;
        out.append(text, run, pos - run);
        if (kind == TByte::End)
            break;
        if (kind == TByte::LineEnd) {
            out += "\r\n";
            pos += u == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
        } else {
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
        }
        run = pos;
    }
    if (pos == text.size())
        out.append(text, run, pos - run);
    // A value of blanks only is dropped by the DOM reader: left to it.
    return !(blank && pos > start) && pos - start <= kMaxValue;
}

bool ReadField(std::string_view text, std::size_t& pos, std::string_view name, std::string& out) {
    return ReadTag(text, pos, name, false) && ReadValue(text, pos, out) && ReadTag(text, pos, name, true);
}

bool OnlyBlanksFrom(std::string_view text, std::size_t pos) {
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

} // namespace flatxml

std::optional<std::vector<std::string>> ReadFlatXml(std::string_view text, std::string_view root,
                                                    std::initializer_list<std::string_view> fields) {
    using namespace flatxml;
    std::size_t pos = 0;
    if (!ReadTag(text, pos, root, false))
        return std::nullopt;
    std::vector<std::string> values;
    values.reserve(fields.size());
    for (const std::string_view name : fields) {
        std::string value;
        if (!ReadField(text, pos, name, value))
            return std::nullopt;
        values.push_back(std::move(value));
    }
    if (!ReadTag(text, pos, root, true) || pos != text.size())
        return std::nullopt;
    return values;
}
