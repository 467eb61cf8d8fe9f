/*
 * Keeps a picture as one packed block of 24-bit pixels, so that row and pixel access is plain
 * arithmetic on the width. SetSize decides the geometry that the drawing methods rely on, while
 * the file form is left to the codec.
 */
#include "sharing/props/bitmap.h"

#include "sharing/props/bmpcodec.h"

#include <algorithm>

TBitmap::TBitmap(int width, int height) {
    SetSize(width, height);
}

void TBitmap::SetSize(int width, int height) {
    if (width < 0 || height < 0)
        throw EInvalidGraphic("Invalid bitmap size");
    // Multiplying in 64 bits matters: 65536 x 65536 would wrap to 0 in 32 bits and pass.
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > MaxPixels)
        throw EInvalidGraphic("Bitmap too large");
    // One zero side clears both, so empty bitmaps made by SetSize compare equal.
    if (width == 0 || height == 0)
        width = height = 0;
    bits_.assign(static_cast<std::size_t>(width) * height * 3, 0);
    width_ = width;
    height_ = height;
}

void TBitmap::Fill(std::uint32_t color) {
    const std::uint8_t b = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, r = color & 0xFF;
    for (std::size_t i = 0; i + 2 < bits_.size(); i += 3) {
        bits_[i] = b;
        bits_[i + 1] = g;
        bits_[i + 2] = r;
    }
}

std::uint32_t TBitmap::Pixel(int x, int y) const {
    const std::uint8_t* p = ScanLine(y) + x * 3;
    return static_cast<std::uint32_t>(p[2]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[0]) << 16;
}

void TBitmap::SetPixel(int x, int y, std::uint32_t color) {
    std::uint8_t* p = ScanLine(y) + x * 3;
    p[0] = (color >> 16) & 0xFF;
    p[1] = (color >> 8) & 0xFF;
    p[2] = color & 0xFF;
}

void TBitmap::Draw(int x, int y, const TBitmap& source) {
    // Source and target rows would overlap here, which copy_n does not allow.
    if (&source == this) {
        const TBitmap copy = source;
        Draw(x, y, copy);
        return;
    }
    // With x = -2, a source 5 wide and a target 10 wide, columns 0 to 2 are filled from source
    // column 2 onward.
    const int x0 = std::max(x, 0), x1 = std::min(x + source.width_, width_);
    const int y0 = std::max(y, 0), y1 = std::min(y + source.height_, height_);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int row = y0; row < y1; ++row)
        std::copy_n(source.ScanLine(row - y) + (x0 - x) * 3, (x1 - x0) * 3, ScanLine(row) + x0 * 3);
}

std::string TBitmap::SaveToBmp() const {
    return EncodeBmp(*this);
}

void TBitmap::LoadFromBmp(const std::string& bytes, const TPictureLimits& limits) {
    *this = DecodeBmp(bytes, limits);
}
