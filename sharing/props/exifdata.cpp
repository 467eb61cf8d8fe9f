/*
 * Collects resolution, artist, author and by-line from the segments ahead of a JPEG's picture
 * data. ReadJpegMetadata walks the markers and hands matching payloads to ReadExif or ReadIptc,
 * which fill the same TJpegMetadata. Positions and lengths come from the file, so they are checked
 * against the block before use. Damage skips an entry or ends a walk, and what was found until
 * then is still returned.
 */
#include "sharing/props/exifdata.h"

#include "sharing/props/readerio.h"

namespace {

// TIFF tags and types in the EXIF block.
constexpr std::uint32_t kTagXResolution = 282;
constexpr std::uint32_t kTagYResolution = 283;
constexpr std::uint32_t kTagArtist = 315;
constexpr std::uint32_t kTagXPAuthor = 0x9C9D;
constexpr std::uint32_t kTypeAscii = 2;
constexpr std::uint32_t kTypeRational = 5;
constexpr std::uint32_t kTypeSRational = 10;

// The IPTC resource of a Photoshop block, and its by-line dataset (record 2, dataset 80).
constexpr std::uint32_t kIptcResource = 0x0404;

class TTiffView {
  public:
    // Everything but "MM" is read as little-endian; ReadExif lets just "II" and "MM" through.
    explicit TTiffView(std::string_view b) : b_(b), big_(b.size() >= 2 && b[0] == 'M' && b[1] == 'M') {}
    std::uint32_t U16(std::size_t at) const { return big_ ? BE16(b_, at) : LE16(b_, at); }
    std::uint32_t U32(std::size_t at) const { return big_ ? BE32(b_, at) : LE32(b_, at); }
    std::string_view Data() const { return b_; }

  private:
    std::string_view b_;
    bool big_;
};

// TIFF texts carry a closing zero; without one the whole text is kept.
std::string_view CutAtZero(std::string_view text) {
    const auto zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

void ReadExif(std::string_view tiff, TJpegMetadata& meta) {
    if (tiff.size() < 8 || !((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M')))
        return;
    const TTiffView v(tiff);
    if (v.U16(2) != 42)
        return;
    meta.HasExif = true;
    // Offsets count from the start of the TIFF header, which is why the "Exif" prefix is cut off
    // before the call.
    const std::size_t ifd = v.U32(4);
    if (!Fits(tiff, ifd, 2))
        return;
    const std::size_t count = v.U16(ifd);
    for (std::size_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the 2-byte count: with the directory at 8 they start at 10,
        // 22, 34.
        const std::size_t entry = ifd + 2 + 12 * i;
        if (!Fits(tiff, entry, 12))
            break;
        const std::uint32_t tag = v.U16(entry);
        const std::uint32_t type = v.U16(entry + 2);
        const std::uint32_t n = v.U32(entry + 4);
        // Multiplied in 64 bits, since a 32-bit product could wrap to a small size and pass the
        // check.
        const std::uint64_t bytes = static_cast<std::uint64_t>(TiffTypeSize(type)) * n;
        // Values of up to 4 bytes lie in the entry itself, longer ones at the offset stored there:
        // "Bob" with its zero fits, an 8-byte rational does not.
        const std::size_t at = bytes <= 4 ? entry + 8 : v.U32(entry + 8);
        if (bytes > tiff.size() || !Fits(tiff, at, static_cast<std::size_t>(bytes)))
            continue;
        const std::string_view value = tiff.substr(at, static_cast<std::size_t>(bytes));
        if ((tag == kTagXResolution || tag == kTagYResolution) &&
            (type == kTypeRational || type == kTypeSRational) && n >= 1) {
            const double num = v.U32(at);
            // A rational is numerator, then denominator; a zero denominator gives 0 instead of a
            // division by zero.
            const double den = v.U32(at + 4);
            (tag == kTagXResolution ? meta.XResolution : meta.YResolution) = den == 0 ? 0 : num / den;
        } else if (tag == kTagArtist && type == kTypeAscii) {
            meta.Artist = Utf8OrLatin1(TrimBlanks(CutAtZero(value)));
        } else if (tag == kTagXPAuthor) {
            meta.Author = TrimBlanks(Utf16LEToUtf8(value));
        }
    }
}

void ReadIptc(std::string_view block, TJpegMetadata& meta) {
    // The explicit length 14 keeps the closing zero as part of the signature.
    static constexpr std::string_view kPhotoshop("Photoshop 3.0\0", 14);
    if (block.substr(0, kPhotoshop.size()) != kPhotoshop)
        return;
    std::size_t pos = kPhotoshop.size();
    while (Fits(block, pos, 12) && block.substr(pos, 4) == "8BIM") {
        const std::uint32_t id = BE16(block, pos + 4);
        // A Pascal name padded to an even length, then the data size and the data (also padded).
        std::size_t p = pos + 6;
        // Length byte plus name, rounded up to even: a name of 0 letters takes 2 bytes, 3 take 4,
        // and 4 take 6.
        const std::size_t nameField = (Byte(block, p) + 2) & ~static_cast<std::size_t>(1);
        if (!Fits(block, p, nameField + 4))
            return;
        p += nameField;
        const std::size_t size = BE32(block, p);
        p += 4;
        if (!Fits(block, p, size))
            return;
        if (id == kIptcResource) {
            meta.HasIptc = true;
            const std::string_view data = block.substr(p, size);
            std::size_t r = 0;
            while (Fits(data, r, 5) && Byte(data, r) == 0x1C) {
                const std::uint32_t record = Byte(data, r + 1);
                const std::uint32_t dataset = Byte(data, r + 2);
                const std::size_t length = BE16(data, r + 3);
                if ((length & 0x8000) || !Fits(data, r + 5, length))
                    break; // extended lengths are not used for texts
                // The dataset may repeat; the first by-line that is not empty stays.
                if (record == 2 && dataset == 80 && meta.ByLine.empty())
                    meta.ByLine = Utf8OrLatin1(TrimBlanks(CutAtZero(data.substr(r + 5, length))));
                r += 5 + length;
            }
        }
        pos = p + size + (size & 1);
    }
}

} // namespace

TJpegMetadata ReadJpegMetadata(std::string_view jpeg) {
    TJpegMetadata meta;
    if (jpeg.size() < 4 || Byte(jpeg, 0) != 0xFF || Byte(jpeg, 1) != 0xD8)
        return meta;
    std::size_t pos = 2;
    while (Fits(jpeg, pos, 4)) {
        if (Byte(jpeg, pos) != 0xFF)
            break;
        const std::uint32_t marker = Byte(jpeg, pos + 1);
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            break; // the picture data starts
        // Restart markers and 0x01 stand alone, with no length after them.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        // The length counts its own two bytes, so less than 2 is damage and would make length - 2
        // wrap around.
        const std::size_t length = BE16(jpeg, pos + 2);
        if (length < 2 || !Fits(jpeg, pos + 2, length))
            break;
        const std::string_view payload = jpeg.substr(pos + 4, length - 2);
        static constexpr std::string_view kExif("Exif\0\0", 6);
        if (marker == 0xE1 && !meta.HasExif && payload.substr(0, kExif.size()) == kExif)
            ReadExif(payload.substr(kExif.size()), meta);
        else if (marker == 0xED && !meta.HasIptc)
            ReadIptc(payload, meta);
        pos += 2 + length;
    }
    return meta;
}
