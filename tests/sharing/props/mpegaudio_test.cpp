#include "sharing/props/mpegaudio.h"

#include "tests/sharing/props/propsbytes.h"

#include <gtest/gtest.h>

using namespace propstest;

namespace {

TEST(MPEGFrameHeader, RecognisedHeadersAndTheirLengths) {
    struct {
        std::string header;
        int bitRate, sampleRate, length;
    } cases[] = {
        {kMpeg1Layer3_128k_44100, 128, 44100, 417},
        {Bytes({0xFF, 0xFB, 0x92, 0x00}), 128, 44100, 418}, // padding
        {Bytes({0xFF, 0xFF, 0x90, 0x00}), 288, 44100, 313}, // MPEG-1 layer I
        {Bytes({0xFF, 0xFF, 0x92, 0x00}), 288, 44100, 317}, // layer I pads four bytes
        {Bytes({0xFF, 0xFD, 0x94, 0x00}), 160, 48000, 480}, // MPEG-1 layer II
        {kMpeg2Layer3_64k_22050, 64, 22050, 208},
        {Bytes({0xFF, 0xF5, 0x80, 0x00}), 64, 22050, 417},  // MPEG-2 layer II
        {Bytes({0xFF, 0xF7, 0x80, 0x00}), 128, 22050, 139}, // MPEG-2 layer I
        {Bytes({0xFF, 0xE3, 0x88, 0x00}), 64, 8000, 576},   // MPEG-2.5 layer III
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.header));
        ASSERT_TRUE(IsFrameHeader(c.header));
        const TMPEGFrameHeader h = DecodeFrameHeader(c.header);
        EXPECT_EQ(FrameBitRate(h), c.bitRate);
        EXPECT_EQ(FrameSampleRate(h), c.sampleRate);
        EXPECT_EQ(FrameLength(h), c.length);
    }
}

TEST(MPEGFrameHeader, RejectedHeaders) {
    const std::string rejected[] = {
        Bytes({0xFE, 0xFB, 0x90, 0x00}), // no sync
        Bytes({0xFF, 0xEB, 0x90, 0x00}), // reserved version
        Bytes({0xFF, 0xF9, 0x90, 0x00}), // reserved layer
        Bytes({0xFF, 0xFB, 0x00, 0x00}), // free format
        Bytes({0xFF, 0xFB, 0xF0, 0x00}), // bit-rate index 15
        Bytes({0xFF, 0xFB, 0x9C, 0x00}), // reserved sample rate
        Bytes({0xFF, 0xFB, 0x90, 0x02}), // reserved emphasis
        Bytes({0xFF, 0xFB, 0x90}),       // too short
    };
    for (const std::string& h : rejected)
        EXPECT_FALSE(IsFrameHeader(h)) << testing::PrintToString(h);
}

TEST(MPEGFrameHeader, VBRHeaderOffsets) {
    EXPECT_EQ(VBRHeaderOffset(DecodeFrameHeader(kMpeg1Layer3_128k_44100)), 36);
    EXPECT_EQ(VBRHeaderOffset(DecodeFrameHeader(Bytes({0xFF, 0xFB, 0x90, 0xC0}))), 21);
    EXPECT_EQ(VBRHeaderOffset(DecodeFrameHeader(kMpeg2Layer3_64k_22050)), 21);
    EXPECT_EQ(VBRHeaderOffset(DecodeFrameHeader(Bytes({0xFF, 0xF3, 0x80, 0xC0}))), 13);
}

// A 4,000,000-byte file: a 4,096-byte ID3v2 tag, constant 128 kbit/s frames, an ID3v1 tag.
std::string ConstantRateFile() {
    const std::string frame = Frame3("TIT2", Latin1Text("Tagged"));
    std::string file = Id3v2(3, 0, frame, 4096 - 10 - frame.size());
    for (int i = 0; i < 3; ++i)
        file += MpegFrame(kMpeg1Layer3_128k_44100, 417);
    file.resize(4000000 - 128, '\0');
    return file + Id3v1("v1 title", "v1 artist", "v1 album", "1999");
}

TEST(MPEGaudio, ConstantBitRate) {
    TMPEGaudio reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("cbr.mp3", ConstantRateFile())));
    EXPECT_EQ(reader.AudioStart(), 4096);
    EXPECT_EQ(reader.AudioEnd(), 3999872);
    EXPECT_EQ(reader.GetDuration(), 249736);
    EXPECT_EQ(reader.GetBitRate(), 128);
    EXPECT_EQ(reader.GetSampleRate(), 44100);
    EXPECT_EQ(reader.GetFileSize(), 4000000);
    EXPECT_EQ(reader.GetFileType(), "audio");
    EXPECT_FALSE(reader.VBR().Found);
    // Tags: ID3v2 first, ID3v1 where ID3v2 has nothing.
    EXPECT_EQ(reader.GetTitle(), "Tagged");
    EXPECT_EQ(reader.GetArtist(), "v1 artist");
    EXPECT_EQ(reader.GetAlbum(), "v1 album");
    EXPECT_EQ(reader.GetYear(), 1999);
}

TEST(MPEGaudio, VariableBitRateHeaders) {
    // Xing at offset 36 of an MPEG-1 stereo frame: 10,000 frames of 418 bytes on average.
    std::string xing = MpegFrame(kMpeg1Layer3_128k_44100, 417);
    xing.replace(36, 16, "Xing" + BE32(3) + BE32(10000) + BE32(4180000));
    // VBRI at offset 21 of an MPEG-2 stereo frame (it sits there by this offset in every frame).
    std::string vbri = MpegFrame(kMpeg2Layer3_64k_22050, 208);
    vbri.replace(21, 18, "VBRI" + BE16(1) + BE16(0) + BE16(75) + BE32(1045000) + BE32(5000));
    // Xing at offset 21 of an MPEG-1 single-channel frame.
    const std::string mono = Bytes({0xFF, 0xFB, 0x90, 0xC0});
    std::string xingMono = MpegFrame(mono, 417);
    xingMono.replace(21, 16, "Xing" + BE32(3) + BE32(1000) + BE32(418000));

    struct {
        const char* name;
        std::string file;
        const char* id;
        std::uint32_t frames, bytes;
        int bitRate;
        std::int64_t duration;
    } cases[] = {
        {"xing", xing + MpegFrame(kMpeg1Layer3_128k_44100, 417), "Xing", 10000, 4180000, 128, 261224},
        {"vbri", vbri + MpegFrame(kMpeg2Layer3_64k_22050, 208), "VBRI", 5000, 1045000, 64, 130612},
        {"xing mono", xingMono + MpegFrame(mono, 417), "Xing", 1000, 418000, 128, 26122},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMPEGaudio reader;
        ASSERT_TRUE(reader.ReadFromFile(WriteFixture("vbr.mp3", c.file + std::string(2000, '\0'))));
        ASSERT_TRUE(reader.VBR().Found);
        EXPECT_EQ(reader.VBR().Id, c.id);
        EXPECT_EQ(reader.VBR().Frames, c.frames);
        EXPECT_EQ(reader.VBR().Bytes, c.bytes);
        EXPECT_EQ(reader.GetBitRate(), c.bitRate);
        EXPECT_EQ(reader.GetDuration(), c.duration);
    }
}

TEST(MPEGaudio, WhereTheFirstFrameIsFound) {
    const std::string frame = MpegFrame(kMpeg1Layer3_128k_44100, 417);
    std::string stream;
    for (int i = 0; i < 12; ++i)
        stream += frame;
    // A header followed by garbage is passed over.
    std::string lone = kMpeg1Layer3_128k_44100 + std::string(996, '\x55') + stream;
    // Frame starts are tried at the first 1,730 offsets of each block: a stream that starts at
    // 2,000 is picked up at its fifth frame, 210 bytes into the second block.
    std::string late = std::string(2000, '\0') + stream;
    // Behind an ID3v2 tag the search starts at the tag's end.
    const std::string tag = Id3v2(4, 0, Frame4("TIT2", Latin1Text("T")), 300);
    struct {
        const char* name;
        std::string file;
        std::int64_t position;
    } cases[] = {
        {"garbage after a header", lone, 1000},
        {"late in the block", late, 2000 + 4 * 417},
        {"behind the tag", tag + stream, static_cast<std::int64_t>(tag.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMPEGaudio reader;
        ASSERT_TRUE(reader.ReadFromFile(WriteFixture("pos.mp3", c.file)));
        ASSERT_TRUE(reader.Frame().Found);
        EXPECT_EQ(reader.Frame().Position, c.position);
        EXPECT_EQ(reader.AudioStart(), c.position);
        EXPECT_EQ(reader.AudioEnd(), static_cast<std::int64_t>(c.file.size()));
    }
}

TEST(MPEGaudio, FilesWithoutFramesGiveAudioAndNothingElse) {
    const std::string v1 = Id3v1("Lost", "Lost", "Lost", "2000");
    std::string freeFormat;
    for (int i = 0; i < 8; ++i)
        freeFormat += MpegFrame(Bytes({0xFF, 0xFB, 0x00, 0x00}), 400);
    const std::string cases[] = {
        "This is a text file, not a song.\n" + v1,
        freeFormat + v1,
        // One frame and the end of the file: no second frame to confirm it.
        kMpeg1Layer3_128k_44100 + std::string(200, '\0') + v1,
        Id3v2(3, 0, Frame3("TIT2", Latin1Text("Lost"))) + std::string(5000, '\xFF'),
    };
    for (const std::string& content : cases) {
        TMPEGaudio reader;
        ASSERT_TRUE(reader.ReadFromFile(WriteFixture("none.mp3", content)));
        EXPECT_FALSE(reader.Frame().Found);
        EXPECT_EQ(reader.GetFileType(), "audio");
        EXPECT_EQ(reader.GetTitle(), "");
        EXPECT_EQ(reader.GetArtist(), "");
        EXPECT_EQ(reader.GetYear(), 0);
        EXPECT_EQ(reader.GetDuration(), 0);
        EXPECT_EQ(reader.GetBitRate(), 0);
        EXPECT_EQ(reader.GetSampleRate(), 0);
    }
    TMPEGaudio reader;
    EXPECT_FALSE(reader.ReadFromFile(testsupport::TestHome() + "/missing.mp3"));
    // Too short for a tag header.
    EXPECT_FALSE(reader.ReadFromFile(WriteFixture("tiny.mp3", kMpeg1Layer3_128k_44100)));
}

TEST(MPEGaudio, TagsThatOverlapTheAudioGiveNoNegativeDuration) {
    // Two 72-byte frames (MPEG-2.5 layer III, 8 kbit/s at 8,000 Hz) inside the fields of an ID3v1
    // tag: the audio "ends" where the tag begins, before the first frame.
    const std::string header = Bytes({0xFF, 0xE3, 0x18, 0x00});
    std::string tag = "TAG" + MpegFrame(header, 72) + header;
    tag.resize(128, '\0');
    TMPEGaudio reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("overlap.mp3", tag)));
    ASSERT_TRUE(reader.Frame().Found);
    EXPECT_EQ(reader.AudioStart(), 3);
    EXPECT_EQ(reader.AudioEnd(), 0);
    EXPECT_EQ(reader.GetDuration(), 0);
}

} // namespace
