#pragma once

#include "sharing/props/bitmap.h"

#include <string>

// The Windows bitmap file format.
//
// Layout written: a 14-byte file header ("BM", file size, two reserved words, offset of the pixels),
// a 40-byte information header (BI_RGB, 24 bits a pixel, positive height: rows bottom-up), then the
// rows, each padded to a multiple of 4 bytes.
namespace bmp {
constexpr std::size_t FileHeaderSize = 14;
constexpr std::size_t InfoHeaderSize = 40;
constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::uint32_t BI_ALPHABITFIELDS = 6;
} // namespace bmp

// The file bytes of a bitmap; no bytes for an empty one.
std::string EncodeBmp(const TBitmap& bitmap);
// Reads the file bytes (see TBitmap::LoadFromBmp); throws EInvalidGraphic.
TBitmap DecodeBmp(const std::string& bytes, const TPictureLimits& limits = {});
