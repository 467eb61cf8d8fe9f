/*
 * Copies pixels between TBitmap, read and written here as three bytes per pixel in blue, green,
 * red order, and 32-bit QImage, and makes thumbnails for profiles. Empty and null pictures turn
 * into each other, and transparency is not carried over.
 */
#include "desktop/controls/profilepicture.h"

#include "sharing/props/thumbs.h"

QImage BitmapToImage(const TBitmap& bitmap) {
    if (bitmap.Empty())
        return {};
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    for (int y = 0; y < bitmap.Height(); ++y) {
        // Pixel 2 of a row, for example, takes its blue, green and red from bytes 6, 7 and 8.
        const std::uint8_t* row = bitmap.ScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bitmap.Width(); ++x)
            out[x] = qRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
    }
    return image;
}

TBitmap ImageToBitmap(const QImage& source) {
    if (source.isNull())
        return {};
    // Whatever format the source has, each pixel is a QRgb afterwards, which the cast below relies
    // on.
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    TBitmap bitmap(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            row[x * 3] = static_cast<std::uint8_t>(qBlue(in[x]));
            row[x * 3 + 1] = static_cast<std::uint8_t>(qGreen(in[x]));
            row[x * 3 + 2] = static_cast<std::uint8_t>(qRed(in[x]));
        }
    }
    return bitmap;
}

TBitmap ProfileThumbnail(const std::string& path) {
    TThumbs thumbs;
    thumbs.Width = 96;
    thumbs.Height = 96;
    TBitmap picture;
    if (!thumbs.LoadThumbnail(path, picture) || picture.Empty())
        throw EInvalidGraphic("Not a picture: " + path);
    return picture;
}
