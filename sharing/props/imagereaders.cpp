/*
 * Takes width, height, bit depth and, where the format's reader looks for them, resolution and
 * descriptive texts from the headers of JPEG, GIF, BMP, PCX, PNG and TIFF pictures, without
 * decoding pixels. Each ReadFromFile clears the old values, opens the file, checks its signature
 * or structure and reads fields at fixed offsets or by walking segments, chunks or directory
 * entries. The results stay in members for the getters, so ReadFromFile comes first and its result
 * counts: a false return can leave some members already filled.
 */
#include "sharing/props/imagereaders.h"

#include "sharing/props/exifdata.h"
#include "sharing/props/readerio.h"

#include <algorithm>
#include <cstring>

// Clears only what all picture readers share. A reader with resolution or text members of its own
// has to clear them itself, or a reused object would show those of the previous file.
void TImageFile::ResetData() {
    fileSize_ = 0;
    width_ = 0;
    height_ = 0;
    bitDepth_ = 0;
}

// ---------------------------------------------------------------------------------------------
// JPEG

bool TJpegFile::ReadFromFile(const std::string& path) {
    ResetData();
    horizontal_ = 0;
    vertical_ = 0;
    author_.clear();

    TReaderFile file(path);
    fileSize_ = file.Size();
    // Only this leading part is searched. A picture whose frame header lies beyond it is rejected,
    // even if its metadata was found.
    const std::string head = file.ReadAt(0, kHeadSize);

    const TJpegMetadata meta = ReadJpegMetadata(head);
    // The Windows author field goes before the EXIF artist, which is used only when the former is
    // empty.
    if (meta.HasExif) {
        horizontal_ = RoundHalfEven(meta.XResolution);
        vertical_ = RoundHalfEven(meta.YResolution);
        author_ = meta.Author.empty() ? meta.Artist : meta.Author;
    }
    // IPTC comes last and replaces whatever EXIF gave, also when its by-line is empty.
    if (meta.HasIptc)
        author_ = meta.ByLine;

    // Every look at the buffer below stays at least this far from its end, which covers the
    // fields read at a marker or at "JFIF".
    const auto last = static_cast<std::int64_t>(head.size()) - 128;
    // With fewer than 128 bytes read, last is negative, the loops do not run and the file is
    // refused. This depends on the signed arithmetic: an unsigned difference would wrap to a huge
    // bound.
    std::int64_t start = -1;
    for (std::int64_t p = 0; p <= last; ++p) {
        const auto at = static_cast<std::size_t>(p);
        // The start marker may stand behind other bytes, so it is searched for and not expected at
        // offset 0.
        if (Byte(head, at) == 0xFF && Byte(head, at + 1) == 0xD8 && Byte(head, at + 2) == 0xFF) {
            start = p;
            break;
        }
    }
    if (start < 0)
        return false;

    std::int64_t frame = -1;
    for (std::int64_t i = start + 2; i <= last;) {
        const auto at = static_cast<std::size_t>(i);
        // A run of FF bytes before a marker is legal fill; the second test steps through it one
        // byte at a time until the marker code follows.
        if (Byte(head, at) == 0xFF && Byte(head, at + 1) != 0xFF) {
            const std::uint32_t marker = Byte(head, at + 1);
            // These four codes open a frame header, the segment that holds the picture's size.
            if (marker >= 0xC0 && marker <= 0xC3) {
                frame = i;
                break;
            }
            // The stored length counts its own two bytes but not the marker's two. A segment at 2
            // with length 16 leads to 2 + 16 + 2 = 20. Jumping over whole segments also keeps the
            // frame header of a thumbnail embedded in EXIF from being taken for the picture's own.
            i += BE16(head, at + 2) + 2;
        } else {
            ++i;
        }
    }
    if (frame < 0)
        return false;
    const auto s = static_cast<std::size_t>(frame);
    // Behind the marker stand the length (2 bytes), the sample precision (1), the height, the
    // width and the number of components. The depth counts 8 bits for each component: 3 give 24, a
    // grey picture's 1 gives 8.
    height_ = static_cast<std::int32_t>(BE16(head, s + 5));
    width_ = static_cast<std::int32_t>(BE16(head, s + 7));
    bitDepth_ = static_cast<std::int32_t>(Byte(head, s + 9)) * 8;

    // A JFIF header found in the buffer overrides the EXIF resolution set above. The densities
    // stand 8 and 10 bytes after the J, behind the zero-ended name, the version and the unit byte.
    const auto jfif = std::string_view(head).find("JFIF");
    if (jfif != std::string_view::npos && static_cast<std::int64_t>(jfif) <= last) {
        horizontal_ = static_cast<std::int32_t>(BE16(head, jfif + 8));
        vertical_ = static_cast<std::int32_t>(BE16(head, jfif + 10));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// GIF, BMP, PCX

bool TGifFile::ReadFromFile(const std::string& path) {
    ResetData();
    TReaderFile file(path);
    fileSize_ = file.Size();
    const std::string h = file.ReadAt(0, 16);
    if (h.size() < 16 || h.compare(0, 3, "GIF") != 0)
        return false;
    width_ = static_cast<std::int32_t>(LE16(h, 6));
    height_ = static_cast<std::int32_t>(LE16(h, 8));
    // The low three bits hold the size of the global colour table as a power of two, less one:
    // 0xF7 gives 7 + 1 = 8 bits, or 256 colours.
    bitDepth_ = static_cast<std::int32_t>(Byte(h, 10) & 7) + 1;
    return true;
}

bool TBMPFile::ReadFromFile(const std::string& path) {
    ResetData();
    horizontal_ = 0;
    vertical_ = 0;
    TReaderFile file(path);
    fileSize_ = file.Size();
    const std::string h = file.ReadAt(0, 54);
    // The 54 bytes are the 14-byte file header and the 40-byte info header; the offsets below
    // count from the start of the file.
    if (h.size() < 54 || h.compare(0, 2, "BM") != 0)
        return false;
    // As stored: a negative height is a top-down picture.
    width_ = static_cast<std::int32_t>(LE32(h, 18));
    height_ = static_cast<std::int32_t>(LE32(h, 22));
    bitDepth_ = static_cast<std::int32_t>(LE16(h, 28));
    // Kept in the file's own unit, pixels per metre: 2835 stands for about 72 per inch.
    horizontal_ = static_cast<std::int32_t>(LE32(h, 38));
    vertical_ = static_cast<std::int32_t>(LE32(h, 42));
    return true;
}

bool TPCXFile::ReadFromFile(const std::string& path) {
    ResetData();
    horizontal_ = 0;
    vertical_ = 0;
    TReaderFile file(path);
    fileSize_ = file.Size();
    const std::string h = file.ReadAt(0, 66);
    if (h.size() < 66 || Byte(h, 0) != 0x0A)
        return false;
    // The header stores the picture's window with both edges included, hence the + 1: columns 0 to
    // 639 make a width of 640.
    width_ = static_cast<std::int32_t>(LE16(h, 8)) - static_cast<std::int32_t>(LE16(h, 4)) + 1;
    height_ = static_cast<std::int32_t>(LE16(h, 10)) - static_cast<std::int32_t>(LE16(h, 6)) + 1;
    // Colour planes times bits per pixel in each plane: 3 planes of 8 bits give 24.
    bitDepth_ = static_cast<std::int32_t>(Byte(h, 65) * Byte(h, 3));
    horizontal_ = static_cast<std::int32_t>(LE16(h, 12));
    vertical_ = static_cast<std::int32_t>(LE16(h, 14));
    return true;
}

// ---------------------------------------------------------------------------------------------
// PNG

bool TPNGFile::ReadFromFile(const std::string& path) {
    ResetData();
    static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
    TReaderFile file(path);
    fileSize_ = file.Size();
    if (file.ReadAt(0, 8) != std::string_view(kSignature, 8))
        return false;
    // Chunks: length, type, data, checksum. Only the chunk headers are read; every step moves
    // forward by at least the twelve bytes of a chunk's frame, so the walk ends with the file.
    std::int64_t pos = 8;
    bool first = true;
    for (;;) {
        const std::string head = file.ReadAt(pos, 8);
        // The file is accepted only when the walk reaches IEND, so one that ends earlier fails
        // here although its size may already be known.
        if (head.size() < 8)
            return false;
        const std::uint32_t length = BE32(head, 0);
        const std::string_view type = std::string_view(head).substr(4, 4);
        // IHDR has to be the first chunk and exactly 13 bytes long; otherwise the file is refused
        // before any field is read.
        if (first) {
            if (type != "IHDR" || length != 13)
                return false;
            const std::string ihdr = file.ReadAt(pos + 8, 13);
            if (ihdr.size() < 13)
                return false;
            width_ = static_cast<std::int32_t>(BE32(ihdr, 0));
            height_ = static_cast<std::int32_t>(BE32(ihdr, 4));
            const auto depth = static_cast<std::int32_t>(Byte(ihdr, 8));
            // The colour type gives the samples per pixel: grey 1, RGB 3, grey with alpha 2, RGB
            // with alpha 4, so 8-bit RGBA gives 32. A palette picture reports 8 whatever the width
            // of its indices, and an unknown type leaves 0.
            switch (Byte(ihdr, 9)) {
            case 0:
                bitDepth_ = depth;
                break;
            case 2:
                bitDepth_ = 3 * depth;
                break;
            case 3:
                bitDepth_ = 8;
                break;
            case 4:
                bitDepth_ = 2 * depth;
                break;
            case 6:
                bitDepth_ = 4 * depth;
                break;
            default:
                break;
            }
            first = false;
        } else if (type == "IEND") {
            return true;
        }
        // The twelve bytes are length, type and checksum. IHDR at 8 with 13 data bytes leads to 8
        // + 12 + 13 = 33. The 64-bit position keeps a large length from wrapping backwards.
        pos += 12 + static_cast<std::int64_t>(length);
    }
}

// ---------------------------------------------------------------------------------------------
// TIFF

namespace {

struct TTiffEntry {
    std::uint32_t Tag = 0;
    std::uint32_t Type = 0;
    std::uint32_t Count = 0;
    std::string Value; // the four bytes of the value field, as in the file
};

// Holds one image directory in memory and answers lookups by tag, in the byte order given at
// construction. It keeps a reference to the file and goes back to it for values stored elsewhere,
// so the file object must outlive it.
class TTiffDirectory {
  public:
    TTiffDirectory(const TReaderFile& file, bool bigEndian) : file_(file), big_(bigEndian) {}

    std::uint32_t U16(std::string_view b, std::size_t at) const { return big_ ? BE16(b, at) : LE16(b, at); }
    std::uint32_t U32(std::string_view b, std::size_t at) const { return big_ ? BE32(b, at) : LE32(b, at); }

    // Loads a two-byte count and that many 12-byte entries. No length check follows, so the
    // parsing relies on ReadExact delivering all the bytes asked for, unlike the ReadAt calls
    // below, whose results are measured. The 16-bit count limits the table to 65535 * 12 = 786420
    // bytes.
    void Read(std::uint32_t offset) {
        const std::string countBytes = file_.ReadExact(offset, 2);
        const std::uint32_t count = U16(countBytes, 0);
        const std::string raw =
            file_.ReadExact(static_cast<std::int64_t>(offset) + 2, 12 * std::size_t{count});
        entries_.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = 12 * std::size_t{i};
            entries_[i].Tag = U16(raw, at);
            entries_[i].Type = U16(raw, at + 2);
            entries_[i].Count = U32(raw, at + 4);
            // Kept undecoded because its meaning depends on type and count: either the value
            // itself or the file offset where it stands.
            entries_[i].Value = raw.substr(at + 8, 4);
        }
    }

    // The entries stand in ascending tag order, as the format requires.
    const TTiffEntry* Find(std::uint32_t tag) const {
        // A binary search, so a tag that stands out of order in the file may be reported as
        // absent. The returned pointer is valid only until the next Read.
        const auto it = std::lower_bound(entries_.begin(), entries_.end(), tag,
                                         [](const TTiffEntry& e, std::uint32_t t) { return e.Tag < t; });
        return it != entries_.end() && it->Tag == tag ? &*it : nullptr;
    }

    // A single integer: count 1, a byte, short or long type.
    std::int64_t Integer(std::uint32_t tag, std::int64_t fallback) const {
        const TTiffEntry* e = Find(tag);
        if (e == nullptr || e->Count != 1)
            return fallback;
        return IntegerOf(*e, fallback);
    }

    // A single number: as an integer, or a fraction (numerator and denominator at the offset).
    double Number(std::uint32_t tag) const {
        const TTiffEntry* e = Find(tag);
        if (e == nullptr || e->Count != 1)
            return 0;
        switch (e->Type) {
        case 5:
        case 10: {
            const std::string pair = file_.ReadAt(U32(e->Value, 0), 8);
            if (pair.size() < 8)
                return 0;
            // A zero denominator gives 0, the same answer as an absent tag; 720000 over 10000
            // gives 72.
            const double den = U32(pair, 4);
            return den == 0 ? 0 : U32(pair, 0) / den;
        }
        case 11: {
            const std::uint32_t bits = U32(e->Value, 0);
            float f = 0;
            // U32 has already applied the file's byte order, so the bits can be copied straight
            // into a float.
            std::memcpy(&f, &bits, sizeof f);
            return static_cast<double>(f);
        }
        case 12: {
            const std::string raw = file_.ReadAt(U32(e->Value, 0), 8);
            if (raw.size() < 8)
                return 0;
            // U32 orders the bytes within each half, and the conditions choose which half is the
            // upper one: the first in a big-endian file, the second in a little-endian one.
            const std::uint64_t bits =
                static_cast<std::uint64_t>(U32(raw, big_ ? 0 : 4)) << 32 | U32(raw, big_ ? 4 : 0);
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        default:
            return static_cast<double>(IntegerOf(*e, 0));
        }
    }

    // The raw bytes of the values: from the offset when they do not fit the value field. Values
    // beyond the end of the file are absent.
    std::string Bytes(const TTiffEntry& e, std::uint64_t size) const {
        if (size <= 4)
            return e.Value.substr(0, static_cast<std::size_t>(size));
        const std::string got = file_.ReadAt(U32(e.Value, 0), static_cast<std::size_t>(size));
        return got.size() == size ? got : std::string();
    }

    // The first value of an array tag.
    std::int64_t FirstValue(std::uint32_t tag, std::int64_t fallback) const {
        const TTiffEntry* e = Find(tag);
        if (e == nullptr || e->Count == 0)
            return fallback;
        // Whether the field holds a value or an offset depends on the size of the whole array, not
        // of one element. Three 16-bit depths take 6 bytes and are found through the offset; a
        // single one takes 2 and stands in the field itself.
        const std::size_t size = TiffTypeSize(e->Type);
        const std::string first =
            size * e->Count > 4 ? file_.ReadAt(U32(e->Value, 0), size) : e->Value.substr(0, size);
        if (first.size() < size)
            return fallback;
        if (size == 2)
            return U16(first, 0);
        if (size >= 4)
            return U32(first, 0);
        return Byte(first, 0);
    }

    // A text: its bytes, cut at the first zero.
    std::string Text(std::uint32_t tag) const {
        const TTiffEntry* e = Find(tag);
        if (e == nullptr || e->Count == 0)
            return {};
        // The count comes from the file, so it is capped before it decides how much is read.
        std::string bytes = Bytes(*e, std::min<std::uint32_t>(e->Count, TTiffFile::kMaxText));
        if (const auto zero = bytes.find('\0'); zero != std::string::npos)
            bytes.resize(zero);
        return Utf8OrLatin1(bytes);
    }

  private:
    // Short values fill the field from its first byte in both byte orders, so they must be read at
    // their own width. A big-endian 640 is 02 80 00 00: U16 gives 640, while U32 would give
    // 41943040.
    std::int64_t IntegerOf(const TTiffEntry& e, std::int64_t fallback) const {
        switch (e.Type) {
        case 1:
            return Byte(e.Value, 0);
        case 3:
        case 8:
            return U16(e.Value, 0);
        case 4:
            return U32(e.Value, 0);
        case 9:
            return static_cast<std::int32_t>(U32(e.Value, 0));
        default:
            return fallback;
        }
    }

    const TReaderFile& file_;
    bool big_;
    std::vector<TTiffEntry> entries_;
};

} // namespace

bool TTiffFile::ReadFromFile(const std::string& path) {
    ResetData();
    horizontal_ = 0;
    vertical_ = 0;
    for (std::string* text :
         {&artist_, &description_, &make_, &model_, &software_, &hostComputer_, &pageName_, &copyright_})
        text->clear();

    TReaderFile file(path);
    fileSize_ = file.Size();
    const std::string header = file.ReadExact(0, 8);
    // Any other mark is read as little-endian; the test for 42 in that order then turns away files
    // that are not TIFF.
    const bool big = header.compare(0, 2, "MM") == 0;
    TTiffDirectory dir(file, big);
    if (dir.U16(header, 2) != 42)
        return false;
    // Only the first directory is loaded, so for a file of several pages the first one is
    // described.
    dir.Read(dir.U32(header, 4));

    width_ = static_cast<std::int32_t>(dir.Integer(kImageWidth, 0));
    height_ = static_cast<std::int32_t>(dir.Integer(kImageLength, 0));
    if (width_ == 0 || height_ == 0)
        return false;
    // Both defaults are 1, so a file without these tags counts as one bit per pixel; 3 samples of
    // 8 bits give 24.
    bitDepth_ = static_cast<std::int32_t>(dir.Integer(kSamplesPerPixel, 1) *
                                          (dir.FirstValue(kBitsPerSample, 1) & 0xFF));

    horizontal_ = dir.Number(kXResolution);
    vertical_ = dir.Number(kYResolution);
    // Unit 3 means per centimetre and is converted to per inch: 100 becomes 254. A missing unit
    // counts as 2, inches.
    if (dir.Integer(kResolutionUnit, 2) == 3) {
        horizontal_ *= 2.54;
        vertical_ *= 2.54;
    }
    artist_ = dir.Text(kArtist);
    description_ = dir.Text(kImageDescription);
    make_ = dir.Text(kMake);
    model_ = dir.Text(kModel);
    software_ = dir.Text(kSoftware);
    hostComputer_ = dir.Text(kHostComputer);
    pageName_ = dir.Text(kPageName);
    copyright_ = dir.Text(kCopyright);
    return true;
}

// A horizontal value of 0 means that no resolution was found and gives an empty text; otherwise
// the form is "300 x 300".
std::string TTiffFile::GetResolution() {
    if (horizontal_ == 0)
        return {};
    return std::to_string(RoundHalfEven(horizontal_)) + " x " + std::to_string(RoundHalfEven(vertical_));
}

// Without an artist, the device stands in as make and model, joined by a dash only when both are
// present, then the software, then the host computer.
std::string TTiffFile::GetAuthor() {
    if (!artist_.empty())
        return artist_;
    std::string author = make_;
    if (!model_.empty())
        author += (author.empty() ? "" : " - ") + model_;
    if (!author.empty())
        return author;
    if (!software_.empty())
        return software_;
    return hostComputer_;
}

std::string TTiffFile::GetTitle() {
    if (!pageName_.empty())
        return pageName_;
    if (!description_.empty())
        return description_;
    return copyright_;
}
