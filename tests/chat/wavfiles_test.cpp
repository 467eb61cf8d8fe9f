// The program's sounds: the generated tones as resources (their exact headers and lengths), the
// mute setting, and playing where there is no sound device.
#include "chat/wavfiles.h"

#include "common/base/fpthread.h"
#include "common/settings/guisettings.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::uint32_t U32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

std::uint16_t U16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

class SoundsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::EnsureCoreApp();
        TGUISettings::Reset();
    }
    void TearDown() override {
        EXPECT_TRUE(TFPThread::WaitForAll(10000));
        WavFiles::SetDeviceName("default");
        TGUISettings::Reset();
    }
};

// Every tone: 22050 Hz mono 16-bit PCM, a 44-byte header and exactly its notes' samples.
TEST_F(SoundsTest, EveryToneIsAPlainPcmWaveOfItsLength) {
    struct Tone {
        const char* Name;
        std::uint32_t Samples; // sum over the notes of 22050 * ms / 1000
    };
    const Tone tones[] = {
        {"WAV_CLICK", 441},
        {"WAV_CONNECTION_LOST", 2646 + 2646 + 4410},
        {"WAV_DOWNLOAD_COMPLETE", 1984 + 1984 + 3528},
        {"WAV_ERROR", 5512},
        {"WAV_FRIEND_LOGIN", 2205 + 3528},
        {"WAV_FRIEND_LOGOFF", 2205 + 3528},
        {"WAV_IM_RECEIVED", 1543 + 2425},
        {"WAV_IM_SENT", 1323 + 1764},
        {"WAV_LOGIN_ERROR", 3307 + 5512},
        {"WAV_LOGIN_SUCCESSFUL", 1764 * 3 + 3969},
        {"WAV_NEW_MESSAGE", 1984 + 882 + 3087},
        {"WAV_UPLOAD_COMPLETE", 1984 + 1984 + 3528},
        {"WAV_UPLOAD_STARTED", 1543 + 2425},
    };
    for (const Tone& t : tones) {
        const std::string wav = WavFiles::LoadWav(t.Name);
        ASSERT_EQ(wav.size(), 44u + 2u * t.Samples) << t.Name;
        EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
        EXPECT_EQ(U32(wav, 4), 36u + 2u * t.Samples);
        EXPECT_EQ(wav.compare(8, 8, "WAVEfmt "), 0);
        EXPECT_EQ(U32(wav, 16), 16u);
        EXPECT_EQ(U16(wav, 20), 1); // PCM
        EXPECT_EQ(U16(wav, 22), 1); // mono
        EXPECT_EQ(U32(wav, 24), 22050u);
        EXPECT_EQ(U32(wav, 28), 44100u);
        EXPECT_EQ(U16(wav, 32), 2);
        EXPECT_EQ(U16(wav, 34), 16);
        EXPECT_EQ(wav.compare(36, 4, "data"), 0);
        EXPECT_EQ(U32(wav, 40), 2u * t.Samples);
        TWavInfo info;
        ASSERT_TRUE(ReadWavInfo(wav, info));
        EXPECT_EQ(info.DataOffset, 44u);
        EXPECT_EQ(info.DataSize, 2u * t.Samples);
        // Not silent, and soft at both ends.
        EXPECT_EQ(U16(wav, 44), 0);
        bool loud = false;
        for (std::size_t at = 44; at < wav.size() && !loud; at += 2)
            loud = static_cast<std::int16_t>(U16(wav, at)) > 8000;
        EXPECT_TRUE(loud) << t.Name;
    }
    // Names are matched without regard to case; anything else is no sound.
    EXPECT_EQ(WavFiles::LoadWav("wav_im_sent"), WavFiles::LoadWav("WAV_IM_SENT"));
    for (const char* bad : {"", "WAV_NONE", "../sounds/wav_click", "wav_click.wav", "wav click"})
        EXPECT_EQ(WavFiles::LoadWav(bad), "") << bad;
}

TEST_F(SoundsTest, MuteAudioPlaysNothing) {
    TGUISettings::SetMuteAudio(true);
    EXPECT_FALSE(WavFiles::PlayWav("wav_im_sent"));
    EXPECT_FALSE(WavFiles::PlayWav("wav_im_received"));
    EXPECT_EQ(TFPThread::RunningCount(), 0);
    TGUISettings::SetMuteAudio(false);
    WavFiles::SetDeviceName("quorvel_no_such_device");
    EXPECT_TRUE(WavFiles::PlayWav("wav_im_sent"));
}

// No sound device: playing answers false at once and nothing fails; a thread started for it ends
// by itself. ALSA's "null" device takes the whole sound the way a card would.
TEST_F(SoundsTest, PlayingWithoutADeviceFailsQuietly) {
    const std::string wav = WavFiles::LoadWav("WAV_CLICK");
    WavFiles::SetDeviceName("quorvel_no_such_device");
    EXPECT_FALSE(WavFiles::PlayData(wav));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(WavFiles::PlayWav(i % 2 == 0 ? "WAV_CLICK" : "WAV_NO_SUCH_SOUND"));
    EXPECT_TRUE(TFPThread::WaitForAll(10000));

    WavFiles::SetDeviceName("null");
    EXPECT_TRUE(WavFiles::PlayData(wav));
    // Not PCM this player takes: nothing is opened.
    std::string eightBit = wav;
    eightBit[34] = 8;
    EXPECT_FALSE(WavFiles::PlayData(eightBit));
    EXPECT_FALSE(WavFiles::PlayData("RIFF"));
}

TEST(WavHeader, ChunksAreWalkedWithEveryLengthChecked) {
    const std::string fmt = std::string("fmt ") + std::string("\x10\0\0\0", 4) +
                            std::string("\x01\0\x01\0\x22\x56\0\0\x44\xac\0\0\x02\0\x10\0", 16);
    const std::string riff = std::string("RIFF") + std::string("\0\0\0\0", 4) + "WAVE";
    TWavInfo info;
    // A chunk of odd length before the format is padded to an even one.
    const std::string odd = riff + "LIST" + std::string("\x03\0\0\0", 4) + "abc" + std::string(1, '\0') +
                            fmt + "data" + std::string("\x04\0\0\0", 4) + "wxyz";
    ASSERT_TRUE(ReadWavInfo(odd, info));
    EXPECT_EQ(info.Rate, 22050u);
    EXPECT_EQ(info.DataSize, 4u);
    EXPECT_EQ(odd.substr(info.DataOffset, info.DataSize), "wxyz");
    // A data length past the end is cut to what is there.
    const std::string cut = riff + fmt + "data" + std::string("\xff\xff\xff\xff", 4) + "ab";
    ASSERT_TRUE(ReadWavInfo(cut, info));
    EXPECT_EQ(info.DataSize, 2u);
    // Broken files.
    for (const std::string& bad :
         {std::string(), std::string("RIFF"), riff, riff + "data" + std::string("\0\0\0\0", 4),
          riff + "fmt " + std::string("\x08\0\0\0", 4) + "12345678",
          riff + "LIST" + std::string("\xf0\xff\xff\xff", 4) + fmt, riff + fmt.substr(0, 20)})
        EXPECT_FALSE(ReadWavInfo(bad, info)) << bad.size();
}

} // namespace
