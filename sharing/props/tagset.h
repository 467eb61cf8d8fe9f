#pragma once

#include "sharing/props/audiotags.h"
#include "sharing/props/readerio.h"

#include <cstdint>
#include <string>

// The three tags a compressed or lossless audio file may carry, asked in the order APE, ID3v2,
// ID3v1: the first tag that has a non-empty text gives it.
class TTagSet {
  public:
    // True when all three tag areas could be read (whether or not a tag was found).
    bool Read(const std::string& path) {
        const bool v2 = id3v2.ReadFromFile(path);
        const bool v1 = id3v1.ReadFromFile(path);
        const bool ape = apeTag.ReadFromFile(path);
        return v2 && v1 && ape;
    }
    void Reset() {
        id3v1.ResetData();
        id3v2.ResetData();
        apeTag.ResetData();
    }
    // Bytes the ID3v2 tag takes at the start of the file; 0 without one.
    std::int64_t ID3v2Size() const { return id3v2.Exists() ? id3v2.Size() : 0; }

    std::string Title() const { return Pick(apeTag.Item("Title"), id3v2.Title(), id3v1.Title()); }
    std::string Artist() const { return Pick(apeTag.Item("Artist"), id3v2.Artist(), id3v1.Artist()); }
    std::string Album() const { return Pick(apeTag.Item("Album"), id3v2.Album(), id3v1.Album()); }
    std::int32_t Year() const {
        for (const std::string& text :
             {apeTag.Item("Year"), Value(id3v2.Exists(), id3v2.Year()), Value(id3v1.Exists(), id3v1.Year())})
            if (const std::int32_t year = StrToIntDef(text, 0); year != 0)
                return year;
        return 0;
    }

    TID3v1 id3v1;
    TID3v2 id3v2;
    TAPETag apeTag;

  private:
    static std::string Value(bool exists, const std::string& text) { return exists ? text : std::string(); }
    std::string Pick(const std::string& ape, const std::string& v2, const std::string& v1) const {
        if (apeTag.Exists() && !ape.empty())
            return ape;
        if (id3v2.Exists() && !v2.empty())
            return v2;
        return id3v1.Exists() ? v1 : std::string();
    }
};
