#pragma once

#include "sharing/props/basefile.h"
#include "sharing/props/readerio.h"

#include <cstdint>
#include <map>
#include <string>

// Windows Media files (".asf", ".wmv", ".wma"): the objects of the ASF header (file properties,
// stream properties, content description, extended content description) give the attributes a
// Windows Media reader would report by name, and the streams give sample rate and frame size.
class TWMAfile : public TBasefile {
  public:
    // The header is read whole up to this size (pictures in the extended content make it large);
    // objects beyond it are not looked at.
    static constexpr std::uint64_t kMaxHeaderSize = 16 * 1024 * 1024;
    static constexpr std::uint32_t kMaxObjects = 1024;
    static constexpr std::uint32_t kMaxAttributes = 1024;

    // Attribute types as the Windows Media runtime numbers them.
    enum TAttributeType : int {
        wmtDWord = 0,
        wmtString = 1,
        wmtBinary = 2,
        wmtBool = 3,
        wmtQWord = 4,
        wmtWord = 5,
        wmtGUID = 6
    };
    struct TAttribute {
        int Type = wmtBinary;
        std::string Value; // the raw bytes, little-endian numbers and UTF-16LE texts
    };

    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override { return fileType_; }
    std::int32_t GetFileSize() override { return fileSize_; }
    // bit/s.
    std::int32_t GetBitRate() override { return bitRate_; }
    // Milliseconds.
    std::int64_t GetDuration() override { return duration_ / 10000; }
    std::int32_t GetSampleRate() override { return sampleRate_; }
    std::int32_t GetWidth() override { return width_; }
    std::int32_t GetHeight() override { return height_; }
    std::string GetTitle() override { return title_; }
    std::string GetArtist() override { return artist_; }
    std::string GetAlbum() override { return album_; }
    std::int32_t GetYear() override { return StrToIntDef(year_, 0); }
    bool GetIsProtected() override { return protected_; }

    // The header's attributes by name, as read; empty before a read.
    const std::map<std::string, TAttribute>& Attributes() const { return attributes_; }

  private:
    void ResetData();
    void ReadHeaderObjects(const std::string& header);
    void ReadStreamProperties(const std::string& body);
    void ReadContentDescription(const std::string& body);
    void ReadExtendedContent(const std::string& body);
    void SetAttribute(const std::string& name, int type, std::string value);

    // The attribute readers: a missing attribute or one of another type leaves the value as it is.
    void GetStringAttribute(const std::string& name, std::string& value) const;
    void GetInt64Attribute(const std::string& name, std::int64_t& value) const;
    void GetDWordAttribute(const std::string& name, std::int32_t& value) const;
    void GetBoolAttribute(const std::string& name, bool& value) const;

    std::map<std::string, TAttribute> attributes_;
    std::string fileType_ = "audio";
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t fileSize_ = 0;
    std::int32_t sampleRate_ = 0;
    std::int64_t duration_ = 0; // 100 ns units
    std::int32_t bitRate_ = 0;
    std::string title_, artist_, album_, year_;
    bool protected_ = false;
};
