/*
 * Reads picture size, frame rate, audio rates and duration of MPEG files from their first and, for
 * program streams, last 256 KiB. TMPegVFile needs just one sequence header, while TMPegFile takes
 * the system version from the first pack header, walks the start codes of the head and hands
 * packet payloads to ReadPacket, which fills the result fields. Time codes are converted after
 * that walk, because TimeCodeAt uses the frame rate it found. Both classes clear their results
 * before opening the file, so one object can be used for several files.
 */
#include "sharing/props/mpegfile.h"

#include "sharing/props/mpegaudio.h"
#include "sharing/props/readerio.h"

#include <cmath>

namespace {

constexpr char kSequenceStart[] = {0, 0, 1, static_cast<char>(0xB3)};
constexpr char kGroupStart[] = {0, 0, 1, static_cast<char>(0xB8)};
constexpr char kPackStart[] = {0, 0, 1, static_cast<char>(0xBA)};

// The length is given explicitly because the codes begin with zero bytes; a view made from the
// pointer alone would be empty.
std::string_view Code(const char (&code)[4]) {
    return {code, 4};
}

// AC3 (ATSC A/52): kbit/s by half the frame-size code, Hz by the top two bits.
constexpr int kAC3BitRates[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                192, 224, 256, 320, 384, 448, 512, 576, 640};
// The fourth entry gives the remaining two-bit code a rate of 0 and keeps the index inside the
// table.
constexpr int kAC3SampleRates[] = {48000, 44100, 32000, 0};
// DTS: Hz by the 4-bit SFREQ field, kbit/s by the 5-bit RATE field.
constexpr int kDTSSampleRates[] = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                                   44100, 0,    0,     12000, 24000, 48000, 0,     0};
// All 32 values of the 5-bit field have an entry, so the lookup in ReadPacket needs no range
// check.
constexpr int kDTSBitRates[] = {32,   56,   64,   96,   112,  128,  192,  224,  256,   320,  384,
                                448,  512,  576,  640,  768,  960,  1024, 1152, 1280,  1344, 1408,
                                1411, 1472, 1536, 1920, 2048, 3072, 3840, 0,    65535, 1};

} // namespace

double FrameRateOfCode(int code) {
    static constexpr double rates[] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    return code >= 1 && code <= 8 ? rates[code] : 0;
}

// Offsets count from the start code. The fields may be filled even when the result is false, as
// with a picture under 10 x 10, so callers must test the result before using them.
bool ParseSequenceHeader(std::string_view b, TSequenceHeader& header) {
    header = {};
    const std::size_t s = b.find(Code(kSequenceStart));
    if (s == std::string_view::npos || !Fits(b, s, 11))
        return false;
    // Width and height are 12 bits each and share the middle byte: 16 00 F0 gives 0x160 = 352 and
    // 0x0F0 = 240.
    header.Width = static_cast<std::int32_t>(Byte(b, s + 4) << 4 | Byte(b, s + 5) >> 4);
    header.Height = static_cast<std::int32_t>((Byte(b, s + 5) & 0x0F) << 8 | Byte(b, s + 6));
    header.FramesPerSecond = FrameRateOfCode(static_cast<int>(Byte(b, s + 7) & 0x0F));
    // An 18-bit count of 400 bit/s units spread over 8, 8 and 2 bits: 02 CE C0 gives 2875, hence
    // 1150000 bit/s.
    const std::uint32_t rate = Byte(b, s + 8) << 10 | Byte(b, s + 9) << 2 | Byte(b, s + 10) >> 6;
    header.BitRate = rate == 0x3FFFF ? 0 : static_cast<std::int32_t>(rate * 400);
    return header.Width >= 10 && header.Height >= 10;
}

bool TMPegVFile::ReadFromFile(const std::string& path) {
    fileSize_ = 0;
    header_ = {};
    TReaderFile file(path);
    fileSize_ = file.Size();
    const bool found = ParseSequenceHeader(file.ReadAt(0, kHeadSize), header_);
    // A header rejected for its size has left its values behind; clearing them makes the getters
    // report 0.
    if (!found)
        header_ = {};
    return found;
}

void TMPegFile::ResetData() {
    fileSize_ = 0;
    version_ = kUnknown;
    hasVideo_ = false;
    width_ = height_ = sampleRate_ = bitRate_ = 0;
    framesPerSecond_ = 0;
    duration_ = 0;
    done_.clear();
}

// True makes the caller skip later packets of the stream; false leaves them to be tried. Audio
// streams share sampleRate_ and bitRate_, so the one described last sets them.
bool TMPegFile::ReadPacket(int streamId, int subStream, std::string_view payload) {
    if (streamId >= 0xE0) {
        TSequenceHeader h;
        if (!ParseSequenceHeader(payload, h))
            return false;
        hasVideo_ = true;
        width_ = h.Width;
        height_ = h.Height;
        framesPerSecond_ = h.FramesPerSecond;
        return true;
    }
    if (streamId >= 0xC0) {
        for (std::size_t i = 0; i + 4 <= payload.size(); ++i) {
            // Eleven set bits mark an audio frame header, and the first match settles the stream.
            if (Byte(payload, i) != 0xFF || Byte(payload, i + 1) < 0xE0)
                continue;
            const TMPEGFrameHeader frame = DecodeFrameHeader(payload.substr(i, 4));
            sampleRate_ = FrameSampleRate(frame);
            bitRate_ = FrameBitRate(frame) * 1000;
            return true;
        }
        return false;
    }
    if (subStream >= 0x80 && subStream <= 0x87) {
        const std::size_t sync = payload.find("\x0B\x77");
        if (sync == std::string_view::npos || !Fits(payload, sync, 5))
            return false;
        // The top two bits select the sample rate, the low six the bit rate: 0x1C gives 48000 Hz
        // and index 14, 384 kbit/s. Indexes run to 31, past the table's end, hence the check.
        const std::uint32_t b = Byte(payload, sync + 4);
        sampleRate_ = kAC3SampleRates[b >> 6];
        const std::uint32_t index = (b & 0x3F) / 2;
        bitRate_ = index < std::size(kAC3BitRates) ? kAC3BitRates[index] * 1000 : 0;
        return true;
    }
    if (subStream >= 0x88 && subStream <= 0x8F) {
        const std::size_t sync = payload.find("\x7F\xFE\x80\x01");
        if (sync == std::string_view::npos || !Fits(payload, sync, 10))
            return false;
        // The 5-bit rate code straddles both bytes. With 35 E0 the sample-rate index is 13 (48000
        // Hz) and the bit-rate index 01 111 = 15 (768 kbit/s).
        const std::uint32_t b8 = Byte(payload, sync + 8), b9 = Byte(payload, sync + 9);
        sampleRate_ = kDTSSampleRates[(b8 >> 2) & 0x0F];
        bitRate_ = kDTSBitRates[(b8 & 3) << 3 | b9 >> 5] * 1000;
        return true;
    }
    if (subStream >= 0xA0 && subStream <= 0xA8) {
        if (payload.size() < 6)
            return false;
        // Byte 0 of the payload is still the sub-stream number here. bitRate_ is left as it was.
        sampleRate_ = ((Byte(payload, 5) >> 4) & 3) == 1 ? 96000 : 48000;
        return true;
    }
    return false;
}

// The caller must make sure that 8 bytes are readable at p. Bytes 00 19 46 00 after the start code
// give 0 h, 1 min, 10 s and 12 pictures; at 25 frames per second that is 70480 ms. Bit 3 of the
// second byte belongs to no field and is masked out.
std::int64_t TMPegFile::TimeCodeAt(std::string_view b, std::size_t p) const {
    const std::uint32_t b4 = Byte(b, p + 4), b5 = Byte(b, p + 5), b6 = Byte(b, p + 6), b7 = Byte(b, p + 7);
    const std::int64_t hours = (b4 >> 2) & 0x1F;
    const std::int64_t minutes = (b4 & 3) << 4 | b5 >> 4;
    const std::int64_t seconds = (b5 & 7) << 3 | b6 >> 5;
    const std::int64_t pictures = (b6 & 0x1F) << 1 | b7 >> 7;
    std::int64_t ms = hours * 3600000 + minutes * 60000 + seconds * 1000;
    // Without a frame rate the picture count cannot be turned into time, so the result stays at
    // whole seconds.
    if (framesPerSecond_ > 0)
        ms += static_cast<std::int64_t>(std::nearbyint(pictures * 1000 / framesPerSecond_));
    return ms;
}

bool TMPegFile::ReadFromFile(const std::string& path) {
    ResetData();
    TReaderFile file(path);
    fileSize_ = file.Size();
    const std::string headText = file.ReadAt(0, kHeadSize);
    const std::string tailText = file.ReadAt(fileSize_ > static_cast<std::int64_t>(kTailSize)
                                                 ? fileSize_ - static_cast<std::int64_t>(kTailSize)
                                                 : 0,
                                             kTailSize);
    const std::string_view head = headText, tail = tailText;
    if (head.size() < kMargin)
        return false;
    // Stopping early keeps the fixed offsets read below, up to p + 8, inside the buffer.
    const std::size_t limit = head.size() - kMargin;
    const std::size_t pack = head.find(Code(kPackStart));
    if (pack == std::string_view::npos || pack >= limit)
        return false;
    const std::uint32_t marker = Byte(head, pack + 4);
    // With any other marker byte the walk skips every packet, but the duration is still worked out
    // and the result is true.
    version_ = marker == 0x21 ? kMpeg1 : marker == 0x44 ? kMpeg2 : kUnknown;

    std::size_t examined = 0;
    // The walk moves on by single bytes, not by packet lengths, so it needs no intact packet
    // chain.
    for (std::size_t p = 0; p + 4 <= limit; ++p) {
        if (Byte(head, p) != 0 || Byte(head, p + 1) != 0 || Byte(head, p + 2) != 1)
            continue;
        const int id = static_cast<int>(Byte(head, p + 3));
        if (id < 0xB9 || id > 0xEF || (id != 0xBD && id < 0xBF))
            continue;
        std::size_t payload = 0, length = 0;
        if (version_ == kMpeg1) {
            payload = p + 6;
            length = kMpeg1Payload;
        } else if (version_ == kMpeg2) {
            // The packet length, two flag bytes and the header-data length; only packets whose
            // first flag byte has its top bit set carry the MPEG-2 header.
            const std::uint32_t packetLength = BE16(head, p + 4);
            const std::uint32_t flags = Byte(head, p + 6);
            const std::uint32_t headerLength = Byte(head, p + 8);
            if (!(flags & 0x80))
                continue;
            // With a packet length of 2028 and 5 header bytes, the payload starts at p + 14 and is
            // 2020 bytes long.
            payload = p + 9 + headerLength;
            length = packetLength >= 3 + headerLength ? packetLength - 3 - headerLength : 0;
        } else {
            continue;
        }
        // substr throws for a start past the end; a length that runs past the end is merely
        // clipped.
        if (payload >= head.size())
            continue;
        const std::string_view data = head.substr(payload, length);
        const int sub = id == 0xBD && !data.empty() ? static_cast<int>(Byte(data, 0)) : -1;
        // Sub-stream 0x80 of private stream 1 becomes 0xBD80; streams without a sub-stream get
        // 0xFF as low byte, such as 0xE0FF.
        const int key = id << 8 | (sub & 0xFF);
        if (done_.count(key) != 0)
            continue;
        // Packets that never describe their stream are examined up to a budget, so that a head
        // full of start codes with long payloads cannot hold the caller.
        examined += data.size();
        if (examined > kScanBudget)
            break;
        if (ReadPacket(id, sub, data))
            done_.insert(key);
    }

    const std::size_t first = head.find(Code(kGroupStart));
    if (first != std::string_view::npos && Fits(head, first, 8)) {
        const std::int64_t start = TimeCodeAt(head, first);
        std::int64_t end = start;
        // With no later time code in the tail, end equals start and the duration is 0.
        if (tail.size() > kMargin) {
            const std::size_t last = tail.rfind(Code(kGroupStart), tail.size() - kMargin);
            if (last != std::string_view::npos)
                end = TimeCodeAt(tail, last);
        }
        // Time codes that run backwards (a joined or damaged stream) give no duration.
        duration_ = end > start ? end - start : 0;
    }
    return true;
}
