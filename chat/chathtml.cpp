/*
 * Rebuilds chat HTML from a libxml2 parse tree, writing out only the elements, classes, attributes
 * and style properties it recognises, so input markup is not copied through as it stands.
 * SanitizeHtml wraps a fragment in a page, parses it and hands each body to one TSanitizer, whose
 * Children, Node and Element call one another down the tree and append to a single output string.
 * Pictures leave that path at Image, which asks the image source for a src or, when saving, writes
 * a name alone. SavedChatPage runs the same pass in saving mode and puts the result behind a style
 * sheet.
 */
#include "chat/chathtml.h"

#include "chat/emoticontable.h"
#include "common/base/textutils.h"
#include "common/xml/xmlutils.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>

namespace {

// Children of a body start at depth 0 and each nested element adds one, whether its tags are kept
// or not. Elements at depths 0 to 63 are treated normally; at 64 Element hands over to TextOnly.
constexpr int kMaxDepth = 64;
// Elements that are dropped with everything inside them.
const std::set<std::string_view> kDropped = {
    "script",   "style",    "head",  "title",  "iframe",   "frame",  "frameset", "object", "embed",
    "applet",   "form",     "input", "button", "textarea", "select", "option",   "svg",    "math",
    "template", "noscript", "link",  "meta",   "base",     "audio",  "video",    "source", "track",
    "canvas",   "map",      "area",  "param",  "portal",   "dialog"};
// Elements kept (with the attributes allowed below); any other element is replaced by its content.
const std::set<std::string_view> kKept = {"p",  "br",         "span", "b",     "i",    "u",   "strong", "em",
                                          "s",  "strike",     "sub",  "sup",   "font", "div", "ul",     "ol",
                                          "li", "blockquote", "pre",  "code",  "hr",   "h1",  "h2",     "h3",
                                          "h4", "h5",         "h6",   "small", "big",  "tt",  "img"};
// Elements written without children or an end tag. An img has already gone to Image by the time
// this set is asked, so in Element it decides for br and hr.
const std::set<std::string_view> kVoid = {"br", "hr", "img"};
// Properties of a style attribute that only format text.
const std::set<std::string_view> kStyleProps = {
    "font-weight",      "font-style",         "text-decoration", "color",          "font-size",
    "font-family",      "background-color",   "margin-top",      "margin-bottom",  "margin-left",
    "margin-right",     "text-indent",        "text-align",      "vertical-align", "white-space",
    "-qt-block-indent", "-qt-paragraph-type", "-qt-list-indent", "line-height"};

// A missing attribute and an empty one both give an empty string. The value comes with its
// entities decoded, so a caller must escape it again before writing it, unless its own check rules
// out quotes and angle brackets.
std::string Attr(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr)
        return {};
    std::string text(reinterpret_cast<const char*>(value));
    // xmlGetProp returns a copy that the caller owns; it can go once text holds the bytes.
    xmlFree(value);
    return text;
}

bool HasAttr(xmlNode* node, const char* name) {
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

// True for an empty text, so callers test for that themselves. The c != 0 test is needed because
// strchr also finds the terminating zero of allowed and would let a NUL byte pass.
bool AllOf(const std::string& text, const char* allowed) {
    return std::all_of(text.begin(), text.end(), [allowed](unsigned char c) {
        return std::isalnum(c) != 0 || (c != 0 && std::strchr(allowed, c) != nullptr);
    });
}

// Keeps the formatting properties whose values are plain words, numbers, colours and font names.
std::string CleanStyle(const std::string& style) {
    std::string out;
    std::size_t start = 0;
    // With "color:red;" (10 bytes) the first round ends at 9 and sets start to 10; the second
    // takes an empty item, which has no colon and is skipped, and sets start to 11, which ends the
    // loop.
    while (start <= style.size()) {
        std::size_t end = style.find(';', start);
        if (end == std::string::npos)
            end = style.size();
        const std::string item = style.substr(start, end - start);
        start = end + 1;
        const auto colon = item.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string prop = AsciiLower(TrimText(item.substr(0, colon)));
        const std::string value = TrimText(item.substr(colon + 1));
        if (!kStyleProps.count(prop) || value.empty() || value.size() > 100)
            continue;
        // Parentheses and colons are not in the list, so "url(x)" and "rgb(1,2,3)" lose the whole
        // declaration, while "#ff0000" and "12pt" stay.
        if (!AllOf(value, "-#., %'"))
            continue;
        out += prop + ":" + value + ";";
    }
    return out;
}

// One to four digits, so the std::stoi that follows in Image can neither throw nor overflow. Signs
// and units fail: "50%" is refused.
bool NumberAttr(const std::string& value) {
    return !value.empty() && value.size() <= 4 && AllOf(value, "") &&
           std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Decodes in one pass and does not look at its own output again: "%2541" gives "%41". An
// incomplete or malformed escape stays as written.
std::string PercentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist and be hexadecimal before std::stoi runs, since it throws when it
        // finds no number.
        if (text[i] == '%' && i + 2 < text.size() + 0 &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One instance serves a whole document, and out grows across all Children calls. The image source
// is held by reference, so it must outlive the sanitizer.
class TSanitizer {
  public:
    TSanitizer(const TChatImageSource& imageSource, bool forSaving)
        : imageSource_(imageSource), forSaving_(forSaving) {}

    void Children(xmlNode* node, int depth) {
        for (xmlNode* child = node->children; child != nullptr; child = child->next)
            Node(child, depth);
    }

    std::string out;

  private:
    void Node(xmlNode* node, int depth) {
        switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            // The parser has already decoded entities: "&lt;b&gt;" arrives here as "<b>" and would
            // become a tag if it were not escaped again.
            if (node->content != nullptr)
                out += HtmlEscape(reinterpret_cast<const char*>(node->content));
            return;
        case XML_ELEMENT_NODE:
            Element(node, depth);
            return;
        default:
            return; // comments, processing instructions, entities
        }
    }

    // Gathers the text below an element without writing tags. Dropped elements are skipped here
    // too, so a script nested past the depth limit does not show up as text.
    void TextOnly(xmlNode* node) {
        for (xmlNode* child = node->children; child != nullptr; child = child->next) {
            if (child->type == XML_TEXT_NODE && child->content != nullptr)
                out += HtmlEscape(reinterpret_cast<const char*>(child->content));
            else if (child->type == XML_ELEMENT_NODE &&
                     !kDropped.count(AsciiLower(reinterpret_cast<const char*>(child->name))))
                TextOnly(child);
        }
    }

    void Element(xmlNode* node, int depth) {
        const std::string name = AsciiLower(reinterpret_cast<const char*>(node->name));
        // This comes before the depth test because TextOnly checks the children of the node it is
        // given, not the node itself.
        if (kDropped.count(name))
            return;
        if (depth >= kMaxDepth) {
            TextOnly(node);
            return;
        }
        if (name == "img") {
            Image(node);
            return;
        }
        // Only the tags go: "<a href=...>x</a>" gives "x". The children still pass through Node,
        // so each of them is judged by its own name.
        if (!kKept.count(name)) {
            Children(node, depth + 1);
            return;
        }
        out += "<" + name;
        // The attribute is compared as a whole, so a value with two class names, such as "name
        // send", is left out even though both are known.
        const std::string cls = Attr(node, "class");
        if (!cls.empty() && IsChatClass(cls))
            out += " class=\"" + cls + "\"";
        if (HasAttr(node, "style")) {
            const std::string style = CleanStyle(Attr(node, "style"));
            if (!style.empty())
                out += " style=\"" + HtmlEscape(style) + "\"";
        }
        if (name == "font") {
            const std::string color = Attr(node, "color");
            // The permitted characters of color, size and face include no quote, ampersand or
            // angle bracket, which is why these three are written without HtmlEscape. A change to
            // those lists has to keep that true.
            if (!color.empty() && color.size() <= 20 && AllOf(color, "#"))
                out += " color=\"" + color + "\"";
            const std::string size = Attr(node, "size");
            if (!size.empty() && size.size() <= 2 && AllOf(size, "+-"))
                out += " size=\"" + size + "\"";
            const std::string face = Attr(node, "face");
            if (!face.empty() && face.size() <= 60 && AllOf(face, " ,-"))
                out += " face=\"" + face + "\"";
        }
        if (name == "p" || name == "div") {
            const std::string align = AsciiLower(Attr(node, "align"));
            if (align == "left" || align == "right" || align == "center" || align == "justify")
                out += " align=\"" + align + "\"";
        }
        out += ">";
        if (kVoid.count(name))
            return;
        Children(node, depth + 1);
        out += "</" + name + ">";
    }

    // In both modes the class is kept only when it is exactly "image" or "emoticon". The src
    // attribute of the node is never written out; in saving mode it is read for an emoticon's
    // name.
    void Image(xmlNode* node) {
        const std::string alt = Attr(node, "alt");
        if (forSaving_) {
            // A saved page names its pictures only: the item's hint or the emoticon's name (a view
            // keeps no alt text, but its emoticons' names are in their sources).
            std::string name = ReduceAlt(alt);
            const std::string src = Attr(node, "src");
            // Only a src that begins with the scheme counts; the rest is the percent-encoded name,
            // so "qvemoticon:smile" gives "smile".
            const std::string scheme = std::string(kEmoticonScheme) + ":";
            if (name.empty() && src.rfind(scheme, 0) == 0)
                name = PercentDecode(src.substr(scheme.size()));
            out += "<img alt=\"" + HtmlEscape(name) + "\"";
            const std::string cls = Attr(node, "class");
            if (cls == "image" || cls == "emoticon")
                out += " class=\"" + cls + "\"";
            out += " />";
            return;
        }
        // An empty function falls back to the emoticon rule. Saving returns before this point, so
        // SavedChatPage can pass an empty source.
        const std::string src = imageSource_ ? imageSource_(alt) : EmoticonImageSource(alt);
        if (src.empty()) {
            // Not a picture of ours: the name it carries, as text.
            const std::string reduced = ReduceAlt(alt);
            if (!reduced.empty())
                out += HtmlEscape(reduced);
            return;
        }
        // The alt goes out whole here, unlike in a saved page. Neither src nor alt has a
        // restricted character set, so both are escaped.
        out += "<img src=\"" + HtmlEscape(src) + "\" alt=\"" + HtmlEscape(alt) + "\"";
        const std::string cls = Attr(node, "class");
        if (cls == "image" || cls == "emoticon")
            out += " class=\"" + cls + "\"";
        for (const char* dimension : {"width", "height"}) {
            const std::string value = Attr(node, dimension);
            // A larger value is left out, not reduced: "600" writes no attribute, "512" is kept.
            if (NumberAttr(value) && std::stoi(value) <= 512)
                out += std::string(" ") + dimension + "=\"" + value + "\"";
        }
        out += " />";
    }

    const TChatImageSource& imageSource_;
    const bool forSaving_;
};

// Lets the unique_ptr in SanitizeHtml release the tree on every way out, an exception included.
struct TDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

} // namespace

// Declared here because SanitizeChatHtml calls it ahead of its definition and the header does not
// offer it.
std::string SanitizeHtml(const std::string& html, const TChatImageSource& imageSource, bool forSaving);

bool IsChatClass(const std::string& name) {
    static const std::set<std::string_view> classes = {"name", "join", "send", "image", "emoticon", "file"};
    return classes.count(name) != 0;
}

// The src is built from a name found in the emoticon table, not from the alt text itself. An empty
// answer makes Image write the name as text.
std::string EmoticonImageSource(const std::string& alt) {
    const std::string name = EmoticonNameFromAlt(alt);
    if (name.empty() || IndexOfEmoticonName(name) < 0)
        return {};
    return EmoticonSource(name);
}

std::string SanitizeChatHtml(const std::string& html, const TChatImageSource& imageSource) {
    return SanitizeHtml(html, imageSource, false);
}

std::string SanitizeHtml(const std::string& html, const TChatImageSource& imageSource, bool forSaving) {
    if (html.empty())
        return {};
    // A whole page is read as it is; a fragment inside a body of its own, so that leading text is
    // not taken for the head.
    const std::string lower = AsciiLower(html.substr(0, 4096));
    // Only the first 4096 bytes are searched; a page whose tags start later is wrapped like a
    // fragment.
    const bool whole = lower.find("<html") != std::string::npos || lower.find("<body") != std::string::npos;
    const std::string page =
        whole ? html : "<html><head><meta charset=\"utf-8\"></head><body>" + html + "</body></html>";
    // HTML_PARSE_NONET keeps the parser off the network. HTML_PARSE_NOIMPLIED stops it from adding
    // html and body elements, so the wrapper above has to supply them for a fragment.
    std::unique_ptr<xmlDoc, TDocFree> doc(
        htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                       HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NOIMPLIED));
    // Without a tree the input is shown as plain text instead of being lost.
    if (!doc)
        return HtmlEscape(html);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    TSanitizer sanitizer(imageSource, forSaving);
    // Every body of the page counts (a nested page yields a second one); heads never do.
    std::function<void(xmlNode*)> walk = [&](xmlNode* node) {
        // Visits node and its following siblings; a null root, from a document without elements,
        // ends the loop at once.
        for (xmlNode* child = node; child != nullptr; child = child->next) {
            if (child->type != XML_ELEMENT_NODE)
                continue;
            const std::string name = AsciiLower(reinterpret_cast<const char*>(child->name));
            if (name == "body")
                sanitizer.Children(child, 0);
            else if (name == "html")
                walk(child->children);
        }
    };
    walk(root);
    return sanitizer.out;
}

// For "A|smile|x" the bars are at 1 and 7, so 5 characters from position 2 are taken: "smile". In
// an item's alt text the first bar is the one before the hint, because EncodeLine leaves none in
// the lines.
std::string ReduceAlt(const std::string& alt) {
    const auto first = alt.find('|');
    if (first == std::string::npos)
        return alt;
    const auto second = alt.find('|', first + 1);
    return alt.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::string SavedChatPage(const std::string& styleSheet, const std::string& bodyHtml) {
    // The alt attributes of a saved page carry only the hint or name; pictures keep no source,
    // so a page opened elsewhere shows those names.
    const std::string body = SanitizeHtml(bodyHtml, {}, true);
    // The style sheet is the program's own; a "<" could still end the element early.
    std::string css = styleSheet;
    // Removed, not escaped, because entities are not decoded inside a style element.
    css.erase(std::remove(css.begin(), css.end(), '<'), css.end());
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
           "<style type=\"text/css\">" +
           css + "</style></head><body>" + body + "</body></html>";
}
