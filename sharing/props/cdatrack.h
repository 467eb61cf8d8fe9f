#pragma once

#include "sharing/props/basefile.h"

#include <cstdint>
#include <string>

// ".dat": a CD audio track file ("RIFF" ... "CDDAfmt "). Its length comes from the file; its
// texts from the CD player database, an INI file with one section per disc id.
class TCDAtrack : public TBasefile {
  public:
    static constexpr std::size_t kHeaderSize = 44;
    // The database is read up to this size.
    static constexpr std::size_t kMaxDatabase = 1024 * 1024;

    // The CD player database of this desktop: "cdplayer.ini" in the program's configuration folder,
    // where the system keeps its other settings files.
    static std::string DatabasePath();

    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override { return "audio"; }
    std::string GetTitle() override { return title_; }
    std::string GetArtist() override { return artist_; }
    std::string GetAlbum() override { return album_; }
    std::int64_t GetDuration() override { return duration_; }

  private:
    std::string title_, artist_, album_;
    std::int64_t duration_ = 0;
};

// The value of a key in a section of an INI text; names compare without regard to case. Empty
// when the section or the key is missing.
std::string IniValue(const std::string& ini, const std::string& section, const std::string& key);
