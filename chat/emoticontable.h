#pragma once

#include <cstddef>
#include <string>

// The twelve emoticons of the chat: names, the five code cells of each (as they stand in the
// reply editor's HTML, so ">" is "&gt;"), the alt text that names an emoticon inside message
// HTML, and the replacement of a typed code by the emoticon's image element.
//
// Pictures are painted by the windows (desktop/chat) and reached through the program's own URL scheme
// "qvemoticon:" followed by the percent-encoded name: the chat view registers the twelve pictures
// under those names, and a page saved outside the program shows the alt text instead.

inline constexpr int kEmoticonCount = 12;
inline constexpr int kEmoticonCells = 5;
inline constexpr int kEmoticonSize = 30; // pictures are 30 x 30
inline constexpr const char* kEmoticonScheme = "qvemoticon";
inline constexpr const char* kEmoticonAltTag = "EMOTICON";

struct TEmoticonDef {
    const char* Name;
    const char* Cells[kEmoticonCells];
};

// Index 0 .. 11; raises for any other.
const TEmoticonDef& EmoticonAt(int index);
// -1 when no emoticon has that name (exact).
int IndexOfEmoticonName(const std::string& name);
// The emoticon one of whose cells is exactly code; -1 when none.
int IndexOfEmoticonCode(const std::string& code);

// "EMOTICON" CR LF + name CR LF + "|" + name.
std::string EmoticonAlt(const std::string& name);
// The emoticon name an alt text carries (line 1 after "EMOTICON"); empty when it is not one.
std::string EmoticonNameFromAlt(const std::string& alt);
// "qvemoticon:" + the name percent-encoded (a peer's name can never leave the attribute).
std::string EmoticonSource(const std::string& name);
// The image element of an emoticon: src, alt, class "emoticon", width and height.
std::string EmoticonImageHtml(int index);

// The code the reply editor's key release would replace: the emoticons are tried from index 11
// down to 0, and the first with a cell in the text wins with the last of its cells found there;
// position is that code's first occurrence. Only text of the body counts: codes inside tags
// (an item's alt text, a file name in it) and in the head are never matched.
struct TTypedEmoticon {
    int Index = -1;
    std::string Code;
    std::size_t Position = std::string::npos;
};
TTypedEmoticon FindTypedEmoticon(const std::string& html);
// Replaces one typed code: before + image element + "&nbsp;" + after. False when there is none.
bool ReplaceTypedEmoticon(std::string& html);
