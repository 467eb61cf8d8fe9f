/*
 * Builds wave, AVI and MPEG files byte by byte and checks the properties that TRiffFile,
 * TMPegVFile and TMPegFile read from them. RIFF data is little-endian and sits in nested chunks,
 * while MPEG headers are packed bit fields behind the bytes 0, 0, 1 and an id. Each table row is
 * written with WriteFixture and read by a new reader, so no row sees another's results. Expected
 * durations are in milliseconds and bit rates in bits per second.
 */
#include "sharing/props/mpegfile.h"
#include "sharing/props/readerio.h"
#include "sharing/props/rifffile.h"
#include "tests/sharing/props/propsbytes.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace propstest;

namespace {

std::string Chunk(const std::string& id, const std::string& data) {
    // Unlike an atom's, this size leaves out the 8 header bytes. RIFF chunks start at even offsets
    // and no pad byte is added here, so data must have an even length.
    return id + LE32(static_cast<std::uint32_t>(data.size())) + data;
}
std::string List(const std::string& type, const std::string& body) {
    // The list type counts as data, so the size is the body plus 4.
    return Chunk("LIST", type + body);
}

std::string WaveFormat(int tag, int channels, std::uint32_t rate, std::uint32_t bytesPerSecond) {
    // The bit rate follows from bytesPerSecond, 176400 x 8 = 1411200. The block size of 4 and the
    // 16 bits are the same whatever the tag.
    return LE16(tag) + LE16(channels) + LE32(rate) + LE32(bytesPerSecond) + LE16(4) + LE16(16);
}

TEST(RiffFile, WaveFormats) {
    const std::string pcm = WaveFormat(1, 2, 44100, 176400);
    // The format chunk must come directly after "WAVE": nofmt.wav has a good one, but behind
    // another chunk, and is refused. The id is also accepted with an underscore in place of the
    // space.
    struct {
        const char* name;
        std::string content;
        bool accepted;
    } cases[] = {
        {"pcm.wav", Padded("RIFF" + LE32(600) + "WAVE" + Chunk("fmt ", pcm) + Chunk("data", ""), 600), true},
        {"underscore.wav", Padded("RIFF" + LE32(600) + "WAVE" + Chunk("fmt_", pcm), 600), true},
        // The head must hold 512 bytes.
        {"short.wav", Padded("RIFF" + LE32(500) + "WAVE" + Chunk("fmt ", pcm), 511), false},
        {"nofmt.wav", Padded("RIFF" + LE32(600) + "WAVE" + Chunk("LIST", "") + Chunk("fmt ", pcm), 600),
         false},
        {"rifx.wav", Padded("RIFX" + LE32(600) + "WAVE" + Chunk("fmt ", pcm), 600), false},
        {"other.wav", Padded("RIFF" + LE32(600) + "RMID" + Chunk("fmt ", pcm), 600), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRiffFile reader;
        ASSERT_EQ(reader.ReadFromFile(WriteFixture(c.name, c.content)), c.accepted);
        if (!c.accepted)
            continue;
        EXPECT_EQ(reader.GetFileType(), "audio");
        EXPECT_EQ(reader.GetSampleRate(), 44100);
        EXPECT_EQ(reader.GetBitRate(), 1411200);
        EXPECT_EQ(reader.Channels(), 2);
        // The accepted rows have an empty data chunk or none, so there is no sound to measure.
        EXPECT_EQ(reader.GetDuration(), 0);
        EXPECT_EQ(reader.GetFileSize(), 600);
    }
}

// A stream header: its type, scale and rate, and the frame rectangle.
std::string StreamHeader(const std::string& type, std::uint32_t scale, std::uint32_t rate, int right = 0,
                         int bottom = 0) {
    // Frames per second are rate / scale, so 1001 and 30000 mean 29.97. The rectangle's left and
    // top are 0, which makes right and bottom its width and height.
    return Chunk("strh", type + "XVID" + LE32(0) + LE32(0) + LE32(0) + LE32(scale) + LE32(rate) + LE32(0) +
                             LE32(0) + LE32(0) + LE32(0) + LE32(0) + LE16(0) + LE16(0) + LE16(right) +
                             LE16(bottom));
}
std::string BitmapHeader(std::uint32_t width, std::uint32_t height, const std::string& compression) {
    // Four zero bytes as the compression mean uncompressed video.
    return Chunk("strf", LE32(40) + LE32(width) + LE32(height) + LE16(1) + LE16(24) + compression + LE32(0) +
                             LE32(0) + LE32(0) + LE32(0) + LE32(0));
}
std::string MainHeader(std::uint32_t frames, std::uint32_t flags) {
    // The size here is fixed at 640 x 480, so the rows expecting 320 x 240 or 64 x 48 show that
    // the reader takes it from the stream instead.
    return Chunk("avih", LE32(40000) + LE32(0) + LE32(0) + LE32(flags) + LE32(frames) + LE32(0) + LE32(2) +
                             LE32(0) + LE32(640) + LE32(480) + std::string(16, '\0'));
}
std::string Avi(const std::string& hdrl, const std::string& rest = "") {
    // The outer RIFF size stays 0 in these files, and the reader has to accept that.
    return "RIFF" + LE32(0) + "AVI " + List("hdrl", hdrl) + rest + List("movi", std::string(600, '\0'));
}

TEST(RiffFile, AviHeaders) {
    // 16000 bytes per second are 128000 bits. That figure survives only in noscale.avi; where a
    // duration is known, the rate worked out from the file size replaces it.
    const std::string audio =
        List("strl", StreamHeader("auds", 1, 44100) + Chunk("strf", WaveFormat(0x55, 2, 44100, 16000)));
    // The 1 x 1 rectangle must be ignored here, since compressed video takes its size from the
    // bitmap header.
    const std::string xvid = List("strl", StreamHeader("vids", 1, 25, 1, 1) + BitmapHeader(640, 480, "XVID"));
    // For xvid.avi, 7500 / 25 = 300 s and 30,000,000 x 8 / 300 = 800000, less 5000 gives 795000.
    // With the OpenDML count of 15000 the time doubles to 600 s and the rate becomes 395000. In
    // raw.avi, 250 x 1001 / 30000 = 8.3417 s is rounded to 8342 ms before the rate is worked out
    // from it.
    struct {
        const char* name;
        std::string content;
        std::int64_t size;
        std::int32_t width, height;
        std::int64_t duration;
        std::int32_t bitRate;
        bool isProtected;
    } cases[] = {
        // 7,500 frames at 25 per second in 30,000,000 bytes: the file's own rate less 5,000.
        {"xvid.avi", Avi(MainHeader(7500, 0) + xvid + audio), 30000000, 640, 480, 300000, 795000, false},
        {"protected.avi", Avi(MainHeader(7500, 0x20010) + xvid + audio), 30000000, 640, 480, 300000, 795000,
         true},
        // Uncompressed video: the size is the stream header's frame rectangle.
        {"raw.avi",
         Avi(MainHeader(250, 0) + List("strl", StreamHeader("vids", 1001, 30000, 320, 240) +
                                                   BitmapHeader(999, 999, std::string(4, '\0')))),
         1000000, 320, 240, 8342, RoundHalfEven(1000000 * 8 / 8.342 - 5000), false},
        // An OpenDML header's frame count replaces the main header's.
        {"odml.avi", Avi(MainHeader(7500, 0) + xvid + audio + List("odml", Chunk("dmlh", LE32(15000)))),
         30000000, 640, 480, 600000, 395000, false},
        // No frame rate: no duration, the audio stream's rate stays.
        {"noscale.avi",
         Avi(MainHeader(7500, 0) + List("strl", StreamHeader("vids", 0, 25) + BitmapHeader(64, 48, "DIV3")) +
             audio),
         30000000, 64, 48, 0, 128000, false},
        // A chunk whose size runs far past the head ends the walk without harm.
        {"huge.avi", Avi(MainHeader(7500, 0) + xvid + Chunk("JUNK", "") + "LIST" + LE32(0xFFFFFFF0) + "strl"),
         1000, 640, 480, 300000, RoundHalfEven(1000 * 8 / 300.0 - 5000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFixture(c.name, c.content);
        // The file grows with zeros to the size the row needs, so a few hundred bytes of headers
        // can stand at the front of 30,000,000. This must happen before the read, because the bit
        // rate depends on the file size.
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.size));
        TRiffFile reader;
        ASSERT_TRUE(reader.ReadFromFile(path));
        EXPECT_EQ(reader.GetFileType(), "video");
        EXPECT_EQ(reader.GetWidth(), c.width);
        EXPECT_EQ(reader.GetHeight(), c.height);
        EXPECT_EQ(reader.GetDuration(), c.duration);
        EXPECT_EQ(reader.GetBitRate(), c.bitRate);
        EXPECT_EQ(reader.GetIsProtected(), c.isProtected);
        EXPECT_EQ(reader.GetFileSize(), c.size);
    }
}

TEST(RiffFile, MissingFileRaisesTheOpenError) {
    TRiffFile reader;
    // A file that cannot be opened throws, whereas one with the wrong content makes ReadFromFile
    // return false.
    EXPECT_THROW(reader.ReadFromFile(testsupport::TestHome() + "/gone.avi"), EFOpenError);
}

// A sequence header of the given size, frame-rate code and 18-bit rate field.
std::string SequenceHeader(int width, int height, int rateCode, std::uint32_t rate) {
    // Width and height take 12 bits each and share the middle byte: 720 x 576 becomes 2D 02 40.
    // The rate is split into 8, 8 and 2 bits, so 2875 becomes 02 CE and the top two bits of E0.
    return Bytes({0, 0, 1, 0xB3, width >> 4, (width & 0xF) << 4 | height >> 8, height & 0xFF, 0x20 | rateCode,
                  int(rate >> 10 & 0xFF), int(rate >> 2 & 0xFF), int((rate & 3) << 6 | 0x20), 0});
}

TEST(MPegVFile, SequenceHeaders) {
    // The rate field counts units of 400 bits per second: 2875 x 400 = 1150000. All 18 bits set
    // means a variable rate, reported as 0. The first row also shows that the header need not
    // start the file.
    struct {
        std::string content;
        bool accepted;
        std::int32_t width, height, bitRate;
    } cases[] = {
        {std::string(100, '\0') + SequenceHeader(720, 576, 3, 2875), true, 720, 576, 1150000},
        {SequenceHeader(352, 288, 1, 0x3FFFF), true, 352, 288, 0},         // variable rate
        {SequenceHeader(9, 288, 1, 100), false, 0, 0, 0},                  // too narrow
        {SequenceHeader(720, 576, 3, 2875).substr(0, 10), false, 0, 0, 0}, // cut short
        {"no header here", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.content));
        TMPegVFile reader;
        ASSERT_EQ(reader.ReadFromFile(WriteFixture("v.m2v", c.content)), c.accepted);
        EXPECT_EQ(reader.GetWidth(), c.width);
        EXPECT_EQ(reader.GetHeight(), c.height);
        EXPECT_EQ(reader.GetBitRate(), c.bitRate);
        EXPECT_EQ(reader.GetFileType(), "video");
    }
    // The frame rate is checked on the parsed header itself. Code 4 must give the exact fraction
    // 30000/1001, not a rounded 29.97.
    TSequenceHeader h;
    ASSERT_TRUE(ParseSequenceHeader(SequenceHeader(720, 480, 4, 2875), h));
    EXPECT_DOUBLE_EQ(h.FramesPerSecond, 30000.0 / 1001);
}

// A group-of-pictures header with its time code.
std::string Gop(int hours, int minutes, int seconds, int pictures) {
    // From the top: one unused bit, 5 bits of hours, 6 of minutes, a marker bit that is always
    // set, 6 of seconds and 6 of pictures. The lowest 7 bits stay 0.
    const std::uint32_t v = std::uint32_t(hours) << 26 | std::uint32_t(minutes) << 20 | 1u << 19 |
                            std::uint32_t(seconds) << 13 | std::uint32_t(pictures) << 7;
    return Bytes({0, 0, 1, 0xB8}) + BE32(v);
}
std::string Pack(int marker) {
    // The byte after the start code tells the versions apart: the rows use 0x44 for MPEG-2, 0x21
    // for MPEG-1 and 0x99 for neither. The pack is 14 bytes long in each case.
    return Bytes({0, 0, 1, 0xBA, marker}) + std::string(9, '\0');
}
// An MPEG-2 packet with the flag bytes and no header data.
std::string Packet2(int id, const std::string& payload, int flags = 0x80) {
    // The length also counts the two flag bytes and the header-length byte, hence the 3. That last
    // byte is 0, so the payload follows at once.
    return Bytes({0, 0, 1, id}) + BE16(static_cast<std::uint32_t>(payload.size() + 3)) +
           Bytes({flags, 0, 0}) + payload;
}
// An MPEG-1 packet: the length and the payload.
std::string Packet1(int id, const std::string& payload) {
    return Bytes({0, 0, 1, id}) + BE16(static_cast<std::uint32_t>(payload.size())) + payload;
}

TEST(MPegFile, ProgramStreams) {
    // The first time code is 0:00:00, so in mpeg2.mpg the later one alone gives the duration: 90 s
    // plus 12 pictures at 25 per second, 90480 ms.
    const std::string video = SequenceHeader(720, 576, 3, 2875) + Gop(0, 0, 0, 0);
    // The padding keeps the pack start clear of the file's last 128 bytes, where it would not be
    // accepted.
    const std::string pad(200, '\0');
    // In the 0xBD packets the first payload byte selects the sound format and three more bytes
    // come before the audio data. A row without a video header stays "audio" with width 0. An
    // unknown pack version is still accepted, but its packets are not read.
    struct {
        const char* name;
        std::string content;
        TMPegFile::TSystemVersion version;
        std::string type;
        std::int32_t width, sampleRate, bitRate;
        std::int64_t duration;
    } cases[] = {
        {"mpeg2.mpg",
         Pack(0x44) + Packet2(0xE0, video) + Packet2(0xC0, Bytes({0xFF, 0xFD, 0x94, 0x00})) + pad +
             Gop(0, 1, 30, 12) + pad,
         TMPegFile::kMpeg2, "video", 720, 48000, 160000, 90480},
        {"ac3.vob",
         Pack(0x44) + Packet2(0xE0, video) + Packet2(0xBD, Bytes({0x80, 1, 0, 1, 0x0B, 0x77, 0, 0, 0x1C})) +
             pad,
         TMPegFile::kMpeg2, "video", 720, 48000, 384000, 0},
        {"dts.vob",
         Pack(0x44) + Packet2(0xBD, Bytes({0x88, 1, 0, 1, 0x7F, 0xFE, 0x80, 0x01, 0, 0, 0, 0, 0x35, 0xE0})) +
             pad,
         TMPegFile::kMpeg2, "audio", 0, 48000, 768000, 0},
        {"lpcm.vob", Pack(0x44) + Packet2(0xBD, Bytes({0xA0, 1, 0, 1, 0, 0x10, 0, 0})) + pad,
         TMPegFile::kMpeg2, "audio", 0, 96000, 0, 0},
        // Packets whose first flag byte lacks its top bit are not read.
        {"flags.mpg", Pack(0x44) + Packet2(0xE0, video, 0x40) + pad, TMPegFile::kMpeg2, "audio", 0, 0, 0, 0},
        {"mpeg1.mpg",
         Pack(0x21) + Packet1(0xE0, video) + Packet1(0xC0, Bytes({0xFF, 0xFB, 0x90, 0x00})) + pad,
         TMPegFile::kMpeg1, "video", 720, 44100, 128000, 0},
        // A first time code later than the last gives no duration.
        {"backwards.mpg",
         Pack(0x44) + Packet2(0xE0, SequenceHeader(720, 576, 3, 2875) + Gop(1, 0, 0, 0)) + pad,
         TMPegFile::kMpeg2, "video", 720, 0, 0, 0},
        {"unknown.mpg", Pack(0x99) + Packet2(0xE0, video) + pad, TMPegFile::kUnknown, "audio", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMPegFile reader;
        ASSERT_TRUE(reader.ReadFromFile(WriteFixture(c.name, c.content)));
        EXPECT_EQ(reader.Version(), c.version);
        EXPECT_EQ(reader.GetFileType(), c.type);
        EXPECT_EQ(reader.GetWidth(), c.width);
        EXPECT_EQ(reader.GetSampleRate(), c.sampleRate);
        EXPECT_EQ(reader.GetBitRate(), c.bitRate);
        EXPECT_EQ(reader.GetDuration(), c.duration);
    }
}

TEST(MPegFile, PacketsThatNeverDescribeTheirStreamAreExaminedWithinABudget) {
    // Thousands of video packets, each claiming a long payload without a sequence header: the scan
    // gives up once it has looked at its budget, and the audio packet behind them is not reached.
    std::string file = Pack(0x44);
    // Each packet is 9 bytes but claims a length of 65535, so 22221 of them are needed to pass
    // 200000 bytes.
    while (file.size() < 200000)
        file += Bytes({0, 0, 1, 0xE0, 0xFF, 0xFF, 0x80, 0, 0});
    file += Packet2(0xC0, Bytes({0xFF, 0xFD, 0x94, 0x00})) + std::string(200, '\0');
    TMPegFile reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("budget.mpg", file)));
    EXPECT_EQ(reader.GetFileType(), "audio");
    EXPECT_EQ(reader.GetSampleRate(), 0);
    // Within the budget the same audio packet is read.
    TMPegFile near;
    // This keeps the pack and the first 100 packets, then appends the big file's end from byte
    // 199998: the last 5 bytes of a video packet, the audio packet and the padding. The result is
    // 1132 bytes long, so a reader that skipped by the claimed length would jump past the audio.
    ASSERT_TRUE(near.ReadFromFile(
        WriteFixture("near.mpg", file.substr(0, 14 + 9 * 100) + file.substr(200000 / 9 * 9))));
    EXPECT_EQ(near.GetSampleRate(), 48000);
}

TEST(MPegFile, RefusedStreams) {
    // The second entry is 114 bytes long. In the third, of 314 bytes, the last 128 begin at byte
    // 186 and the pack only at byte 200.
    const std::string refused[] = {
        "",
        Pack(0x44) + std::string(100, '\0'),                          // fewer than 128 bytes
        std::string(200, '\0') + Pack(0x44) + std::string(100, '\0'), // no pack start before the last 128
        std::string(400, 'x'),
    };
    for (const std::string& content : refused) {
        TMPegFile reader;
        EXPECT_FALSE(reader.ReadFromFile(WriteFixture("r.mpg", content))) << content.size();
    }
}

} // namespace
