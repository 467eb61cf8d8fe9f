#pragma once

#include <memory>
#include <string>
#include <vector>

// A list of texts, and a list that owns string lists (an empty entry holds no list).
using TStringList = std::vector<std::string>;
using TStringLists = std::vector<std::unique_ptr<TStringList>>;

// Small helpers used across the program. The system image lists live with the window code.
class Tools {
  public:
    // Writes VXInternalEncodeString(value) under section and key of the GUI settings file
    // (TPathInfo::GetGUIPath); throws Exception when the file cannot be written.
    static void WriteEncodedIniString(const std::string& section, const std::string& key,
                                      const std::string& value);

    // Index of the first entry equal to the text when both are upper-cased (ASCII); -1 if none.
    static int IndexOfText(const std::string& text, const TStringList& list);

    // Appends to target a copy of every string list of source, in order (an empty entry gives an
    // empty list).
    static void CopyStringLists(const TStringLists& source, TStringLists& target);

    // Frees the entries from the last to the first, skipping empty ones, then the list itself.
    static void FreeListAndItems(std::unique_ptr<TStringLists>& list);

    // Clears every string list held by the list.
    static void ClearEach(TStringLists& list);
};
