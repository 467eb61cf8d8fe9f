#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The tags audio files carry: title, artist, album and year, and how many bytes each tag takes so
// the format readers know where the audio data begins and ends. Each ReadFromFile starts from
// empty values and answers true when the file could be opened and its tag area read, whether or
// not a tag was there: callers ask Exists().

// The 128-byte tag at the end of a file, with the Lyrics3 (version 2) block that may stand before
// it. Texts are Latin-1 in the file and UTF-8 here.
class TID3v1 {
  public:
    // Lyrics3 markers and sizes.
    static constexpr std::int32_t kTagSize = 128;
    static constexpr std::int32_t kLyricsEndSize = 15; // six digits and "LYRICS200"

    TID3v1() { ResetData(); }
    void ResetData();
    bool ReadFromFile(const std::string& path);

    bool Exists() const { return exists_; }
    const std::string& Title() const { return title_; }
    const std::string& Artist() const { return artist_; }
    const std::string& Album() const { return album_; }
    const std::string& Year() const { return year_; }
    // The byte count the Lyrics3 end marker gives; 0 without a valid block.
    std::int32_t Lyrics3Size() const { return lyrics3Size_; }
    std::int32_t Lyrics3TagSize() const { return lyrics3Size_ > 0 ? lyrics3Size_ + kLyricsEndSize : 0; }
    // ID3v1 and Lyrics3 together: what lies behind the audio data.
    std::int32_t TotalTagSize() const { return Lyrics3TagSize() + (exists_ ? kTagSize : 0); }

  private:
    bool exists_ = false;
    std::string title_, artist_, album_, year_;
    std::int32_t lyrics3Size_ = 0;
};

// The tag at the start of a file, versions 2.2, 2.3 and 2.4.
class TID3v2 {
  public:
    static constexpr std::size_t kHeaderSize = 10;
    // How much of a frame's content is looked at.
    static constexpr std::size_t kMaxFrameContent = 500;

    TID3v2() { ResetData(); }
    void ResetData();
    bool ReadFromFile(const std::string& path);

    bool Exists() const { return exists_; }
    // The major version (header byte 4).
    int Version() const { return version_; }
    // The whole tag with its header (and footer); 0 when that would not fit in the file.
    std::int32_t Size() const { return size_; }
    const std::string& Title() const { return title_; }
    const std::string& Artist() const { return artist_; }
    const std::string& Album() const { return album_; }
    const std::string& Year() const { return year_; }

  private:
    bool exists_ = false;
    int version_ = 0;
    std::int32_t size_ = 0;
    std::string title_, artist_, album_, year_;
};

// A text frame's content (the encoding byte first) as UTF-8: encoding 1 is UTF-16 with a
// byte-order mark, 2 UTF-16 big-endian, 3 UTF-8, anything else Latin-1; cut at the first zero
// character and trimmed.
std::string DecodeFrameText(const std::string& content);

// The APE tag that ends just before the ID3v1 tag (or the end of the file).
class TAPETag {
  public:
    static constexpr std::size_t kFooterSize = 32;
    // How much of an item's value is kept.
    static constexpr std::size_t kMaxValue = 250;

    TAPETag() { ResetData(); }
    void ResetData();
    bool ReadFromFile(const std::string& path);

    bool Exists() const { return exists_; }
    std::int32_t Version() const { return version_; }
    // The tag without a header, footer included.
    std::int32_t Size() const { return size_; }
    // An item's value by its key, whose case does not matter; empty when there is none.
    std::string Item(const std::string& key) const;
    const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

  private:
    void SetItem(const std::string& key, const std::string& value);

    bool exists_ = false;
    std::int32_t version_ = 0;
    std::int32_t size_ = 0;
    std::vector<std::pair<std::string, std::string>> items_;
};
