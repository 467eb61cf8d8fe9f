/*
 * Translates between TBitmap and the bytes of a bitmap file, building each number byte by byte so
 * the host's byte order plays no part. Decoding settles the header, the size limits, the channel
 * masks and the palette in that order, and allocates the picture once the pixel data is known to
 * be there. Each row is then converted to the blue, green, red order of TBitmap. Invalid input
 * leaves through an exception, so callers never get a half-filled picture.
 */
#include "sharing/props/bmpcodec.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

// The caller must have checked that both bytes exist. Going through uint8_t keeps a byte such as
// 0xFF from being sign-extended into the upper bits.
std::uint32_t Get16(const std::string& s, std::size_t at) {
    return static_cast<std::uint8_t>(s[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 1]))
                                                  << 8;
}

std::uint32_t Get32(const std::string& s, std::size_t at) {
    return Get16(s, at) | Get16(s, at + 2) << 16;
}

void Put16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& s, std::uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

[[noreturn]] void Bad(const char* why) {
    throw EInvalidGraphic(std::string("Bitmap image is not valid: ") + why);
}

// One colour channel described by a bit mask of a 16- or 32-bit pixel.
struct TChannel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    // For the mask 0x03E0 this gives shift 5 and, from five one bits, max 31. In a mask with gaps,
    // just the lowest run of ones counts.
    explicit TChannel(std::uint32_t m) : mask(m) {
        if (m != 0) {
            shift = std::countr_zero(m);
            int bits = std::countr_one(m >> shift);
            // Shifting a 32-bit value by 32 is undefined, hence the separate case for a full mask.
            max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        }
    }
    std::uint8_t Value(std::uint32_t pixel) const {
        // An empty mask means the channel is absent; it reads as 0 and the division below is
        // avoided.
        if (max == 0)
            return 0;
        std::uint64_t v = ((pixel & mask) >> shift) & max;
        // Scales to 0..255 with rounding: 16 of 31 gives (4080 + 15) / 31 = 132. The 64-bit value
        // keeps wide masks from overflowing the product.
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

} // namespace

std::string EncodeBmp(const TBitmap& bitmap) {
    if (bitmap.Empty())
        return {};
    const std::uint32_t w = static_cast<std::uint32_t>(bitmap.Width());
    const std::uint32_t h = static_cast<std::uint32_t>(bitmap.Height());
    // Rounds the row up to a multiple of 4: 5 pixels take 15 bytes and become 16.
    const std::uint32_t stride = (w * 3 + 3) & ~3u;
    // TBitmap::MaxPixels keeps this within 32 bits: a padded row takes at most 4 bytes a pixel, so
    // 400,000,000 in all.
    const std::uint32_t imageSize = stride * h;
    const std::uint32_t offset = bmp::FileHeaderSize + bmp::InfoHeaderSize;
    std::string out;
    out.reserve(offset + imageSize);
    out += "BM";
    Put32(out, offset + imageSize);
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, bmp::InfoHeaderSize);
    Put32(out, w);
    Put32(out, h);
    Put16(out, 1);  // planes
    Put16(out, 24); // bits a pixel
    Put32(out, bmp::BI_RGB);
    Put32(out, imageSize);
    Put32(out, 0); // horizontal and vertical resolution: not given
    Put32(out, 0);
    Put32(out, 0); // colours used, important
    Put32(out, 0);
    // The test comes before the decrement, so the unsigned counter runs from h - 1 to 0 and stops
    // without wrapping.
    for (std::uint32_t row = h; row-- > 0;) {
        out.append(reinterpret_cast<const char*>(bitmap.ScanLine(static_cast<int>(row))), w * 3);
        out.append(stride - w * 3, '\0');
    }
    return out;
}

TBitmap DecodeBmp(const std::string& s, const TPictureLimits& limits) {
    TBitmap result;
    if (s.empty())
        return result;
    // These 26 bytes cover the file header and the smallest information header, so the reads up to
    // the core header's fields need no further check.
    if (s.size() < bmp::FileHeaderSize + 12 || s[0] != 'B' || s[1] != 'M')
        Bad("no bitmap header");
    const std::uint64_t offBits = Get32(s, 10);
    const std::uint32_t headerSize = Get32(s, 14);
    const std::size_t h0 = bmp::FileHeaderSize;
    std::int64_t width = 0, height = 0;
    std::uint32_t bpp = 0, compression = bmp::BI_RGB, colorsUsed = 0;
    std::size_t paletteEntry = 4;
    if (headerSize == 12) { // the old core header
        width = Get16(s, h0 + 4);
        height = Get16(s, h0 + 6);
        bpp = Get16(s, h0 + 10);
        paletteEntry = 3;
    } else if (headerSize >= 40 && headerSize <= 256) {
        if (s.size() < h0 + headerSize)
            Bad("short header");
        // Sizes are signed in this header. Holding them in 64 bits lets even the lowest 32-bit
        // height be negated below.
        width = static_cast<std::int32_t>(Get32(s, h0 + 4));
        height = static_cast<std::int32_t>(Get32(s, h0 + 8));
        bpp = Get16(s, h0 + 14);
        compression = Get32(s, h0 + 16);
        colorsUsed = Get32(s, h0 + 32);
    } else {
        Bad("unknown header");
    }
    // A negative height marks rows stored from the top; -20 means 20 such rows.
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (width <= 0 || height <= 0)
        Bad("no pixels");
    // Taking the smaller of both limits also means SetSize cannot refuse the size later.
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >
        std::min<std::uint64_t>(limits.MaxPixels, TBitmap::MaxPixels))
        throw EInvalidGraphic("Bitmap image is too large");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        Bad("unsupported bit depth");

    // Masks of 16- and 32-bit pixels: 5-5-5 and 8-8-8 unless the header gives bit fields.
    std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (bpp == 32) {
        masks[0] = 0xFF0000;
        masks[1] = 0xFF00;
        masks[2] = 0xFF;
    }
    if (compression == bmp::BI_BITFIELDS || compression == bmp::BI_ALPHABITFIELDS) {
        if (bpp != 16 && bpp != 32)
            Bad("bit fields need 16 or 32 bits a pixel");
        const std::size_t at = h0 + 40; // after a 40-byte header, or inside a longer one
        if (s.size() < at + 12)
            Bad("short bit fields");
        for (int i = 0; i < 3; ++i)
            masks[i] = Get32(s, at + 4 * i);
    } else if (compression != bmp::BI_RGB) {
        Bad("unsupported compression");
    }

    std::array<std::uint32_t, 256> palette{}; // 0x00BBGGRR; colours past the table stay black
    if (bpp <= 8) {
        // A count of 0, or one beyond the depth's range, means the full table: 16 entries at 4
        // bits.
        std::uint32_t count = colorsUsed == 0 || colorsUsed > (1u << bpp) ? (1u << bpp) : colorsUsed;
        std::size_t at = h0 + headerSize;
        if (compression == bmp::BI_BITFIELDS && headerSize == 40)
            at += 12;
        // The table ends at the pixel data or the end of the file, whichever comes first, even if
        // the header claims more entries.
        for (std::uint32_t i = 0; i < count && at + paletteEntry <= s.size() && at + paletteEntry <= offBits;
             ++i, at += paletteEntry) {
            auto b = static_cast<std::uint8_t>(s[at]), g = static_cast<std::uint8_t>(s[at + 1]),
                 r = static_cast<std::uint8_t>(s[at + 2]);
            palette[i] = r | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16;
        }
    }

    // Rows fill whole 32-bit units: 33 pixels at 1 bit need (33 + 31) / 32 = 2 units, or 8 bytes.
    // The width is at least 1 here, so the division by stride below is never by 0.
    const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bpp + 31) / 32) * 4;
    // Every row must be present before anything is allocated for them.
    if (offBits > s.size() || (s.size() - offBits) / stride < static_cast<std::uint64_t>(height))
        Bad("pixel data missing");

    const TChannel red(masks[0]), green(masks[1]), blue(masks[2]);
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    result.SetSize(w, h);
    for (int row = 0; row < h; ++row) {
        // In a bottom-up file of 3 rows, result row 0 comes from stored row 2.
        const auto* src = reinterpret_cast<const std::uint8_t*>(s.data()) + offBits +
                          stride * static_cast<std::uint64_t>(topDown ? row : h - 1 - row);
        std::uint8_t* dst = result.ScanLine(row);
        for (int x = 0; x < w; ++x, dst += 3) {
            std::uint32_t c = 0;
            switch (bpp) {
            case 1:
                // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
                c = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
                break;
            case 4:
                // Even columns take the high half of the byte, odd ones the low half.
                c = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F];
                break;
            case 8:
                // The palette has 256 slots whatever the file supplied, so every byte is a valid
                // index.
                c = palette[src[x]];
                break;
            case 24:
                // The file's byte order matches TBitmap's, so no conversion is needed; continue
                // skips the palette store after the switch.
                dst[0] = src[x * 3];
                dst[1] = src[x * 3 + 1];
                dst[2] = src[x * 3 + 2];
                continue;
            // Other depths were rejected earlier, so this is 16 or 32 bits.
            default: {
                std::uint32_t v = bpp == 16 ? src[x * 2] | static_cast<std::uint32_t>(src[x * 2 + 1]) << 8
                                            : src[x * 4] | static_cast<std::uint32_t>(src[x * 4 + 1]) << 8 |
                                                  static_cast<std::uint32_t>(src[x * 4 + 2]) << 16 |
                                                  static_cast<std::uint32_t>(src[x * 4 + 3]) << 24;
                dst[0] = blue.Value(v);
                dst[1] = green.Value(v);
                dst[2] = red.Value(v);
                continue;
            }
            }
            dst[0] = (c >> 16) & 0xFF;
            dst[1] = (c >> 8) & 0xFF;
            dst[2] = c & 0xFF;
        }
    }
    return result;
}
