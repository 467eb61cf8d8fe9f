#include "common/xml/flatxml.h"

#include "common/base/cpufeatures.h"
#include "common/xml/xmlutils.h"

#include <array>
#include <cstdint>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define QV_FLATXML_VECTORS 1
#include <immintrin.h>
#endif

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
// "<", ">", the byte stop or part of a multi-byte character); blank stays true only while all were
// spaces.
inline bool AllText(const char* block, bool& blank, char stop = '<') {
    unsigned char refused = 0;
    unsigned char spaces = 1;
    for (std::size_t i = 0; i < kBlock; ++i) {
        // Signed: a byte of a multi-byte character is below zero, so below 0x20 too.
        const auto c = static_cast<signed char>(block[i]);
        refused |=
            static_cast<unsigned char>((c < 0x20) | (c == '&') | (c == '<') | (c == '>') | (c == stop));
        spaces &= static_cast<unsigned char>(c == ' ');
    }
    if (refused != 0)
        return false;
    blank = blank && spaces != 0;
    return true;
}

#ifdef QV_FLATXML_VECTORS
// AllText over groups of 64 bytes in the 512-bit registers, built for them by a target attribute and
// entered only where the processor has them: how many bytes from p (whole groups, while 64 are left
// of n) pass, up to the first group that does not.
__attribute__((target("avx512f,avx512bw"))) std::size_t TextRunVector(const char* p, std::size_t n,
                                                                      bool& blank, char stop) {
    const __m512i control = _mm512_set1_epi8(0x20);
    const __m512i amp = _mm512_set1_epi8('&'), lt = _mm512_set1_epi8('<'), gt = _mm512_set1_epi8('>');
    const __m512i stopped = _mm512_set1_epi8(stop), space = _mm512_set1_epi8(' ');
    std::size_t done = 0;
    bool spaces = blank;
    for (; n - done >= 64; done += 64) {
        const __m512i v = _mm512_loadu_si512(p + done);
        // Signed: a byte of a multi-byte character is below zero, so below 0x20 too.
        const __mmask64 refused = _mm512_cmplt_epi8_mask(v, control) | _mm512_cmpeq_epi8_mask(v, amp) |
                                  _mm512_cmpeq_epi8_mask(v, lt) | _mm512_cmpeq_epi8_mask(v, gt) |
                                  _mm512_cmpeq_epi8_mask(v, stopped);
        if (refused != 0)
            break;
        spaces = spaces && _mm512_cmpneq_epi8_mask(v, space) == 0;
    }
    blank = spaces;
    return done;
}

// All bits set in the lanes of v that hold a byte AllText refuses.
__attribute__((target("avx2"), always_inline)) inline __m256i RefusedAvx2(__m256i v, __m256i stopped) {
    // Signed: a byte of a multi-byte character is below zero, so below 0x20 too.
    const __m256i control = _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v);
    const __m256i amp = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('&'));
    const __m256i lt = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('<'));
    const __m256i gt = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('>'));
    return _mm256_or_si256(_mm256_or_si256(control, amp),
                           _mm256_or_si256(_mm256_or_si256(lt, gt), _mm256_cmpeq_epi8(v, stopped)));
}

// The same in the 256-bit registers: 64 bytes a step while they pass, then 32 at a time. Whole
// groups of 32 only, up to the first that does not pass.
__attribute__((target("avx2"))) std::size_t TextRunAvx2(const char* p, std::size_t n, bool& blank,
                                                        char stop) {
    const __m256i stopped = _mm256_set1_epi8(stop), space = _mm256_set1_epi8(' ');
    std::size_t done = 0;
    // Bytes that are not spaces, or-ed over every group passed.
    __m256i other = _mm256_setzero_si256();
    for (; n - done >= 64; done += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + done));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + done + 32));
        const __m256i bad = _mm256_or_si256(RefusedAvx2(a, stopped), RefusedAvx2(b, stopped));
        if (!_mm256_testz_si256(bad, bad))
            break;
        other =
            _mm256_or_si256(other, _mm256_or_si256(_mm256_xor_si256(a, space), _mm256_xor_si256(b, space)));
    }
    if (n - done >= 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + done));
        const __m256i bad = RefusedAvx2(a, stopped);
        if (_mm256_testz_si256(bad, bad)) {
            other = _mm256_or_si256(other, _mm256_xor_si256(a, space));
            done += 32;
        }
    }
    blank = blank && _mm256_testz_si256(other, other);
    return done;
}
#endif

// The run of bytes at p that AllText would pass block after block, taken 64 bytes at a time where
// the processor has the 512-bit registers, 32 or 64 where it has the 256-bit ones (a cipher text or
// a file block's text is one run of hundreds of kilobytes); 0 elsewhere, and the blocks go through
// AllText.
std::size_t TextRun(const char* p, std::size_t n, bool& blank, char stop = '<') {
#ifdef QV_FLATXML_VECTORS
    if (n >= 64 && CpuHasAvx512Vbmi())
        return TextRunVector(p, n, blank, stop);
    if (n >= 32 && CpuHasAvx2())
        return TextRunAvx2(p, n, blank, stop);
#else
    static_cast<void>(p), static_cast<void>(n), static_cast<void>(blank), static_cast<void>(stop);
#endif
    return 0;
}

constexpr std::pair<std::string_view, char> kEntities[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};

// One of the five entities at pos, its character appended to out; false for anything else.
bool ReadEntity(std::string_view text, std::size_t& pos, std::string& out) {
    for (const auto& [entity, ch] : kEntities) {
        if (text.compare(pos, entity.size(), entity) == 0) {
            out += ch;
            pos += entity.size();
            return true;
        }
    }
    return false;
}

// The text of one element, each line end written as lineEnd. Without out, only text that needs no
// decoding (no entity, no line end) is read: false for anything else.
bool ReadText(std::string_view text, std::size_t& pos, std::string* out, std::string_view lineEnd) {
    const std::size_t start = pos;
    bool blank = true;
    // Bytes taken as they are go out in runs: a cipher text is one run of many kilobytes.
    std::size_t run = pos;
    // Whether the block paths are worth a try at pos. A block they refused holds a byte they stop
    // at; the bytes up to it go one by one, and the blocks are tried again past it (an escaped
    // document has an entity every few bytes, and each try costs a whole block).
    bool blocks = true;
    while (pos < text.size()) {
        if (blocks) {
            if (const std::size_t passed = TextRun(text.data() + pos, text.size() - pos, blank);
                passed != 0) {
                pos += passed;
                continue;
            }
            if (text.size() - pos >= kBlock && AllText(text.data() + pos, blank)) {
                pos += kBlock;
                continue;
            }
            blocks = false;
        }
        const auto u = static_cast<unsigned char>(text[pos]);
        if (u >= 0x80) {
            const std::size_t length =
                XmlCharLength(reinterpret_cast<const unsigned char*>(text.data() + pos), text.size() - pos);
            if (length == 0)
                return false;
            pos += length;
            blank = false;
            blocks = true;
            continue;
        }
        const TByte kind = kBytes[u];
        if (kind == TByte::Text) {
            ++pos;
            blank = false;
            continue;
        }
        if (kind == TByte::Blank) {
            blocks = blocks || u == '\t';
            ++pos;
            continue;
        }
        if (kind == TByte::Refused || (out == nullptr && kind != TByte::End))
            return false;
        if (out != nullptr)
            out->append(text, run, pos - run);
        if (kind == TByte::End)
            break;
        if (kind == TByte::LineEnd) {
            *out += lineEnd;
            pos += u == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
        } else {
            if (!ReadEntity(text, pos, *out))
                return false;
            blank = false;
        }
        blocks = true;
        run = pos;
    }
    if (pos == text.size() && out != nullptr)
        out->append(text, run, pos - run);
    // A value of blanks only is dropped by the DOM reader: left to it.
    return !(blank && pos > start) && pos - start <= kMaxValue;
}

bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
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
    return ReadText(text, pos, &out, "\r\n");
}

bool ReadContent(std::string_view text, std::size_t& pos, std::string& out) {
    return ReadText(text, pos, &out, "\n");
}

bool ReadField(std::string_view text, std::size_t& pos, std::string_view name, std::string& out) {
    return ReadTag(text, pos, name, false) && ReadValue(text, pos, out) && ReadTag(text, pos, name, true);
}

bool ReadPlainField(std::string_view text, std::size_t& pos, std::string_view name, std::string_view& value) {
    if (!ReadTag(text, pos, name, false))
        return false;
    const std::size_t start = pos;
    if (!ReadText(text, pos, nullptr, "\r\n"))
        return false;
    value = text.substr(start, pos - start);
    return ReadTag(text, pos, name, true);
}

bool OnlyBlanksFrom(std::string_view text, std::size_t pos) {
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

bool ReadStartTag(std::string_view text, std::size_t& pos, std::string_view& name, bool& empty) {
    if (pos >= text.size() || text[pos] != '<' || pos + 1 >= text.size() || !IsNameStart(text[pos + 1]))
        return false;
    std::size_t end = pos + 2;
    while (end < text.size() && IsNameChar(text[end]))
        ++end;
    // Names starting with "xml" in any case are reserved to XML: left to the DOM.
    const std::string_view read = text.substr(pos + 1, end - pos - 1);
    if (read.size() > kMaxName || end >= text.size() ||
        (read.size() >= 3 && (read[0] | 0x20) == 'x' && (read[1] | 0x20) == 'm' && (read[2] | 0x20) == 'l'))
        return false;
    if (text[end] == '>') {
        empty = false;
    } else if (text.compare(end, 2, "/>") == 0) {
        empty = true;
    } else {
        return false;
    }
    name = read;
    pos = end + (empty ? 2 : 1);
    return true;
}

namespace {

// name="value" as ReadAttribute reads it; without out, only a value that needs no decoding (no
// entity).
bool ReadAttributeText(std::string_view text, std::size_t& pos, std::string_view name, std::string* out) {
    if (text.size() - pos < name.size() + 3 || text[pos] != ' ' ||
        text.compare(pos + 1, name.size(), name) != 0 || text.compare(pos + 1 + name.size(), 2, "=\"") != 0)
        return false;
    pos += name.size() + 3;
    const std::size_t start = pos;
    bool blank = true; // not looked at: the DOM keeps an attribute of blanks
    std::size_t run = pos;
    bool blocks = true; // as in ReadText
    while (pos < text.size()) {
        if (blocks) {
            if (const std::size_t passed = TextRun(text.data() + pos, text.size() - pos, blank, '"');
                passed != 0) {
                pos += passed;
                continue;
            }
            if (text.size() - pos >= kBlock && AllText(text.data() + pos, blank, '"')) {
                pos += kBlock;
                continue;
            }
            blocks = false;
        }
        const auto u = static_cast<unsigned char>(text[pos]);
        if (u >= 0x80) {
            const std::size_t length =
                XmlCharLength(reinterpret_cast<const unsigned char*>(text.data() + pos), text.size() - pos);
            if (length == 0)
                return false;
            pos += length;
            blocks = true;
            continue;
        }
        if (u == '"') {
            if (out != nullptr)
                out->append(text, run, pos - run);
            ++pos;
            return pos - 1 - start <= kMaxValue;
        }
        // Blanks other than the space would be normalised to spaces; "<" is no XML there.
        if (u != ' ' && kBytes[u] != TByte::Text && kBytes[u] != TByte::Entity)
            return false;
        if (u == '&') {
            if (out == nullptr)
                return false;
            out->append(text, run, pos - run);
            if (!ReadEntity(text, pos, *out))
                return false;
            run = pos;
            blocks = true;
            continue;
        }
        ++pos;
    }
    return false; // no closing quote
}

} // namespace

bool ReadAttribute(std::string_view text, std::size_t& pos, std::string_view name, std::string& out) {
    return ReadAttributeText(text, pos, name, &out);
}

bool ReadPlainAttribute(std::string_view text, std::size_t& pos, std::string_view name,
                        std::string_view& value) {
    const std::size_t at = pos;
    if (!ReadAttributeText(text, pos, name, nullptr))
        return false;
    const std::size_t start = at + name.size() + 3;
    value = text.substr(start, pos - 1 - start);
    return true;
}

std::string CrLfText(std::string_view content) {
    std::string out;
    out.reserve(content.size() + 8);
    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\n' || content[i] == '\r') {
            out.append(content, start, i - start);
            out += "\r\n";
            if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    out.append(content, start, content.size() - start);
    return out;
}

const TFlatField* TFlatRecord::Find(std::string_view name) const {
    for (const TFlatField& field : Fields)
        if (field.Name == name)
            return &field;
    return nullptr;
}

std::optional<TFlatRecord> ReadRecord(std::string_view text, std::string_view root) {
    TFlatRecord record;
    std::size_t pos = 0;
    std::string_view name;
    bool empty = false;
    if (!ReadStartTag(text, pos, name, empty) || (!root.empty() && name != root))
        return std::nullopt;
    record.Root = name;
    if (!empty) {
        while (text.compare(pos, 2, "</") != 0) {
            TFlatField field;
            if (!ReadStartTag(text, pos, name, empty))
                return std::nullopt;
            field.Name = name;
            if (!empty && !(ReadContent(text, pos, field.Content) && ReadTag(text, pos, name, true)))
                return std::nullopt;
            record.Fields.push_back(std::move(field));
        }
        if (!ReadTag(text, pos, record.Root, true))
            return std::nullopt;
    }
    if (!OnlyBlanksFrom(text, pos))
        return std::nullopt;
    return record;
}

std::string RecordXml(const TFlatRecord& record) {
    std::size_t size = 2 * record.Root.size() + 5;
    for (const TFlatField& field : record.Fields)
        size += 2 * field.Name.size() + 5 + field.Content.size() + field.Content.size() / 8;
    std::string out;
    out.reserve(size);
    auto start = [&out](const std::string& name, bool empty) {
        out += '<';
        out += name;
        out += empty ? "/>" : ">";
    };
    auto end = [&out](const std::string& name) {
        out += "</";
        out += name;
        out += '>';
    };
    start(record.Root, record.Fields.empty());
    for (const TFlatField& field : record.Fields) {
        start(field.Name, field.Content.empty());
        if (field.Content.empty())
            continue;
        // As the DOM's serialiser escapes a text node.
        std::size_t run = 0;
        for (std::size_t i = 0; i < field.Content.size(); ++i) {
            const char c = field.Content[i];
            const char* escaped = c == '&'    ? "&amp;"
                                  : c == '<'  ? "&lt;"
                                  : c == '>'  ? "&gt;"
                                  : c == '\r' ? "&#13;"
                                              : nullptr;
            if (!escaped)
                continue;
            out.append(field.Content, run, i - run);
            out += escaped;
            run = i + 1;
        }
        out.append(field.Content, run, field.Content.size() - run);
        end(field.Name);
    }
    if (!record.Fields.empty())
        end(record.Root);
    return out;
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
