/*
 * Finds typed smiley codes in the reply editor's HTML and swaps them for image elements, and
 * converts between a smiley's name, its alt text and its image address. One constant table feeds
 * the lookups, so a row's index serves as the emoticon's identity. The main path is
 * ReplaceTypedEmoticon: FindTypedEmoticon marks which bytes are body text and searches the codes
 * there, then the hit is cut out and EmoticonImageHtml takes its place. Nothing is kept between
 * calls; the marks are rebuilt from the HTML each time.
 */
#include "chat/emoticontable.h"

#include "platform/exception.h"

#include <cctype>
#include <vector>

namespace {

// The table as stored: five cells per emoticon, in the order the search tests them.
const TEmoticonDef kEmoticons[kEmoticonCount] = {
    {"Smile", {":-)", ":)", ":)", ":)", ":)"}},
    {"Sad", {":-(", ":(", ":(", ":(", ":("}},
    {"Wink", {";-)", ";)", ";)", ";)", ";)"}},
    {"Non-Commital", {":-~", ":~", ":~", ":~", ":~"}},
    {"Surprise", {":-O", ":O", ":-o", ":o", ":o"}},
    {"Big Grin", {":-D", ":D", ":-d", ":d", ":d"}},
    {"LOL", {"X-D", "XD", "X-d", "Xd", "Xd"}},
    {"Tongue Stuck Out", {":-P", ":P", ":-p", ":p", ":p"}},
    {"Cool", {"8-)", "8)", "8)", "8)", "8)"}},
    {"Angry", {"&gt;:(", "&gt;:(", "&gt;:(", "&gt;:(", "&gt;:-("}},
    {"Crying", {":'(", ":'(", ":'(", ":'(", ":'("}},
    {"Blush", {":-[", ":[", ":[", ":[", ":["}},
};

// Where the body's content starts: after the "<body ...>" tag, or 0 without one.
std::size_t BodyStart(const std::string& html) {
    for (std::size_t i = 0; i + 5 <= html.size(); ++i) {
        if (html[i] != '<')
            continue;
        bool match = true;
        static const char kBody[] = "body";
        for (int k = 0; k < 4 && match; ++k)
            match = std::tolower(static_cast<unsigned char>(html[i + 1 + k])) == kBody[k];
        // The byte after the name must end it, so "<bodyguard>" is passed over. At the end of the
        // string the zero byte matches neither test.
        const char after = i + 5 < html.size() ? html[i + 5] : '\0';
        if (match && (after == '>' || std::isspace(static_cast<unsigned char>(after)))) {
            const std::size_t close = html.find('>', i);
            // A body tag that is not closed yields the full length, so no byte counts as text.
            return close == std::string::npos ? html.size() : close + 1;
        }
    }
    return 0;
}

// For each byte: true when it is text of the body (outside every tag; quoted attribute values
// may hold ">").
std::vector<bool> TextMask(const std::string& html) {
    std::vector<bool> text(html.size(), false);
    bool inTag = false;
    char quote = 0;
    for (std::size_t i = BodyStart(html); i < html.size(); ++i) {
        const char c = html[i];
        if (inTag) {
            if (quote != 0) {
                // Only the quote character that opened the value closes it: the apostrophe in
                // alt="it's" changes nothing.
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                inTag = false;
            }
        } else if (c == '<') {
            inTag = true;
        } else {
            text[i] = true;
        }
    }
    return text;
}

// The first occurrence of code lying wholly in text; npos when none.
std::size_t FindInText(const std::string& html, const std::vector<bool>& text, const std::string& code) {
    // text must hold one entry per byte of html. The search resumes one byte further on, not past
    // the code, so overlapping occurrences are tried too.
    for (std::size_t pos = html.find(code); pos != std::string::npos; pos = html.find(code, pos + 1)) {
        bool inText = true;
        for (std::size_t k = 0; k < code.size() && inText; ++k)
            inText = text[pos + k];
        if (inText)
            return pos;
    }
    return std::string::npos;
}

} // namespace

const TEmoticonDef& EmoticonAt(int index) {
    if (index < 0 || index >= kEmoticonCount)
        throw Exception("Emoticon index out of range (" + std::to_string(index) + ")");
    return kEmoticons[index];
}

int IndexOfEmoticonName(const std::string& name) {
    for (int i = 0; i < kEmoticonCount; ++i)
        if (name == kEmoticons[i].Name)
            return i;
    return -1;
}

int IndexOfEmoticonCode(const std::string& code) {
    // No code stands in two rows, so the order of the rows is irrelevant to this exact match,
    // unlike in FindTypedEmoticon.
    for (int i = 0; i < kEmoticonCount; ++i)
        for (const char* cell : kEmoticons[i].Cells)
            if (code == cell)
                return i;
    return -1;
}

std::string EmoticonAlt(const std::string& name) {
    return std::string(kEmoticonAltTag) + "\r\n" + name + "\r\n|" + name;
}

std::string EmoticonNameFromAlt(const std::string& alt) {
    const std::string tag = std::string(kEmoticonAltTag);
    if (alt.compare(0, tag.size(), tag) != 0)
        return {};
    std::size_t start = tag.size();
    // A bare LF is accepted as well, since HTML parsers turn CR LF into LF. For "EMOTICON" CR LF
    // "Sad" CR LF "|Sad", start goes from 8 to 10, end is 13, and the result is "Sad".
    if (alt.compare(start, 2, "\r\n") == 0)
        start += 2;
    else if (alt.compare(start, 1, "\n") == 0)
        start += 1;
    else
        return {};
    std::size_t end = alt.find_first_of("\r\n|", start);
    if (end == std::string::npos)
        end = alt.size();
    return alt.substr(start, end - start);
}

std::string EmoticonSource(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string source = std::string(kEmoticonScheme) + ":";
    for (const char ch : name) {
        // Without the cast a byte above 127 could be negative, which std::isalnum does not allow
        // and which would index outside kHex. A space (0x20) becomes "%20", so "Big Grin" ends as
        // "Big%20Grin".
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            source += ch;
        } else {
            source += '%';
            source += kHex[c >> 4];
            source += kHex[c & 15];
        }
    }
    return source;
}

std::string EmoticonImageHtml(int index) {
    const std::string name = EmoticonAt(index).Name;
    const std::string size = std::to_string(kEmoticonSize);
    return "<img src=\"" + EmoticonSource(name) + "\" alt=\"" + EmoticonAlt(name) +
           "\" class=\"emoticon\" width=\"" + size + "\" height=\"" + size + "\" />";
}

TTypedEmoticon FindTypedEmoticon(const std::string& html) {
    const std::vector<bool> text = TextMask(html);
    // Going downwards lets Angry (9) be tried before Sad (1). "&gt;:(" also contains ":(", so the
    // other direction would replace its tail with Sad and leave "&gt;" behind.
    for (int i = kEmoticonCount - 1; i >= 0; --i) {
        TTypedEmoticon found;
        for (const char* cell : kEmoticons[i].Cells) {
            const std::size_t pos = FindInText(html, text, cell);
            // There is no break after a hit, so a later cell overwrites an earlier one: in ":-)
            // then :)" the result is ":)" at 9, not ":-)" at 0.
            if (pos != std::string::npos) {
                found.Index = i;
                found.Code = cell;
                found.Position = pos;
            }
        }
        if (found.Index >= 0)
            return found;
    }
    return {};
}

bool ReplaceTypedEmoticon(std::string& html) {
    const TTypedEmoticon typed = FindTypedEmoticon(html);
    if (typed.Index < 0)
        return false;
    // The right side is complete before html is assigned, so Position still refers to the old
    // text. The new alt text lies inside a tag, which TextMask leaves out, so a repeated call does
    // not match it.
    html = html.substr(0, typed.Position) + EmoticonImageHtml(typed.Index) + "&nbsp;" +
           html.substr(typed.Position + typed.Code.size());
    return true;
}
