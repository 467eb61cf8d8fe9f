#include "sharing/props/aacfile.h"
#include "sharing/props/ac3file.h"
#include "sharing/props/dtsfile.h"
#include "sharing/props/mpegplus.h"
#include "sharing/props/twinvq.h"
#include "tests/sharing/props/propsbytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace propstest;

namespace {

// Big-endian bit fields written one after the other.
class TBitWriter {
  public:
    void Put(std::uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i)
            bits_.push_back(i < 64 ? (value >> i) & 1 : 0);
    }
    std::string Bytes() const {
        std::string out((bits_.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i])
                out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
        return out;
    }

  private:
    std::vector<int> bits_;
};

// An ADTS frame of the given length: the 7-byte header and zero fill. With the version bit clear
// the frame length sits two bits later (the older MPEG-4 layout).
std::string AdtsFrame(int sampleRateIndex, int length, int fullness, bool mpeg2 = true) {
    TBitWriter w;
    w.Put(0xFFF, 12);
    w.Put(mpeg2 ? 1 : 0, 1);
    w.Put(0, 2); // layer
    w.Put(1, 1); // no check word
    w.Put(1, 2); // profile
    w.Put(static_cast<std::uint64_t>(sampleRateIndex), 4);
    w.Put(0, 1);
    w.Put(2, 3); // channels
    w.Put(0, 4); // original, home, two copyright bits
    // MPEG-2 and MPEG-4 headers alike: the frame length follows at bit 30 (the MPEG-4 header has
    // no emphasis field; real files made by today's encoders are MPEG-4).
    w.Put(static_cast<std::uint64_t>(length), 13);
    w.Put(static_cast<std::uint64_t>(fullness), 11);
    w.Put(0, 2);
    std::string frame = w.Bytes();
    frame.resize(std::max(static_cast<std::size_t>(length), frame.size()), '\0');
    return frame;
}

std::string AdifHeader(bool idPresent, bool variable, std::uint32_t bitRate, int sampleRateIndex) {
    TBitWriter w;
    for (char c : std::string("ADIF"))
        w.Put(static_cast<std::uint8_t>(c), 8);
    w.Put(idPresent ? 1 : 0, 1);
    if (idPresent)
        w.Put(0x123456789ULL, 72);
    w.Put(0, 2); // original, home
    w.Put(variable ? 1 : 0, 1);
    w.Put(bitRate, 23);
    w.Put(0, 4); // program config elements
    if (!variable)
        w.Put(0, 20); // buffer fullness
    w.Put(0, 4);      // element instance tag
    w.Put(1, 2);      // object type
    w.Put(static_cast<std::uint64_t>(sampleRateIndex), 4);
    w.Put(0, 32);
    return w.Bytes();
}

TEST(AACfile, StreamHeaders) {
    struct {
        const char* name;
        std::string content;
        TAACfile::THeader header;
        std::int32_t sampleRate, bitRate;
    } cases[] = {
        // A constant rate uses the first frame: Round(44100 x 372 x 8 / 1024).
        {"cbr", AdtsFrame(4, 372, 100) + AdtsFrame(4, 500, 100), TAACfile::THeader::ADTS, 44100, 128166},
        // A variable rate averages every frame: 48000 x 1200 x 8 / 1024 / 3.
        {"vbr", AdtsFrame(3, 300, 2047) + AdtsFrame(3, 400, 2047) + AdtsFrame(3, 500, 2047),
         TAACfile::THeader::ADTS, 48000, 150000},
        {"mpeg4", AdtsFrame(4, 372, 100, false), TAACfile::THeader::ADTS, 44100, 128166},
        // Bytes after the last frame (a tag) are no frame and do not lower the rate.
        {"vbr then a tag", AdtsFrame(3, 300, 2047) + AdtsFrame(3, 300, 2047) + "TAG" + std::string(125, 'x'),
         TAACfile::THeader::ADTS, 48000, 112500},
        // A frame shorter than its header ends the walk: Round(48000 x 303 x 8 / 1024 / 2).
        {"tiny frame", AdtsFrame(3, 300, 2047) + AdtsFrame(3, 3, 2047) + std::string(1000, '\0'),
         TAACfile::THeader::ADTS, 48000, 56812},
        {"adif id", AdifHeader(true, false, 128000, 3), TAACfile::THeader::ADIF, 48000, 128000},
        {"adif variable", AdifHeader(false, true, 96000, 7), TAACfile::THeader::ADIF, 22050, 96000},
        {"neither", "garbage bytes", TAACfile::THeader::None, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TAACfile reader;
        // The tag readers refuse files shorter than an ID3v1 tag; the stream is padded past that.
        std::string content = c.content;
        content.resize(std::max<std::size_t>(content.size(), 200), '\0');
        ASSERT_TRUE(reader.ReadFromFile(WriteFixture("a.aac", content)));
        EXPECT_EQ(reader.Header(), c.header);
        EXPECT_EQ(reader.GetSampleRate(), c.sampleRate);
        EXPECT_EQ(reader.GetBitRate(), c.bitRate);
        EXPECT_EQ(reader.GetFileType(), "audio");
    }
    TAACfile tooShort;
    EXPECT_FALSE(tooShort.ReadFromFile(WriteFixture("b.aac", AdifHeader(false, false, 128000, 4))));
}

TEST(AACfile, DurationBehindTheTagAndTexts) {
    // 5,000,000 bytes of stream at 128,000 bit/s last 312.5 s.
    std::string stream = AdifHeader(false, false, 128000, 4);
    stream.resize(5000000, '\0');
    TAACfile plain;
    ASSERT_TRUE(plain.ReadFromFile(WriteFixture("plain.aac", stream)));
    EXPECT_EQ(plain.GetDuration(), 312500);

    const std::string tag =
        Id3v2(3, 0, Frame3("TIT2", Latin1Text("From ID3v2")) + Frame3("TYER", Latin1Text("2001")));
    const std::string ape = ApeTag(ApeItem("Title", "From APE"), 1);
    TAACfile tagged;
    ASSERT_TRUE(tagged.ReadFromFile(WriteFixture("tagged.aac", tag + stream + ape)));
    EXPECT_EQ(tagged.GetSampleRate(), 44100);
    EXPECT_EQ(tagged.GetBitRate(), 128000);
    // The tag in front does not count; the APE tag behind does (it lies in the file size).
    EXPECT_EQ(tagged.GetDuration(), static_cast<std::int64_t>(stream.size() + ape.size()) * 8000 / 128000);
    EXPECT_EQ(tagged.GetTitle(), "From APE");
    EXPECT_EQ(tagged.GetYear(), 2001);
}

TEST(AC3File, RateByte) {
    struct {
        int rateByte;
        std::int32_t sampleRate, bitRate;
    } cases[] = {
        {0x1C, 48000, 384}, // (0x1C and 0x3F) div 2 = 14
        {0x40, 44100, 32},
        {0x80 | 0x25, 32000, 640},
        {0xC0 | 0x26, 0, 0}, // beyond the table
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rateByte);
        TAC3File reader;
        const std::string content = Bytes({0x0B, 0x77, 0x12, 0x34, c.rateByte}) + std::string(995, '\0');
        ASSERT_TRUE(reader.ReadFromFile(WriteFixture("a.ac3", content)));
        EXPECT_EQ(reader.GetSampleRate(), c.sampleRate);
        EXPECT_EQ(reader.GetBitRate(), c.bitRate);
        EXPECT_EQ(reader.GetDuration(), c.bitRate ? 8000 / c.bitRate : 0);
        EXPECT_EQ(reader.GetFileSize(), 0); // not exposed
    }
    TAC3File other;
    EXPECT_FALSE(other.ReadFromFile(WriteFixture("b.ac3", Bytes({0x77, 0x0B, 0, 0, 0x1C}))));
    EXPECT_THROW(other.ReadFromFile(testsupport::TestHome() + "/gone.ac3"), EFOpenError);
}

TEST(DTS, FrameHeaderFields) {
    struct {
        int byte8, byte9;
        std::int32_t sampleRate, bitRate;
    } cases[] = {
        {0x35, 0xE0, 48000, 768}, // SFREQ 13, RATE 15
        {0x20, 0x20, 44100, 56},  // SFREQ 8, RATE 1
        {0x1F, 0xA0, 22050, 0},   // SFREQ 7, RATE 29: open
        {0x13, 0xC0, 0, 65535},   // SFREQ 4 is not used; RATE 30: variable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte8);
        const std::string content =
            Bytes({0x7F, 0xFE, 0x80, 0x01, 0, 0, 0, 0, c.byte8, c.byte9}) + std::string(990, 0);
        TDTS reader;
        ASSERT_TRUE(reader.ReadFromFile(WriteFixture("a.dts", content)));
        EXPECT_EQ(reader.GetSampleRate(), c.sampleRate);
        EXPECT_EQ(reader.GetBitRate(), c.bitRate);
        EXPECT_EQ(reader.GetDuration(), c.bitRate ? 8000 / c.bitRate : 0);
        EXPECT_EQ(reader.GetFileSize(), 1000);
    }
    TDTS other;
    EXPECT_FALSE(other.ReadFromFile(WriteFixture("b.dts", "not dts at all")));
}

std::string MusepackHeader(std::uint32_t first, std::uint32_t second, int rateBits) {
    std::string h = LE32(first) + LE32(second) + std::string(24, '\0');
    h[10] = static_cast<char>(rateBits);
    return h;
}

TEST(MPEGplus, StreamVersions) {
    struct {
        const char* name;
        std::string header;
        int version;
        std::int32_t sampleRate;
        std::uint32_t frames;
        std::int64_t duration;
        std::int32_t bitRate;
    } cases[] = {
        // 10,000 frames of 1152 samples at 44,100 Hz; the rate from the audio size.
        {"7", MusepackHeader(0x072B504D, 10000, 0), 7, 44100, 10000, 261224, 0},
        {"7.1", MusepackHeader(0x172B504D, 5000, 1), 71, 48000, 5000, 120000, 0},
        // Versions 4 and 5 carry their bit rate in the top nine bits of the first word.
        {"5", MusepackHeader(160u << 23 | 0x0E00, 100, 3), 5, 32000, 100, 3600, 160},
        {"4", MusepackHeader(128u << 23 | 0x0600, 200u << 16, 2), 4, 37800, 200, 6095, 128},
        {"none", std::string(32, 'x'), 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content = c.header;
        content.resize(100032, '\0');
        TMPEGplus reader;
        ASSERT_TRUE(reader.ReadFromFile(WriteFixture("a.mpc", content)));
        EXPECT_EQ(reader.StreamVersion(), c.version);
        EXPECT_EQ(reader.GetSampleRate(), c.sampleRate);
        EXPECT_EQ(reader.Frames(), c.frames);
        EXPECT_EQ(reader.GetDuration(), c.duration);
        if (c.bitRate) {
            EXPECT_EQ(reader.GetBitRate(), c.bitRate);
        }
    }
    // Without a header bit rate: Round(100,032 x 8 x 44.1 / 10,000 / 1152) = 3 kbit/s.
    TMPEGplus v7;
    std::string content = MusepackHeader(0x072B504D, 10000, 0);
    content.resize(100032, '\0');
    ASSERT_TRUE(v7.ReadFromFile(WriteFixture("b.mpc", content + Id3v1("Title", "Artist", "Album", "1998"))));
    EXPECT_EQ(v7.GetBitRate(), 3);
    EXPECT_EQ(v7.GetTitle(), "Title");
    EXPECT_EQ(v7.GetYear(), 1998);

    TMPEGplus shortFile;
    EXPECT_FALSE(shortFile.ReadFromFile(WriteFixture("c.mpc", "MP+\x07")));
}

std::string TwinChunk(const std::string& id, const std::string& data) {
    return id + BE32(static_cast<std::uint32_t>(data.size())) + data;
}

TEST(TwinVQ, HeaderAndTextChunks) {
    // "TWIN", the version, the header size; the COMM chunk holds channels, kbit/s and kHz.
    const std::string chunks = TwinChunk("COMM", BE32(0) + BE32(48) + BE32(44) + BE32(0)) +
                               TwinChunk("NAME", "  Title  ") + TwinChunk("AUTH", "Author") +
                               TwinChunk("ALBM", std::string(300, 'a')) + TwinChunk("DATA", "");
    const std::uint32_t headerSize = static_cast<std::uint32_t>(chunks.size());
    std::string content = "TWIN" + std::string("97012000") + BE32(headerSize) + chunks;
    // 60,000 bytes of audio behind the header part: 60,000 / 125 / 48 = 10 s.
    content.resize(headerSize + 20 + 60000, '\0');
    TTwinVQ reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("a.vqf", content)));
    EXPECT_EQ(reader.GetBitRate(), 48000);
    EXPECT_EQ(reader.GetSampleRate(), 44100);
    EXPECT_EQ(reader.GetDuration(), 10000);
    EXPECT_EQ(reader.GetTitle(), "Title");
    EXPECT_EQ(reader.GetArtist(), "Author");
    EXPECT_EQ(reader.GetAlbum(), std::string(250, 'a'));

    TTwinVQ other;
    EXPECT_TRUE(other.ReadFromFile(WriteFixture("b.vqf", std::string(40, 'x'))));
    EXPECT_EQ(other.GetBitRate(), 0);
    EXPECT_FALSE(other.ReadFromFile(WriteFixture("c.vqf", "TWIN")));
}

} // namespace
