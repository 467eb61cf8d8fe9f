// The picture readers behind thumbnails and stored profile pictures: Windows bitmaps, JPEG (whole
// and DCT-scaled), and the formats read through Qt. Whatever decodes must survive the thumbnail
// operations and come back unchanged through the bitmap writer and reader.
// Seeds: tests/fuzz/make_picture_seeds.py.
#include "sharing/props/bitmap.h"
#include "sharing/props/bmpcodec.h"
#include "sharing/props/jpegcodec.h"
#include "sharing/props/picturefile.h"
#include "sharing/props/qtimage/qtpicturereader.h"
#include "sharing/props/thumbs.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Small bounds keep one input quick; the checks they exercise are the same as at full size.
TPictureLimits FuzzLimits() {
    TPictureLimits limits;
    limits.MaxPixels = 1u << 20;
    limits.MaxSourcePixels = 1u << 22;
    limits.MaxScans = 20;
    return limits;
}

void Exercise(const TBitmap& picture) {
    TThumbs thumbs;
    thumbs.Width = 16;
    thumbs.Height = 12;
    TBitmap thumb, grey, light;
    thumbs.MakeThumb(picture, thumb);
    thumbs.Resample = false;
    thumbs.MakeThumb(picture, thumb);
    thumbs.convertToGray(thumb, grey);
    thumbs.Lighten(grey, light, 30);
    TBitmap back;
    back.LoadFromBmp(picture.SaveToBmp());
    if (!(back == picture))
        std::abort();
}

template <typename F> void Try(F decode) {
    try {
        Exercise(decode());
    } catch (const EInvalidGraphic&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool readers = (InstallQtPictureReader(), true);
    (void)readers;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const TPictureLimits limits = FuzzLimits();
    Try([&] { return DecodeBmp(bytes, limits); });
    Try([&] { return DecodeJpeg(bytes, limits); });
    Try([&] { return DecodeJpeg(bytes, limits, 4, 4); });
    if (bytes.rfind("\x89PNG", 0) == 0)
        Try([&] { return DecodePicture(bytes, ".png", limits); });
    else if (bytes.rfind("GIF", 0) == 0)
        Try([&] { return DecodePicture(bytes, ".gif", limits); });
    else if (bytes.rfind(std::string("\0\0\1\0", 4), 0) == 0)
        Try([&] { return DecodePicture(bytes, ".ico", limits); });
    return 0;
}
