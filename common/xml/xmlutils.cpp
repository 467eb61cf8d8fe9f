/*
 * Makes text fit to stand in XML, HTML or a URL, and turns XML text back. The XML and HTML
 * escaping calls share Escape, the two unescaping calls share Unescape, and a flag decides whether
 * the pipe character takes part; a text escaped with it needs the unescaping call with it too.
 * TextToHtml and UrlEscape run their own loops, and XmlCharLength judges raw bytes as UTF-8. No
 * call depends on an earlier one.
 */
#include "common/xml/xmlutils.h"

#include <cstdint>
#include <string_view>

namespace {

// Each routine works in one pass; with "&amp;" replaced first on the way in and last on the way
// out, one pass gives the same text as replacing entity by entity in the table's order.
// apostrophe: its entity ("&apos;" in XML; HTML 4 knows only the number).
std::string Escape(const std::string& text, bool pipe, const char* apostrophe = "&apos;") {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // Bytes that need no entity go out in runs: most texts (a cipher text above all) are one run.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* entity = nullptr;
        switch (text[i]) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            entity = "&quot;";
            break;
        case '\'':
            entity = apostrophe;
            break;
        case '|':
            entity = pipe ? "&pipe;" : nullptr;
            break;
        default:
            break;
        }
        if (entity == nullptr)
            continue;
        // Flushes the plain bytes before this character and moves the run past it. For "a<b" the
        // "<" at 1 appends "a" and the entity and sets run to 2; the append after the loop adds
        // "b".
        out.append(text, run, i - run);
        out += entity;
        run = i + 1;
    }
    out.append(text, run, text.size() - run);
    return out;
}

// Writes one CR LF for a lone CR, a lone LF or a pair. i moves over the LF of a pair, or the
// caller's loop would count a second break.
void AppendCrLf(std::string& out, char c, const std::string& text, std::size_t& i) {
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    out += "\r\n";
}

std::string Unescape(const std::string& text, bool pipe) {
    struct Entity {
        std::string_view name;
        char c;
    };
    static const Entity kEntities[] = {{"&apos;", '\''}, {"&quot;", '"'}, {"&gt;", '>'},
                                       {"&lt;", '<'},    {"&amp;", '&'},  {"&pipe;", '|'}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '&') {
            bool done = false;
            for (const Entity& e : kEntities) {
                // compare cuts its range at the end of the text, so an entity broken off there
                // does not match.
                if ((e.c != '|' || pipe) && text.compare(i, e.name.size(), e.name) == 0) {
                    out += e.c;
                    // Stops on the entity's last character, as the loop adds one more. The result
                    // is not looked at again: "&amp;lt;" gives "&" and then plain "lt;".
                    i += e.name.size() - 1;
                    done = true;
                    break;
                }
            }
            // An "&" that starts no entity of the table is kept, so "&#39;" passes through
            // unchanged.
            if (!done)
                out += c;
        } else if (c == '\r' || c == '\n') {
            AppendCrLf(out, c, text, i);
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string XmlEscape(const std::string& text) {
    return Escape(text, false);
}

std::string XmlEscapeWithPipe(const std::string& text) {
    return Escape(text, true);
}

std::string HtmlEscape(const std::string& text) {
    return Escape(text, false, "&#39;");
}

std::string XmlUnescape(const std::string& text) {
    return Unescape(text, false);
}

std::string XmlUnescapeWithPipe(const std::string& text) {
    return Unescape(text, true);
}

std::string TextToHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\t':
            out += "&nbsp;&nbsp;";
            break;
        case '\r':
        case '\n':
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "<br>";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string UrlEscape(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
        case '%':
        case '/':
        case '\\':
        case '&':
        case '+':
        case '#': // would end the address at a fragment
        case '?': // would start a query inside a path
            // High half of the byte first: "/" is 0x2F and becomes "%2F". A real "+" becomes
            // "%2B", which keeps it apart from a blank.
            out += '%';
            out += kHex[static_cast<unsigned char>(c) >> 4];
            out += kHex[static_cast<unsigned char>(c) & 15];
            break;
        case ' ':
            out += '+';
            break;
        default:
            out += c;
        }
    }
    return out;
}

// left must be at least 1, since the first byte is read before left is checked.
std::size_t XmlCharLength(const unsigned char* p, std::size_t left) {
    unsigned char c = p[0];
    std::uint32_t cp;
    std::size_t len;
    if (c < 0x80)
        return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
    // 0xC0 and 0xC1 could only start overlong forms; without them a two-byte value is at least
    // 0x80 and needs no check below.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (left < len)
        return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // Six more bits from each byte: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
        cp = cp << 6 | (p[i] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
        return 0;
    return len;
}
