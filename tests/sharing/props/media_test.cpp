// Real files made by today's common tools (ffmpeg, lame, flac; media/make-media.sh holds the exact
// commands) read as ffprobe and exiftool read them. Tolerances: durations within 60 ms (two MP3
// frames: the tools count the encoder's delay and padding differently), bit rates within 10 % of
// the stream's rate as ffprobe gives it (the readers estimate from the file size or a header),
// sample rates, picture sizes and texts exactly.
#include "common/db/filetables.h"
#include "sharing/props/fillfileprops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct TMediaCase {
    const char* file;
    const char* type;
    const char* title;
    const char* artist;
    const char* album;
    int year;
    int sampleRate;
    int bitRate;  // bit/s, as ffprobe gives the stream's
    int duration; // ms, as ffprobe gives the format's
    int width;
    int height;
};

// clang-format off
const TMediaCase kMedia[] = {
    // ffmpeg writes ID3v2.4 with UTF-8 frames.
    {"id3v24.mp3", "audio", "Caf\xC3\xA9 \xE2\x99\xAB", "Zo\xC3\xAB", "\xC3\x9Cn\xC3\xAF" "code", 2004, 44100, 128000, 444, 0, 0},
    // lame writes ID3v2.3 with UTF-16 frames (a byte-order mark); MPEG-2 layer III.
    {"id3v23.mp3", "audio", "Stra\xC3\x9F" "e", "\xC3\x9Cnal", "Ma\xC3\xB1" "ana", 1999, 22050, 64000, 470, 0, 0},
    // The sample rate is the sound track's, not the movie's clock (1000).
    {"aac48k.m4a", "audio", "Song", "Band", "Record", 2007, 48000, 99498, 500, 0, 0},
    // The same file with a version-1 movie header (64-bit times and duration).
    {"mvhd-v1.m4a", "audio", "Song", "Band", "Record", 2007, 48000, 99498, 500, 0, 0},
    {"clip.3gp", "audio", "", "", "", 0, 22050, 34668, 500, 0, 0},
    // ADTS: the frame length at its true bit position.
    {"adts.aac", "audio", "", "", "", 0, 44100, 123738, 441, 0, 0},
    // A picture block (cover art) before the audio does not make the file "general". ffprobe gives
    // no stream rate for FLAC: 111680 is the audio frames' bytes (the file less its metadata
    // blocks, as metaflac --list gives them: 14277 - 8693 = 5584) x 8 over 400 ms.
    {"picture.flac", "audio", "Cover Song", "Painter", "Gallery", 2011, 44100, 111680, 400, 0, 0},
    // A movie that starts with "ftyp"; its sound track is PCM and gives the sample rate.
    {"movie.mov", "video", "Clip", "", "", 0, 16000, 0, 300, 32, 24},
    // Sound only: audio, never a picture 11025 wide.
    {"sound.mov", "audio", "", "", "", 0, 11025, 0, 250, 0, 0},
};
// clang-format on

TEST(RealMedia, ReadAsTheToolsReadThem) {
    for (const TMediaCase& c : kMedia) {
        SCOPED_TRACE(c.file);
        TFile row;
        ASSERT_TRUE(FillFileProps(std::string(QV_MEDIA_DIR) + "/" + c.file, row));
        EXPECT_EQ(row.FileType, c.type);
        EXPECT_EQ(row.SongTitle, c.title);
        EXPECT_EQ(row.Artist, c.artist);
        EXPECT_EQ(row.Album, c.album);
        EXPECT_EQ(row.Year, c.year);
        EXPECT_EQ(row.SampleRate, c.sampleRate);
        if (c.bitRate != 0) {
            EXPECT_NEAR(row.BitRate, c.bitRate, c.bitRate / 10);
        }
        EXPECT_NEAR(row.Duration, c.duration, 60);
        EXPECT_EQ(row.Width, c.width);
        EXPECT_EQ(row.Height, c.height);
    }
}

} // namespace
