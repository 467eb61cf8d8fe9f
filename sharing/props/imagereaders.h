#pragma once

#include "sharing/props/basefile.h"

#include <cstdint>
#include <string>
#include <vector>

// Readers of picture headers: size, bit depth and, where the format has them, resolution, author
// and title. No pixel is decoded. None of them catches errors: a file that cannot be opened raises
// EFOpenError, and the TIFF reader raises EReadError when the file ends inside its header or
// first directory.
class TImageFile : public TBasefile {
  public:
    std::string GetFileType() override { return "image"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    std::int32_t GetWidth() override { return width_; }
    std::int32_t GetHeight() override { return height_; }
    std::int32_t GetBitDepth() override { return bitDepth_; }

  protected:
    void ResetData();

    std::int64_t fileSize_ = 0;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t bitDepth_ = 0;
};

// ".jpg", ".jpe", ".jpeg": the first start-of-frame marker, the JFIF density or else the EXIF
// resolution, and the author from EXIF or IPTC.
class TJpegFile : public TImageFile {
  public:
    // Only the head of the file is read.
    static constexpr std::size_t kHeadSize = 0x40000;

    bool ReadFromFile(const std::string& path) override;
    std::string GetResolution() override { return ResolutionText(horizontal_, vertical_); }
    std::string GetAuthor() override { return author_; }

  private:
    std::int32_t horizontal_ = 0;
    std::int32_t vertical_ = 0;
    std::string author_;
};

// ".gif": the logical screen.
class TGifFile : public TImageFile {
  public:
    bool ReadFromFile(const std::string& path) override;
};

// ".bmp": the info header; resolution in pixels per metre.
class TBMPFile : public TImageFile {
  public:
    bool ReadFromFile(const std::string& path) override;
    std::string GetResolution() override { return ResolutionText(horizontal_, vertical_); }

  private:
    std::int32_t horizontal_ = 0;
    std::int32_t vertical_ = 0;
};

// ".pcx": the header's window and DPI.
class TPCXFile : public TImageFile {
  public:
    bool ReadFromFile(const std::string& path) override;
    std::string GetResolution() override { return ResolutionText(horizontal_, vertical_); }

  private:
    std::int32_t horizontal_ = 0;
    std::int32_t vertical_ = 0;
};

// ".png": the IHDR chunk; the file must reach its IEND chunk.
class TPNGFile : public TImageFile {
  public:
    bool ReadFromFile(const std::string& path) override;
};

// ".tif", ".tiff", ".nef": the first image directory.
class TTiffFile : public TImageFile {
  public:
    // Tags read from the directory.
    enum : std::uint16_t {
        kImageWidth = 256,
        kImageLength = 257,
        kBitsPerSample = 258,
        kImageDescription = 270,
        kMake = 271,
        kModel = 272,
        kSamplesPerPixel = 277,
        kXResolution = 282,
        kYResolution = 283,
        kPageName = 285,
        kResolutionUnit = 296,
        kSoftware = 305,
        kArtist = 315,
        kHostComputer = 316,
        kCopyright = 33432,
    };
    // Texts longer than this are cut.
    static constexpr std::uint32_t kMaxText = 65536;

    bool ReadFromFile(const std::string& path) override;
    std::string GetResolution() override;
    std::string GetAuthor() override;
    std::string GetTitle() override;

  private:
    double horizontal_ = 0;
    double vertical_ = 0;
    std::string artist_, description_, make_, model_, software_, hostComputer_, pageName_, copyright_;
};
