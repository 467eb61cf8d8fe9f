#pragma once

#include "platform/exception.h"

#include <cstdint>
#include <string>
#include <vector>

// A picture that cannot be read: unknown or damaged data, or a size beyond the limits below.
class EInvalidGraphic : public Exception {
  public:
    using Exception::Exception;
};

// What a picture reader accepts before it allocates anything. Pictures are untrusted input: the
// sizes their headers claim are checked against these bounds first.
struct TPictureLimits {
    std::uint64_t MaxFileBytes = 128ull * 1024 * 1024; // a picture file read whole into memory
    std::uint64_t MaxPixels = 40'000'000;              // a decoded picture (24 bits a pixel)
    std::uint64_t MaxSourcePixels = 100'000'000;       // a JPEG before its DCT scaling
    int MaxScans = 100;                                // scans of a progressive JPEG
};

// A 24-bit picture in memory: rows from top to bottom, each pixel three bytes blue, green, red,
// rows packed without padding. Colours are given as 0x00BBGGRR values (red in the low byte).
class TBitmap {
  public:
    static constexpr std::uint64_t MaxPixels = 100'000'000;

    TBitmap() = default;
    TBitmap(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }

    // New size, every pixel black. Throws EInvalidGraphic for a negative size or more than MaxPixels.
    void SetSize(int width, int height);
    void Fill(std::uint32_t color);

    std::uint8_t* ScanLine(int y) { return bits_.data() + static_cast<std::size_t>(y) * width_ * 3; }
    const std::uint8_t* ScanLine(int y) const {
        return bits_.data() + static_cast<std::size_t>(y) * width_ * 3;
    }
    std::uint32_t Pixel(int x, int y) const;
    void SetPixel(int x, int y, std::uint32_t color);

    // Copies source onto this bitmap with its top-left corner at (x, y), clipped to this bitmap.
    void Draw(int x, int y, const TBitmap& source);

    // The Windows bitmap file form: 24 bits a pixel, rows bottom-up; no bytes for an empty bitmap.
    std::string SaveToBmp() const;
    // Reads a Windows bitmap file of any common form (1, 4, 8, 16, 24 or 32 bits a pixel, bottom-up
    // or top-down, bit fields); no bytes give an empty bitmap. Throws EInvalidGraphic.
    void LoadFromBmp(const std::string& bytes, const TPictureLimits& limits = {});

    bool operator==(const TBitmap&) const = default;

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> bits_;
};
