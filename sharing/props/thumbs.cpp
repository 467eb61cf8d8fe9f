/*
 * Makes thumbnails of pictures and files, and grey or lightened copies of bitmaps. LoadThumbnail
 * first tries ExtractShellThumbnail, which declines picture extensions, and then DecodeAndShrink,
 * which declines all others, so a file has one path that can serve it. Both paths take the target
 * size from ThumbSize and leave scaling to StretchBitmap, whose filtered mode applies the weights
 * from Contributions across and then down. The box fields are read during the call, so a caller
 * sets them first.
 */
#include "sharing/props/thumbs.h"

#include "common/base/debuglog.h"
#include "sharing/props/desktopthumbnailer.h"
#include "sharing/props/jpegcodec.h"
#include "sharing/props/picturefile.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// Round(n / d) with halves to the even neighbour, for n >= 0 and d > 0, in exact integer arithmetic.
std::int64_t RoundHalfEven(std::int64_t n, std::int64_t d) {
    // Comparing twice the remainder with d avoids fractions: 7 / 2 gives q = 3 and r = 1, a tie
    // with q odd, hence 4, while 5 / 2 stays at the even 2.
    std::int64_t q = n / d, r = n % d;
    if (2 * r > d || (2 * r == d && (q & 1)))
        ++q;
    return q;
}

int ClampBox(int v) {
    return std::clamp(v, 1, TThumbs::MaxBox);
}

struct TContribution {
    int first = 0;              // first source index
    std::vector<float> weights; // one per source index from first on, summing to 1
};

// The triangle filter's contributions of source pixels to each target pixel along one axis.
std::vector<TContribution> Contributions(int sourceSize, int targetSize) {
    // Shrinking 300 to 75 gives scale 0.25, stretch 4 and support 4, so a target pixel draws on
    // about eight source pixels; when enlarging, the stretch stays 1.
    const double scale = static_cast<double>(targetSize) / sourceSize;
    const double stretch = scale < 1.0 ? 1.0 / scale : 1.0; // the filter widens when shrinking
    const double support = 1.0 * stretch;
    std::vector<TContribution> list(static_cast<std::size_t>(targetSize));
    for (int i = 0; i < targetSize; ++i) {
        // Pixel centres lie at half positions: at scale 0.25, target pixel 0 is centred on 0.5 /
        // 0.25 - 0.5 = 1.5, the middle of source pixels 0 to 3.
        const double center = (i + 0.5) / scale - 0.5;
        const int left = static_cast<int>(std::floor(center - support));
        const int right = static_cast<int>(std::ceil(center + support));
        TContribution& c = list[static_cast<std::size_t>(i)];
        c.first = std::clamp(left, 0, sourceSize - 1);
        const int last = std::clamp(right, 0, sourceSize - 1);
        c.weights.assign(static_cast<std::size_t>(last - c.first + 1), 0.0f);
        double total = 0;
        for (int j = left; j <= right; ++j) {
            const double w = std::max(0.0, 1.0 - std::fabs((j - center) / stretch));
            if (w <= 0)
                continue;
            const int at = std::clamp(j, 0, sourceSize - 1); // edges repeat the border pixel
            // Weights beyond the edge pile up on the border pixel: with center 1.5 and stretch 4,
            // pixel 0 gets 0.125 + 0.375 from j = -2 and -1 plus its own 0.625, so 1.125 of a
            // total of 4.
            c.weights[static_cast<std::size_t>(at - c.first)] += static_cast<float>(w);
            total += w;
        }
        if (total <= 0) { // cannot happen with support >= 1, but keep the pixel defined
            c.weights.assign(1, 1.0f);
            c.first = std::clamp(static_cast<int>(std::lround(center)), 0, sourceSize - 1);
            continue;
        }
        // Without this division a plain area would change its brightness.
        for (float& w : c.weights)
            w = static_cast<float>(w / total);
    }
    return list;
}

std::uint8_t ToByte(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

TBitmap StretchBitmap(const TBitmap& source, int width, int height, bool resample) {
    TBitmap target(width, height);
    // Leaving here keeps zero sizes out of the divisions below.
    if (source.Empty() || target.Empty())
        return target;
    const int sw = source.Width(), sh = source.Height();
    if (!resample) {
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* src =
                source.ScanLine(static_cast<int>(static_cast<std::int64_t>(y) * sh / height));
            std::uint8_t* dst = target.ScanLine(y);
            for (int x = 0; x < width; ++x) {
                // The division comes before the times 3, so the offset lands on the first byte of
                // a whole pixel: x = 1 with sw = 10 and width = 3 gives pixel 3, byte 9.
                const std::uint8_t* p = src + static_cast<std::int64_t>(x) * sw / width * 3;
                dst[x * 3] = p[0];
                dst[x * 3 + 1] = p[1];
                dst[x * 3 + 2] = p[2];
            }
        }
        return target;
    }
    // Horizontal pass into a float buffer (width x source height), then the vertical pass.
    const auto across = Contributions(sw, width);
    const auto down = Contributions(sh, height);
    // Floats between the passes avoid rounding the colours twice.
    std::vector<float> work(static_cast<std::size_t>(width) * sh * 3);
    for (int y = 0; y < sh; ++y) {
        const std::uint8_t* src = source.ScanLine(y);
        float* dst = work.data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            const TContribution& c = across[static_cast<std::size_t>(x)];
            float b = 0, g = 0, r = 0;
            const std::uint8_t* p = src + static_cast<std::size_t>(c.first) * 3;
            for (float w : c.weights) {
                b += w * p[0];
                g += w * p[1];
                r += w * p[2];
                p += 3;
            }
            dst[x * 3] = b;
            dst[x * 3 + 1] = g;
            dst[x * 3 + 2] = r;
        }
    }
    std::vector<float> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        const TContribution& c = down[static_cast<std::size_t>(y)];
        std::fill(row.begin(), row.end(), 0.0f);
        for (std::size_t k = 0; k < c.weights.size(); ++k) {
            const float w = c.weights[k];
            const float* src = work.data() + (static_cast<std::size_t>(c.first) + k) * width * 3;
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] += w * src[i];
        }
        std::uint8_t* dst = target.ScanLine(y);
        for (std::size_t i = 0; i < row.size(); ++i)
            dst[i] = ToByte(row[i]);
    }
    return target;
}

TThumbs::TThumbs() : extensions_(::PictureExtensions()) {}

// With the default 75 x 75 box, 300 x 200 becomes 75 x 50 (200 * 75 / 300), and 60 x 40 stays as
// it is.
void TThumbs::ThumbSize(int sourceWidth, int sourceHeight, int& width, int& height) const {
    const int boxW = ClampBox(Width), boxH = ClampBox(Height);
    if (sourceWidth < 1 || sourceHeight < 1) {
        width = boxW;
        height = boxH;
    } else if (sourceWidth <= boxW && sourceHeight <= boxH) {
        width = sourceWidth;
        height = sourceHeight;
    } else if (sourceWidth > sourceHeight) {
        width = boxW;
        height = static_cast<int>(RoundHalfEven(static_cast<std::int64_t>(sourceHeight) * boxH, sourceWidth));
    } else {
        height = boxH;
        width = static_cast<int>(RoundHalfEven(static_cast<std::int64_t>(sourceWidth) * boxW, sourceHeight));
    }
    // A very long, thin picture would otherwise round to no pixel at all on its short side.
    width = std::max(width, 1);
    // 2000 x 10 in a box of 75 gives 0.375, which rounds to 0 and is raised to 1 here.
    height = std::max(height, 1);
}

void TThumbs::MakeThumb(const TBitmap& source, TBitmap& target) const {
    int w = 0, h = 0;
    ThumbSize(source.Width(), source.Height(), w, h);
    if (source.Empty()) {
        // Built apart and moved in last, since target may be the source itself.
        TBitmap blank(w, h);
        blank.Fill(0xFFFFFF);
        target = std::move(blank);
    } else if (w == source.Width() && h == source.Height()) {
        target = source; // no enlargement: an exact copy
    } else {
        target = StretchBitmap(source, w, h, Resample);
    }
}

void TThumbs::convertToGray(const TBitmap& source, TBitmap& target) const {
    try {
        // The work is done in a private copy that reaches target after the last pixel, so an
        // exception while copying leaves target as it was.
        TBitmap grey = source;
        for (int y = 0; y < grey.Height(); ++y) {
            std::uint8_t* p = grey.ScanLine(y);
            for (int x = 0; x < grey.Width(); ++x, p += 3) {
                // The bytes are added as int, so a sum of up to 765 does not overflow; 10, 20 and
                // 31 give 61 / 3 = 20.
                const auto v = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
                p[0] = p[1] = p[2] = v;
            }
        }
        target = std::move(grey);
    } catch (const std::exception&) {
        WriteLog("EXCEPTION in TThumbs.convertToGray");
    }
}

bool TThumbs::Lighten(const TBitmap& source, TBitmap& target, int percent) const {
    if (source.Empty())
        return false;
    percent = std::clamp(percent, 0, 100);
    // At 50 percent c = 55 becomes 55 + 100 = 155, and c = 0 becomes 128 because 127.5 goes to the
    // even side. 100 percent changes nothing and 0 percent makes all white.
    std::uint8_t table[256];
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<std::uint8_t>(c + RoundHalfEven((255 - c) * (100 - percent), 100));
    TBitmap light(source.Width(), source.Height());
    for (int y = 0; y < source.Height(); ++y) {
        const std::uint8_t* src = source.ScanLine(y);
        std::uint8_t* dst = light.ScanLine(y);
        for (int i = 0; i < source.Width() * 3; ++i)
            dst[i] = table[src[i]];
    }
    target = std::move(light);
    return true;
}

bool TThumbs::IsPictureExtension(const std::string& ext) const {
    std::string upper = ext;
    // toupper is undefined for negative values, hence the unsigned char. The binary search below
    // relies on sorted, upper-case entries.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return std::binary_search(extensions_.begin(), extensions_.end(), upper);
}

bool TThumbs::LoadThumbnail(const std::string& path, TBitmap& graphic) const {
    if (ExtractShellThumbnail(path, graphic))
        return true;
    return DecodeAndShrink(path, graphic);
}

bool TThumbs::ExtractShellThumbnail(const std::string& path, TBitmap& bitmap) const {
    // Pictures are decoded here; videos and documents come from the desktop's thumbnailers.
    if (IsPictureExtension(ExtractFileExt(path)))
        return false;
    TBitmap picture;
    // The longer box side is requested, and MakeThumb then fits the result to the box. When no
    // thumbnail comes back, bitmap is left alone.
    if (!TDesktopThumbnailer::Thumbnail(path, std::max(Width, Height), picture))
        return false;
    MakeThumb(picture, bitmap);
    return true;
}

bool TThumbs::DecodeAndShrink(const std::string& path, TBitmap& graphic) const {
    const std::string ext = ExtractFileExt(path);
    if (!IsPictureExtension(ext))
        return false;
    const TPictureLimits limits;
    const std::string bytes = ReadPictureFile(path, limits);
    TBitmap picture;
    int fullWidth = 0, fullHeight = 0;
    if (IsJpegExtension(ext)) {
        // The thumbnail's size comes from the whole picture; libjpeg may decode it at a fraction of
        // that size first, as long as the fraction stays twice the thumbnail's size for the filter.
        JpegSize(bytes, fullWidth, fullHeight);
        // 3000 x 2000 with a box of 75 gives 75 x 50, so 150 x 100 is passed to the decoder; a
        // picture that already fits passes zeros.
        int w = 0, h = 0;
        ThumbSize(fullWidth, fullHeight, w, h);
        const bool shrinks = w != fullWidth || h != fullHeight;
        picture = DecodeJpeg(bytes, limits, shrinks ? 2 * w : 0, shrinks ? 2 * h : 0);
    } else {
        picture = DecodePicture(bytes, ext, limits);
        fullWidth = picture.Width();
        fullHeight = picture.Height();
    }
    // The size comes from the full dimensions again, not from picture: a reduced JPEG has rounded
    // sides, which could shift the result by a pixel.
    int w = 0, h = 0;
    ThumbSize(fullWidth, fullHeight, w, h);
    if (picture.Width() == w && picture.Height() == h)
        graphic = std::move(picture);
    else
        graphic = StretchBitmap(picture, w, h, Resample);
    return true;
}
