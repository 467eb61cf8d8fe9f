/*
 * Supplies the picture reader functions that the engine calls through a table of pointers, built
 * on Qt's image readers. One path decodes bytes already in memory in a named format, the other
 * reads a file and may shrink it. Both check the pixel count against a limit, bring the image to
 * 32-bit ARGB and blend it over white into a 24-bit bitmap. They hold no shared state besides the
 * list of format names, which is built once.
 */
#include "sharing/props/qtimage/qtpicturereader.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <cstdint>

namespace {

// The product is taken in 64 bits, since 65536 x 65536 would overflow an int. An invalid QSize is
// -1 x -1, which wraps to 1 and would pass, so callers test validity first.
bool TooLarge(const QSize& size, std::uint64_t maxPixels) {
    return static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height()) > maxPixels;
}

std::vector<std::string> QtFormats() {
    // Filled on the first call, and safely so when several threads make it at once; formats added
    // afterwards do not appear.
    static const std::vector<std::string> formats = [] {
        std::vector<std::string> list;
        for (const QByteArray& f : QImageReader::supportedImageFormats())
            list.push_back(f.toLower().toStdString());
        return list;
    }();
    return formats;
}

TBitmap DecodeWithQt(const std::string& bytes, const std::string& format, const TPictureLimits& limits) {
    // fromRawData does not copy: bytes must stay alive and unchanged while the buffer is read,
    // which holds here because both end with this call.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QByteArray::fromStdString(format));
    reader.setDecideFormatFromContent(false);
    // Most readers know the size from the header: refuse a large picture before it is decoded.
    // Qt's own allocation limit covers the readers that do not.
    const QSize size = reader.size();
    if (size.isValid() && TooLarge(size, limits.MaxPixels))
        throw EInvalidGraphic("Picture is too large");
    QImage image = reader.read();
    if (image.isNull())
        throw EInvalidGraphic("Picture cannot be read: " + reader.errorString().toStdString());
    // Catches pictures whose size was unknown before decoding.
    if (TooLarge(image.size(), limits.MaxPixels))
        throw EInvalidGraphic("Picture is too large");
    // Gives every source format the same layout, one QRgb per pixel with colours not multiplied by
    // alpha; the cast and the blending below depend on it.
    image = image.convertToFormat(QImage::Format_ARGB32);
    TBitmap out(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::uint8_t* dst = out.ScanLine(y);
        for (int x = 0; x < image.width(); ++x, dst += 3) {
            const QRgb p = src[x];
            // Blends over white in whole numbers, with 127 added to round to the nearest. A
            // channel of 1 at alpha 128 gives (128 + 32385 + 127) / 255 = 128. Bytes are written
            // blue, green, red.
            const unsigned a = static_cast<unsigned>(qAlpha(p)), white = (255 - a) * 255;
            dst[0] = static_cast<std::uint8_t>((static_cast<unsigned>(qBlue(p)) * a + white + 127) / 255);
            dst[1] = static_cast<std::uint8_t>((static_cast<unsigned>(qGreen(p)) * a + white + 127) / 255);
            dst[2] = static_cast<std::uint8_t>((static_cast<unsigned>(qRed(p)) * a + white + 127) / 255);
        }
    }
    return out;
}

// Failures give false instead of an exception, and bitmap is not touched until the image has been
// read.
bool LoadWithQt(const std::string& path, int size, std::uint64_t maxPixels, TBitmap& bitmap,
                TPictureTexts* texts) {
    QImageReader reader(QString::fromStdString(path));
    const QSize claimed = reader.size();
    // Stricter than DecodeWithQt: a file whose size is not known before decoding is refused.
    if (!claimed.isValid() || claimed.isEmpty() || TooLarge(claimed, maxPixels))
        return false;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return false;
    // Taken from the image as read, before scaling or conversion replaces it. Entries already in
    // the map stay unless a key matches.
    if (texts) {
        for (const QString& key : image.textKeys())
            (*texts)[key.toStdString()] = image.text(key).toStdString();
    }
    // Only shrinks, keeping the proportions: 400 x 200 with size 128 becomes 128 x 64, while 100 x
    // 50 stays as it is.
    if (size > 0 && (image.width() > size || image.height() > size))
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_ARGB32);
    bitmap.SetSize(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::uint8_t* out = bitmap.ScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(in[x]);
            const auto blend = [a](int c) {
                return static_cast<std::uint8_t>((c * a + 255 * (255 - a)) / 255);
            };
            out[x * 3] = blend(qBlue(in[x]));
            out[x * 3 + 1] = blend(qGreen(in[x]));
            out[x * 3 + 2] = blend(qRed(in[x]));
        }
    }
    return true;
}

} // namespace

TPictureReader QtPictureReader() {
    TPictureReader reader;
    reader.Formats = &QtFormats;
    reader.Decode = &DecodeWithQt;
    reader.LoadFile = &LoadWithQt;
    return reader;
}

// Replaces whatever reader was installed before, as a whole.
void InstallQtPictureReader() {
    SetPictureReader(QtPictureReader());
}
