#pragma once

#include <functional>
#include <string>

// Chat text as HTML: what a friend sends is untrusted, so everything that reaches a chat view or a
// saved chat passes the allow-list sanitiser here. It keeps formatting (paragraphs, line breaks,
// bold, italic, underline, fonts and colours), the chat's own classes, the system's emoticon
// pictures and the pictures of items in a chat, each pointed at a picture this program chose; it
// drops scripts, styles, forms, frames, links and every event or unknown attribute, and never
// keeps a reference to a remote resource or to a file a message names.

// Decides the picture of one <img> of a friend's message from its alt text (entities decoded):
// answer the src to use (a "qvemoticon:" or "qvitem:" name of ours), or empty to show the image's
// alt name as text instead. Runs once per image, in document order.
using TChatImageSource = std::function<std::string(const std::string& alt)>;

// The sanitised form of html (a fragment or a whole page; only the body counts). Depth and size
// are bounded: content nested deeper than 64 elements is kept as text only.
std::string SanitizeChatHtml(const std::string& html, const TChatImageSource& imageSource = {});

// The default picture rule: an emoticon alt gives its "qvemoticon:" name when it is one of the
// twelve; anything else shows as text.
std::string EmoticonImageSource(const std::string& alt);

// The class names the chat's style sheet defines; the sanitiser keeps only these.
bool IsChatClass(const std::string& name);

// An alt attribute reduced for a saved chat: the text after its first "|" up to the second "|"
// (an item's hint, an emoticon's name); the whole value when it has no "|".
std::string ReduceAlt(const std::string& alt);

// A saved chat: UTF-8 declared, the chat's style sheet, the sanitised conversation with every alt
// attribute reduced.
std::string SavedChatPage(const std::string& styleSheet, const std::string& bodyHtml);
