#pragma once

#include "sharing/props/basefile.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TPropertySet;
class TPropertySetStorage;
class TPropertyUI;

// Files described by their property sets instead of by parsing their format: every property
// becomes the text the desktop would show, kept under its English display name, and the getters
// look the values up by those names. The storage of property sets this desktop offers is the one
// structured-storage (compound) documents carry in their root storage; any other file has none.
class TXPFile : public TBasefile {
  public:
    // Property ids read from each set.
    static constexpr std::uint32_t kFirstProperty = 2;
    static constexpr std::uint32_t kLastProperty = 32;

    TXPFile() = default;

    // The type word the sets met gave ("audio", "image", "video"), or empty.
    std::string GetFileType() override { return typeWord_; }
    std::string GetAlbum() override { return Value("album title"); }
    std::string GetArtist() override { return Value("artist"); }
    std::string GetAuthor() override { return Value("author"); }
    std::int32_t GetBitDepth() override;
    std::int32_t GetBitRate() override;
    std::int64_t GetDuration() override;
    std::int32_t GetHeight() override;
    // True unless the text is exactly "No" (so also without an entry).
    bool GetIsProtected() override { return Value("protected") != "No"; }
    std::string GetResolution() override;
    std::int32_t GetSampleRate() override;
    std::string GetTitle() override { return Value("title"); }
    std::int32_t GetWidth() override;
    std::int32_t GetYear() override;
    bool ReadFromFile(const std::string& path) override;

    // A display text by its display name, whose case does not matter; empty when missing.
    std::string Value(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& Properties() const { return properties_; }

  protected:
    void ResetData();
    // Applies the type table to the set's identifier and stores its properties 2 to 32.
    void FetchPropertySet(const TPropertyUI& ui, const TPropertySet& set);
    // True once the first set was met.
    bool FetchPropertySetsInStorage(const TPropertyUI& ui, TPropertySetStorage& storage);
    bool FetchIPropStgProperties(const std::string& path);
    // The list's name-value assignment: a later entry replaces one of the same name, an empty
    // text removes it.
    void SetValue(const std::string& name, const std::string& text);

    std::string typeWord_;
    std::vector<std::pair<std::string, std::string>> properties_;
};

// ".doc", ".xls", ".ppt": a compound document opened directly; its summary information set is
// read once more at the end, so its values win.
class TOfficeFile : public TXPFile {
  public:
    // The type word, or "officedoc" when no set gave one.
    std::string GetFileType() override;
    bool ReadFromFile(const std::string& path) override;

  private:
    bool FetchMSOfficeProperties(const std::string& path);
};

// Texts of display values.
// The text trimmed of blanks and cut before its first space.
std::string FirstWord(const std::string& text);
// The decimal number the text starts with ("128 kbps" and "128kbps" give 128, "1,024" gives 1).
std::int32_t LeadingNumber(const std::string& text);
// "hh:mm:ss" by fixed positions: characters 1-2, 4-5 and 7-8 (each 0 when not a number).
std::int64_t DurationTextToSeconds(const std::string& text);
