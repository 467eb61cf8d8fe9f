#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Files and folders offered in a chat travel inside the message HTML as image elements whose alt
// text carries, line by line, what the receiver needs: "IMAGE", the path on the sender's computer,
// the type name, the sender's id, the thumbnail ("!" form), the file id of the temporary share, the
// size, then metadata; after the lines "|" + hint + "|" + key. A line never holds CR, LF or "|"
// itself: those (and "%") are percent-encoded in the path and texts, and decoded when read, so a
// file name can never break the format. Sizes are 64-bit throughout.

inline constexpr const char* kItemAltTag = "IMAGE";
inline constexpr std::int64_t kItemFolderSize = -1;
inline constexpr std::int64_t kItemMissingSize = -2;
// The scheme of the pictures of items in a chat view: "qvitem:" + a picture name of ours.
inline constexpr const char* kItemScheme = "qvitem";

struct TChatItem {
    std::string Path;      // on the sender's computer
    std::string TypeName;  // for a picture of the sender: the file name
    std::string Owner;     // the sender's user id
    std::string Thumbnail; // "!" form, may be empty
    std::int64_t FileId = -1;
    std::int64_t Size = kItemMissingSize;
    std::vector<std::string> Metadata; // lines 7 and on
    std::string Hint;
    std::string Key;

    // The file name: the part of the path after its last "/" or "\".
    std::string FileName() const;
    bool IsFolder() const { return Size == kItemFolderSize; }
};

std::string ItemAltText(const TChatItem& item);
// False when the alt text is not an item's (line 0 not "IMAGE", numbers not numbers).
bool ParseItemAlt(const std::string& alt, TChatItem& item);

// A file is a picture when its extension, compared without case, is one of the picture types.
bool IsPictureName(const std::string& name);
// The name as an item line shows it: longer than 16 characters, its first 8, "..." and its last 8.
std::string ItemShortName(const std::string& name);
// "Folder", "Unknown" or the size as the shell writes byte sizes.
std::string ItemSizeText(std::int64_t size);
// The type name an offered file travels with: the name of its type as the desktop calls it (from
// its extension), else its extension without the dot, else "File".
std::string ItemTypeName(const std::string& path);
// An item's hint: "Source: " + sender, then one line per metadata value ("Type: video",
// "Creation Date: 2026-01-02", ...; "0" and empty values skipped, the three dates as dates only),
// or, without any, "Type: " + the type name. Lines end in CR LF, the last line without.
std::string ItemHint(const std::string& sender, const std::string& typeName,
                     const std::vector<std::string>& metadata);
// The HTML of an offered item: its picture (src given), the short name and the size text.
std::string ItemHtml(const TChatItem& item, const std::string& pictureSource);
