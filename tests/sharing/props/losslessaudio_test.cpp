/*
 * Tests the FLAC, Monkey's Audio, OptimFROG and TTA readers on headers assembled by hand, with no
 * real audio behind them. Since duration comes from the header and bit rate from the file size, a
 * short header in a file stretched to a chosen length is enough to check both. Tags are added
 * before, inside or after the stream to test which source a text is taken from. Units differ
 * between the readers: durations are in milliseconds throughout, but FLAC and OptimFROG give
 * kbit/s and Monkey's Audio and TTA bit/s.
 */
#include "sharing/props/flacfile.h"
#include "sharing/props/monkey.h"
#include "sharing/props/optimfrog.h"
#include "sharing/props/ttafile.h"
#include "tests/sharing/props/propsbytes.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace propstest;

namespace {

// "fLaC" and a STREAMINFO block: 44,100 Hz, two channels, 16 bits, the sample count.
std::string FlacHead(std::uint32_t samples, bool last) {
    std::string info(34, '\0');
    info[10] = 0x0A; // 44,100 = 0xAC44 in 20 bits
    info[11] = static_cast<char>(0xC4);
    info[12] = 0x42; // rate's last nibble 4, channels - 1 = 1, bits - 1 high bit 0
    // The high nibble is the rest of bits - 1 = 15; the low nibble is the top four bits of the
    // 36-bit sample count, left at zero.
    info[13] = static_cast<char>(0xF0);
    info.replace(14, 4, BE32(samples));
    // The top bit of the first byte marks the last metadata block, and the low seven bits are the
    // type, 0 for STREAMINFO. The length 34 takes three bytes.
    return "fLaC" + Bytes({last ? 0x80 : 0x00, 0, 0, 34}) + info;
}

std::string FlacBlock(int type, const std::string& data, bool last) {
    const auto n = static_cast<std::uint32_t>(data.size());
    // The length is 24 bits, big-endian, and does not count the four header bytes.
    return Bytes({type | (last ? 0x80 : 0), int(n >> 16 & 0xFF), int(n >> 8 & 0xFF), int(n & 0xFF)}) + data;
}

std::string FlacComments(std::initializer_list<std::string> comments) {
    // Lengths inside a comment block are little-endian, unlike the big-endian numbers in the rest
    // of a FLAC file.
    std::string out = LE32(6) + "vendor" + LE32(static_cast<std::uint32_t>(comments.size()));
    for (const std::string& c : comments)
        out += LE32(static_cast<std::uint32_t>(c.size())) + c;
    return out;
}

std::string WriteSized(const std::string& name, const std::string& head, std::uintmax_t size) {
    const std::string path = WriteFixture(name, head);
    // Growing a file this way fills it with zeros, so a test gets 28 MB of "audio" without
    // building it in memory.
    std::filesystem::resize_file(path, size);
    return path;
}

// Field names match in any letter case and the first title wins; the second is kept under Extra.
// The album holds a broken UTF-8 sequence, and its text ends just before it. 10,584,000 samples at
// 44,100 Hz are 240 s.
TEST(FLACfile, StreamInfoAndComments) {
    const std::string comments = FlacComments({"title=Lower Case", "TITLE=Second", "Artist=Caf\xC3\xA9",
                                               "ALBUM=Cut\xC3here", "DATE=1999", "MOOD=calm"});
    const std::string head =
        FlacHead(10584000, false) + FlacBlock(1, std::string(10, '\0'), false) + FlacBlock(4, comments, true);
    // 28,000,000 audio bytes over 240 s: Round(224,000,000 / 240,000) = 933 kbit/s.
    TFLACfile reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteSized("a.flac", head, head.size() + 28000000)));
    EXPECT_EQ(reader.GetSampleRate(), 44100);
    EXPECT_EQ(reader.Channels(), 2);
    EXPECT_EQ(reader.BitsPerSample(), 16);
    EXPECT_EQ(reader.GetDuration(), 240000);
    // Audio begins after the block flagged as last, so the bit rate leaves out all metadata.
    EXPECT_EQ(reader.AudioStart(), static_cast<std::int64_t>(head.size()));
    EXPECT_EQ(reader.GetBitRate(), 933);
    EXPECT_EQ(reader.GetTitle(), "Lower Case");
    EXPECT_EQ(reader.GetArtist(), "Caf\xC3\xA9");
    EXPECT_EQ(reader.GetAlbum(), "Cut");
    EXPECT_EQ(reader.GetYear(), 1999);
    ASSERT_EQ(reader.Extra().size(), 1u);
    EXPECT_EQ(reader.Extra()[0].first, "TITLE");
    EXPECT_EQ(reader.Field("MOOD"), "calm");
}

// An ID3v2 tag may stand ahead of the "fLaC" marker; it is passed over to find the stream and
// supplies title and year when there are no comments.
TEST(FLACfile, TagFallbackAndInvalidStreams) {
    const std::string tag =
        Id3v2(3, 0, Frame3("TIT2", Latin1Text("Tag Title")) + Frame3("TYER", Latin1Text("2002")));
    TFLACfile tagged;
    ASSERT_TRUE(
        tagged.ReadFromFile(WriteFixture("tagged.flac", tag + FlacHead(44100, true) + std::string(100, 0))));
    EXPECT_EQ(tagged.GetTitle(), "Tag Title");
    EXPECT_EQ(tagged.GetYear(), 2002);
    EXPECT_EQ(tagged.GetDuration(), 1000);

    struct {
        const char* name;
        std::string content;
    } invalid[] = {
        // The one block type the format forbids.
        {"forbidden block type", FlacHead(44100, false) + FlacBlock(127, "x", true)},
        {"no samples", FlacHead(0, true)},
        {"no marker", "fLaX" + FlacHead(44100, true).substr(4)},
        {"truncated", FlacHead(44100, true).substr(0, 30)},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.name);
        TFLACfile reader;
        EXPECT_FALSE(reader.ReadFromFile(WriteFixture("bad.flac", c.content)));
    }
    // A picture (cover art) and a reserved block type are passed over; the comments after them
    // still count.
    TFLACfile pictured;
    ASSERT_TRUE(pictured.ReadFromFile(
        WriteFixture("cover.flac", FlacHead(44100, false) + FlacBlock(6, "picture", false) +
                                       FlacBlock(9, "future", false) +
                                       FlacBlock(4, LE32(0) + LE32(1) + LE32(11) + "TITLE=Cover", true))));
    EXPECT_EQ(pictured.GetTitle(), "Cover");
    EXPECT_EQ(pictured.GetFileType(), "audio");
    // Counts and lengths beyond the block's bytes read what is there.
    TFLACfile lying;
    ASSERT_TRUE(lying.ReadFromFile(WriteFixture(
        "lying.flac",
        FlacHead(44100, false) +
            FlacBlock(4, LE32(0) + LE32(0xFFFFFFFF) + LE32(4) + "A=ok" + LE32(1000) + "x", true))));
    EXPECT_EQ(lying.Extra().size(), 1u);
    EXPECT_EQ(lying.Field("TITLE"), "");
    // A truncated metadata walk keeps what was read.
    TFLACfile cut;
    // Only three of the four block header bytes are there. STREAMINFO has already been read, so
    // the file is still accepted.
    EXPECT_TRUE(cut.ReadFromFile(WriteFixture("cut.flac", FlacHead(44100, false) + Bytes({4, 0, 1}))));
    TFLACfile gone;
    EXPECT_THROW(gone.ReadFromFile(testsupport::TestHome() + "/gone.flac"), EFOpenError);
}

// Monkey's Audio: a descriptor (versions 3980 and later) and its header.
std::string MonkeyNew(int version, std::uint32_t blocksPerFrame, std::uint32_t finalBlocks,
                      std::uint32_t frames, std::uint32_t sampleRate) {
    // The descriptor names its own size, 52, and that of the header, 24; both must match the bytes
    // written here for a reader to find the fields.
    const std::string descriptor = "MAC " + LE16(static_cast<std::uint32_t>(version)) + LE16(0) + LE32(52) +
                                   LE32(24) + std::string(36, '\0');
    const std::string header = LE16(2000) + LE16(0) + LE32(blocksPerFrame) + LE32(finalBlocks) +
                               LE32(frames) + LE16(16) + LE16(2) + LE32(sampleRate);
    return descriptor + header;
}

// The older header is 32 bytes and stores no blocks per frame; the reader has to derive it from
// version and level.
std::string MonkeyOld(int version, int level, int flags, std::uint32_t frames, std::uint32_t finalBlocks) {
    return "MAC " + LE16(static_cast<std::uint32_t>(version)) + LE16(static_cast<std::uint32_t>(level)) +
           LE16(static_cast<std::uint32_t>(flags)) + LE16(2) + LE32(44100) + LE32(0) + LE32(0) +
           LE32(frames) + LE32(finalBlocks);
}

TEST(Monkey, Headers) {
    // One reader serves all the files below, so each read must replace the values of the one
    // before: 100 ms after 15,069, and a bit rate of 0 after 800,000.
    TMonkey reader;
    // 9 x 73,728 + 1,000 samples.
    const std::string stream = MonkeyNew(3990, 73728, 1000, 10, 44100);
    ASSERT_TRUE(reader.ReadFromFile(WriteSized("a.ape", stream, 1500000)));
    // All frames but the last are full: 663,552 + 1,000.
    EXPECT_EQ(reader.Samples(), 664552);
    EXPECT_EQ(reader.GetDuration(), 15069);
    // The duration is cut to whole seconds before dividing, 15 and not 15.069. This is also why a
    // file shorter than a second has no bit rate.
    EXPECT_EQ(reader.GetBitRate(), 1500000 * 8 / 15);
    EXPECT_EQ(reader.GetSampleRate(), 44100);

    // Shorter than a second: no bit rate, still read.
    ASSERT_TRUE(reader.ReadFromFile(WriteSized("b.ape", MonkeyNew(3990, 73728, 4410, 1, 44100), 1000)));
    EXPECT_EQ(reader.GetDuration(), 100);
    EXPECT_EQ(reader.GetBitRate(), 0);

    struct {
        int version, level, flags;
        std::int64_t samples;
        // With two frames and 10 final blocks, the expected count is one full frame plus 10, which
        // exposes the derived frame size: 294,912 for 3950, 73,728 for 3900, and for 3800 either
        // 73,728 at level 4000 or 9,216 at level 2000. Flag 1 means 8 bits, flag 8 means 24, and
        // neither means 16.
        std::int32_t bits;
    } old[] = {
        {3950, 2000, 0, 294912 + 10, 16},
        {3900, 2000, 1, 73728 + 10, 8},
        {3800, 4000, 8, 73728 + 10, 24},
        {3800, 2000, 0, 9216 + 10, 16},
    };
    for (const auto& c : old) {
        SCOPED_TRACE(c.version);
        ASSERT_TRUE(
            reader.ReadFromFile(WriteFixture("c.ape", MonkeyOld(c.version, c.level, c.flags, 2, 10))));
        EXPECT_EQ(reader.Samples(), c.samples);
        EXPECT_EQ(reader.BitsPerSample(), c.bits);
    }

    // Tags count against the bit rate; texts and year come from them.
    const std::string tagged = stream + std::string(100000, '\0') +
                               ApeTag(ApeItem("Title", "Ape Title") + ApeItem("Year", "2005"), 2) +
                               Id3v1("V1 Title", "V1 Artist", "", "1990");
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("d.ape", tagged)));
    EXPECT_EQ(reader.GetTitle(), "Ape Title");
    // The APE tag has priority, and a field it lacks, here the artist, is filled from ID3v1.
    EXPECT_EQ(reader.GetArtist(), "V1 Artist");
    EXPECT_EQ(reader.GetYear(), 2005);
    EXPECT_EQ(reader.GetBitRate(), static_cast<std::int32_t>((stream.size() + 100000) * 8 / 15));

    // Header fields at their largest: the sample count is bounded, nothing overflows.
    ASSERT_TRUE(
        reader.ReadFromFile(WriteFixture("big.ape", MonkeyNew(3990, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 1))));
    // The true product is close to 2^64 and would not fit a signed 64-bit number. Bounded to 2^50,
    // even the count times 1,000 at 1 Hz still fits.
    EXPECT_EQ(reader.Samples(), std::int64_t{1} << 50);
    EXPECT_EQ(reader.GetDuration(), (std::int64_t{1} << 50) * 1000);
    EXPECT_EQ(reader.GetBitRate(), 0);

    EXPECT_FALSE(reader.ReadFromFile(WriteFixture("e.ape", MonkeyNew(3990, 73728, 1000, 0, 44100))));
    EXPECT_FALSE(reader.ReadFromFile(WriteFixture("f.ape", "MAC")));
    // Unlike the FLAC reader, which throws, this one returns false for a missing file.
    EXPECT_FALSE(reader.ReadFromFile(testsupport::TestHome() + "/gone.ape"));
}

TEST(OptimFrog, Header) {
    // 176,400 values over two channels (configuration 1) at 44,100 Hz: 2 s.
    const std::string header =
        "OFR " + LE32(15) + LE32(176400) + LE16(0) + Bytes({0, 1}) + LE32(44100) + Bytes({0, 0, 0});
    TOptimFrog reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteSized("a.ofr", header, 250000)));
    // The header counts values over all channels, so 176,400 is halved to 88,200 per channel,
    // which is 2 s.
    EXPECT_EQ(reader.Samples(), 88200);
    EXPECT_EQ(reader.GetDuration(), 2000);
    EXPECT_EQ(reader.GetBitRate(), 1000); // 2,000,000 bits over 2,000 ms
    // A channel configuration beyond any shift gives no samples and no division by zero.
    std::string wide = header;
    // Offset 15 is the channel configuration, by which the value count is shifted right. A shift
    // of 200 exceeds the width of any integer type and is undefined in C++, so the expected result
    // is zero samples.
    wide[15] = static_cast<char>(200);
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("b.ofr", wide)));
    EXPECT_EQ(reader.GetDuration(), 0);
    EXPECT_EQ(reader.GetBitRate(), 0);
    EXPECT_FALSE(reader.ReadFromFile(WriteFixture("c.ofr", "OFR short")));
}

TEST(TTA, Header) {
    // 441,000 samples at 44,100 Hz are 10 s, and 1,000,000 bytes * 8 / 10 give 800,000 bit/s.
    const std::string header = "TTA1" + LE16(1) + LE16(2) + LE16(16) + LE32(44100) + LE32(441000) + LE32(0);
    TTTA reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteSized("a.tta", header, 1000000)));
    EXPECT_EQ(reader.GetDuration(), 10000);
    EXPECT_EQ(reader.GetBitRate(), 800000);
    EXPECT_EQ(reader.Channels(), 2);
    EXPECT_EQ(reader.GetSampleRate(), 44100);
    EXPECT_FALSE(reader.ReadFromFile(WriteFixture("b.tta", "TTA2" + header.substr(4))));
    // No rate: no duration, no division by zero.
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("c.tta", "TTA1" + std::string(18, '\0'))));
    EXPECT_EQ(reader.GetDuration(), 0);
    EXPECT_EQ(reader.GetBitRate(), 0);
}

} // namespace
