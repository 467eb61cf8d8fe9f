#pragma once

#include <cstdint>
#include <string>

// The reader of one file format: what the file itself says about its content. A reader is made,
// asked to read a file, questioned and freed by its owner; the getters mean something only after
// ReadFromFile answered true, and every ReadFromFile starts from empty values.
//
// Units: durations are milliseconds; bit rates are whatever the format reports (kbit/s for MPEG
// audio, bit/s for others); sizes and dimensions are pixels or bytes.
class TBasefile {
  public:
    TBasefile() = default;
    virtual ~TBasefile() = default;
    TBasefile(const TBasefile&) = delete;
    TBasefile& operator=(const TBasefile&) = delete;

    // The getters keep their slot order; each format overrides only what it carries.
    // "audio", "video", "image", "officedoc" or "general"; empty by default.
    virtual std::string GetFileType() { return {}; }
    // The byte size the reader saw.
    virtual std::int32_t GetFileSize() { return 0; }
    virtual std::string GetAlbum() { return {}; }
    virtual std::string GetArtist() { return {}; }
    virtual std::string GetAuthor() { return {}; }
    // Bits per sample or per pixel.
    virtual std::int32_t GetBitDepth() { return 0; }
    virtual std::int32_t GetBitRate() { return 0; }
    virtual std::int64_t GetDuration() { return 0; }
    virtual std::int32_t GetHeight() { return 0; }
    // Digital rights protection.
    virtual bool GetIsProtected() { return false; }
    // "<horizontal> x <vertical>" where the format has it.
    virtual std::string GetResolution() { return {}; }
    virtual std::int32_t GetSampleRate() { return 0; }
    virtual std::string GetTitle() { return {}; }
    virtual std::int32_t GetWidth() { return 0; }
    virtual std::int32_t GetYear() { return 0; }
    // True when the reader accepted the file.
    virtual bool ReadFromFile(const std::string& path);
};

// The resolution text: "%d x %d"; empty when the horizontal value is 0.
std::string ResolutionText(std::int32_t horizontal, std::int32_t vertical);
