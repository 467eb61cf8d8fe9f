#pragma once

// Text routines of the XML module: escaping for XML texts built by hand, URL query values and
// the chat window's HTML. Dates in XML values and SQL columns are in common/base/datetime.h.

#include <cstddef>
#include <string>

// "&" first, then "<", ">", the double and the single quote, each replaced by its entity
// ("&amp;", "&lt;", "&gt;", "&quot;", "&apos;").
std::string XmlEscape(const std::string& text);
// XmlEscape, then "|" replaced by "&pipe;".
std::string XmlEscapeWithPipe(const std::string& text);
// For HTML text and attribute values: as XmlEscape, but "'" becomes "&#39;".
std::string HtmlEscape(const std::string& text);
// The five entities back to their characters ("&amp;" last, so "&amp;lt;" gives "&lt;"), then
// line breaks made CR LF.
std::string XmlUnescape(const std::string& text);
// "&pipe;" back to "|" first, then XmlUnescape.
std::string XmlUnescapeWithPipe(const std::string& text);

// Text shown in the chat window: "&", "<", ">" and the double quote as entities, line breaks as
// "<br>", each TAB as "&nbsp;&nbsp;".
std::string TextToHtml(const std::string& text);

// "%", "/", "\", "&", "+", "#" and "?" as "%" and two upper-case hexadecimal digits, then blanks as "+".
// Other characters stay as they are.
std::string UrlEscape(const std::string& text);

// Length of the valid UTF-8 sequence of one character XML allows (TAB, LF, CR, U+0020 to U+D7FF,
// U+E000 to U+FFFD, U+10000 to U+10FFFF; not overlong) at p, with left bytes there; 0 if none.
std::size_t XmlCharLength(const unsigned char* p, std::size_t left);
