/*
 * Reads the identification and comment packets at the start of an Ogg file and the sample count
 * from its end. ReadFromFile fetches pages through ReadPage, joins their segments into packets,
 * tells Vorbis from Speex by the signature and hands the collected comment packet to
 * TVorbisComment. LastGranule works separately, searching backwards from the end of the file.
 * GetDuration and GetBitRate compute from the stored fields at each call, so ReadFromFile must
 * come first.
 */
#include "sharing/props/speex.h"

#include "sharing/props/readerio.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::size_t kSegmentCountAt = 26;
// The granule position is a 64-bit little-endian number; LastGranule takes its lower half.
constexpr std::size_t kGranuleAt = 6;
// Vorbis header packets begin with a type byte, 1 for identification and 3 for comments, followed
// by "vorbis".
const std::string kVorbisId = std::string("\x01", 1) + "vorbis";
const std::string kVorbisComment = std::string("\x03", 1) + "vorbis";
constexpr std::string_view kSpeexId = "Speex   ";

// One page's header and segment table at offset: the sizes of its segments, and where its body
// starts; false when the page is not there.
bool ReadPage(const TReaderFile& file, std::int64_t offset, std::vector<std::uint8_t>& segments,
              std::int64_t& body) {
    const std::string header = file.ReadAt(offset, TSpeex::kPageHeader);
    // ReadAt answers short at the end of the file, so the length is checked before any byte is
    // used.
    if (header.size() != TSpeex::kPageHeader || header.compare(0, 4, "OggS") != 0)
        return false;
    const std::size_t count = Byte(header, kSegmentCountAt);
    const std::string table = file.ReadAt(offset + static_cast<std::int64_t>(TSpeex::kPageHeader), count);
    if (table.size() != count)
        return false;
    // The outputs are set only once the whole table is there; on failure the caller's values
    // remain.
    segments.assign(table.begin(), table.end());
    body = offset + static_cast<std::int64_t>(TSpeex::kPageHeader + count);
    return true;
}

} // namespace

void TVorbisComment::Clear() {
    vendor_.clear();
    comments_.clear();
}

void TVorbisComment::Parse(std::string_view b) {
    Clear();
    if (!Fits(b, 0, 4))
        return;
    const std::size_t vendor = LE32(b, 0);
    // substr cuts at the packet's end, so a vendor text that runs over is kept in part before the
    // check below gives up.
    vendor_ = Utf8OrLatin1(b.substr(4, vendor));
    // Also guarantees that 4 + vendor does not pass the end of the packet.
    if (vendor > b.size() - 4)
        return;
    std::size_t p = 4 + vendor;
    if (!Fits(b, p, 4))
        return;
    const std::uint32_t count = LE32(b, p);
    p += 4;
    // The count comes from the file, so the loop also ends at the limit of kept comments or where
    // no further length field fits.
    for (std::uint32_t i = 0; i < count && comments_.size() < kMaxComments && Fits(b, p, 4); ++i) {
        const std::size_t length = LE32(b, p);
        p += 4;
        const std::string_view text = b.substr(p, std::min(length, kMaxCommentLength));
        comments_.push_back(Utf8OrLatin1(text));
        if (length > b.size() - p)
            return;
        // Moves by the full length, even when the stored text was cut, to reach the next length
        // field.
        p += length;
    }
}

void TSpeex::ResetData() {
    fileSize_ = 0;
    sampleRate_ = channels_ = nominalBitRate_ = samples_ = 0;
    version_.clear();
    comment_.Clear();
}

std::int32_t TSpeex::LastGranule(const TReaderFile& file) const {
    const std::int64_t size = file.Size();
    for (int w = 0; w < kMaxWindows; ++w) {
        // Neighbouring windows overlap by 10 bytes, so a signature cut by the start of one lies
        // whole in the next. For a size of 10000 they start at 9749, then 9508. All 50 reach back
        // 12060 bytes.
        const std::int64_t start = size - kWindow - w * kWindowStep;
        if (start < 0)
            break;
        // The window and the rest of a page header that starts inside it.
        const std::string window = file.ReadAt(start, kWindow + kGranuleAt + 4);
        // rfind gives the last page in the window, and as windows run from the end backwards, the
        // first hit is the last one in the searched part.
        const std::size_t found = std::string_view(window).substr(0, kWindow).rfind("OggS");
        if (found == std::string::npos)
            continue;
        if (!Fits(window, found + kGranuleAt, 4))
            return 0;
        return static_cast<std::int32_t>(LE32(window, found + kGranuleAt));
    }
    return 0;
}

bool TSpeex::ReadFromFile(const std::string& path) {
    ResetData();
    TReaderFile file(path);
    fileSize_ = file.Size();

    std::vector<std::uint8_t> segments;
    std::int64_t body = 0;
    if (!ReadPage(file, 0, segments, body))
        return false;
    // The first packet: the segments up to and including the first one below 255.
    std::size_t length = 0, used = 0;
    for (; used < segments.size(); ++used) {
        // A size of 255 means that the packet goes on: segments of 255 and 20 make 275 bytes, with
        // used ending at 2.
        length += segments[used];
        if (segments[used] < 255) {
            // The break skips the loop's own step, so the closing segment is counted here.
            ++used;
            break;
        }
    }
    const std::string packet = file.ReadAt(body, length);
    // The length check covers the last field read, four bytes at 20; the Speex branch likewise
    // needs 48 + 4.
    if (packet.compare(0, kVorbisId.size(), kVorbisId) == 0 && packet.size() >= 24) {
        channels_ = static_cast<std::int32_t>(Byte(packet, 11));
        sampleRate_ = static_cast<std::int32_t>(LE32(packet, 12) & 0xFFFF);
        // From bit/s to kbit/s: 128000 becomes 128. Read as signed, so a negative value for "not
        // set" fails the test for a positive rate in GetDuration.
        nominalBitRate_ = RoundHalfEven(static_cast<std::int32_t>(LE32(packet, 20)) / 1000.0);
    } else if (packet.compare(0, kSpeexId.size(), kSpeexId) == 0 && packet.size() >= 52) {
        version_ = TrimRightBlanks(std::string_view(packet).substr(8, 20));
        sampleRate_ = static_cast<std::int32_t>(LE32(packet, 36) & 0xFFFF);
        channels_ = static_cast<std::int32_t>(LE32(packet, 48));
    } else {
        return false;
    }
    const bool vorbis = packet.compare(0, kVorbisId.size(), kVorbisId) == 0;

    // The comment packet starts with the next packet: on the same page after the first, or on the
    // following pages; it goes on over further pages while its last segment is 255 long.
    std::int64_t offset = body;
    // Skips the first packet, leaving offset at the first segment not yet used.
    for (std::size_t i = 0; i < used; ++i)
        offset += segments[i];
    std::string comment;
    bool complete = false;
    std::size_t next = used;
    for (int pages = 0; !complete && pages < kMaxCommentPages && comment.size() < kMaxCommentPacket;
         ++pages) {
        if (next >= segments.size()) {
            // With the table used up, offset has passed the whole body and stands where the next
            // page starts.
            if (!ReadPage(file, offset, segments, body))
                break;
            offset = body;
            next = 0;
        }
        std::size_t take = 0;
        // Running out of segments before one below 255 leaves complete false, and the next round
        // continues on the following page. Pages with an empty table count as well, so the loop
        // ends.
        for (; next < segments.size(); ++next) {
            take += segments[next];
            if (segments[next] < 255) {
                ++next;
                complete = true;
                break;
            }
        }
        comment += file.ReadAt(offset, std::min(take, kMaxCommentPacket));
        offset += static_cast<std::int64_t>(take);
    }
    std::string_view list = comment;
    // Speex comment packets have no signature and start directly with the vendor length.
    if (vorbis && list.substr(0, kVorbisComment.size()) == kVorbisComment)
        list.remove_prefix(kVorbisComment.size());
    // A packet cut short by the limits or the end of the file is parsed too; Parse keeps what is
    // inside.
    comment_.Parse(list);

    samples_ = LastGranule(file);
    return true;
}

std::int64_t TSpeex::GetDuration() {
    // In milliseconds, widened before the multiplication: 480000 samples at 48000 Hz give 10000.
    if (samples_ > 0)
        return sampleRate_ == 0 ? 0 : static_cast<std::int64_t>(samples_) * 1000 / sampleRate_;
    // Without a sample count the duration is estimated from the nominal rate: 1000000 bytes at 128
    // kbit/s with two channels give 62500 ms.
    if (nominalBitRate_ > 0 && channels_ > 0)
        return fileSize_ * 2000 / nominalBitRate_ / channels_ / 125;
    return 0;
}

std::int32_t TSpeex::GetBitRate() {
    const std::int64_t duration = GetDuration();
    if (duration == 0)
        return 0;
    // Bits per millisecond equal kbit/s: 8000000 bits over 62500 ms give 128.
    return RoundHalfEven(static_cast<double>(fileSize_) * 8 / static_cast<double>(duration));
}
