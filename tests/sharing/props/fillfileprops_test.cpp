/*
 * Checks how a file on disk becomes a TFile row for the share. The extension selects a reader,
 * FillFileProps combines the file system's name, times and size with what that reader finds, and
 * CopyReaderProps carries the reader's answers over. The tests write small fixtures into the test
 * home, fill a row and compare its columns; one also stores the row and reads it back. Many cases
 * are files that no reader can describe, where the result is false but the row must still hold
 * what the file system knows.
 */
#include "sharing/props/fillfileprops.h"

#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "sharing/props/basefile.h"
#include "sharing/props/readerio.h"
#include "tests/sharing/props/propsbytes.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <typeinfo>

using namespace propstest;

namespace {

// Gives the class name of the object behind the pointer, so the table below can name readers as
// text.
std::string ReaderName(const std::unique_ptr<TBasefile>& reader) {
    if (!reader)
        return "none";
    // typeid on a reference to a polymorphic class yields the object's own class, not TBasefile.
    const TBasefile& r = *reader;
    int status = 0;
    // The demangler returns memory from malloc, so the pointer must release it with free. On
    // failure it returns null, which unique_ptr does not pass to the deleter.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(r).name(), nullptr, nullptr, &status), std::free);
    // The result is copied into a std::string before the buffer is released.
    return status == 0 ? name.get() : typeid(r).name();
}

TEST(CreateReaderForExtension, FirstMatchOfTheTable) {
    const std::pair<const char*, const char*> table[] = {
        {".aac", "TAACfile"},
        {".ac3", "TAC3File"},
        {".asf", "TWMAfile"},
        {".wmv", "TWMAfile"},
        {".wma", "TWMAfile"},
        {".dat", "TCDAtrack"},
        {".dts", "TDTS"},
        {".flac", "TFLACfile"},
        {".ape", "TMonkey"},
        {".mac", "TMonkey"},
        {".mpga", "TMPEGaudio"},
        {".mpa", "TMPEGaudio"},
        {".m1a", "TMPEGaudio"},
        {".m2a", "TMPEGaudio"},
        {".mp2", "TMPEGaudio"},
        {".mp3", "TMPEGaudio"},
        {".mpc", "TMPEGplus"},
        {".ogg", "TOggFile"},
        {".ogm", "TOggFile"},
        {".ofr", "TOptimFrog"},
        {".wav", "TRiffFile"},
        {".avi", "TRiffFile"},
        {".divx", "TRiffFile"},
        {".mpeg", "TMPegFile"},
        {".mpgx", "TMPegFile"},
        {".mpg", "TMPegFile"},
        {".mpe", "TMPegFile"},
        {".mpm", "TMPegFile"},
        {".vob", "TMPegFile"},
        {".m1s", "TMPegFile"},
        {".m2s", "TMPegFile"},
        {".mpgv", "TMPegVFile"},
        {".mpv", "TMPegVFile"},
        {".m1v", "TMPegVFile"},
        {".m2v", "TMPegVFile"},
        {".qt", "TQTFile"},
        {".mov", "TQTFile"},
        {".rm", "TRMFile"},
        {".rv", "TRMFile"},
        {".rmvb", "TRMFile"},
        {".ra", "TRMFile"},
        {".ifo", "TDVDvFile"},
        {".spx", "TSpeex"},
        {".tta", "TTTA"},
        {".vqf", "TTwinVQ"},
        {".jpg", "TJpegFile"},
        {".jpe", "TJpegFile"},
        {".jpeg", "TJpegFile"},
        {".gif", "TGifFile"},
        {".bmp", "TBMPFile"},
        {".pcx", "TPCXFile"},
        {".png", "TPNGFile"},
        {".tif", "TTiffFile"},
        {".tiff", "TTiffFile"},
        {".nef", "TTiffFile"},
        {".doc", "TOfficeFile"},
        {".xls", "TOfficeFile"},
        {".ppt", "TOfficeFile"},
        {".m4a", "TMP4file"},
        {".mp4", "TMP4file"},
        {".m4v", "TMP4file"},
        {".3gp", "TMP4file"},
        {".3gpp", "TMP4file"},
        // Not in the table, or not lowered: no reader.
        {".MP3", "none"},
        {".txt", "none"},
        {"", "none"},
        {"mp3", "none"},
    };
    for (const auto& [extension, reader] : table) {
        // A fresh row for each entry, so that a type set for one extension cannot show up under
        // the next.
        TFile row;
        EXPECT_EQ(ReaderName(CreateReaderForExtension(extension, row)), reader) << extension;
        // Choosing a reader already sets the type for office extensions, before any byte is read.
        // This is why a .doc that cannot be read still ends as "officedoc" further down.
        EXPECT_EQ(row.FileType, std::string(reader) == "TOfficeFile" ? "officedoc" : "") << extension;
    }
}

// A short constant-rate MP3 with an ID3v2 title.
std::string Mp3(const std::string& title) {
    // The apostrophe in the artist, like those some titles carry, shows whether a text is quoted
    // too early.
    std::string file = Id3v2(3, 0, Frame3("TIT2", Latin1Text(title)) + Frame3("TPE1", Latin1Text("O'Neil")));
    for (int i = 0; i < 10; ++i)
        file += MpegFrame(kMpeg1Layer3_128k_44100, 417);
    return file;
}

// A failed ASSERT leaves only this helper, not the test that called it. The modification time gets
// an extra half second to show that fractions survive.
void SetTimes(const std::string& path, std::int64_t accessed, std::int64_t modified) {
    const timespec times[2] = {{accessed, 0}, {modified, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FillFileProps, AnMp3FileWithUpperCaseExtension) {
    const std::string content = Mp3("Don't Stop");
    // The table matches lower case only, so FillFileProps has to lower the extension for the
    // lookup while the row keeps the name as written.
    const std::string path = WriteFixture("Song.MP3", content);
    // 2001-02-03 04:05:06 and 2010-11-12 13:14:15.5 UTC.
    SetTimes(path, 981173106, 1289567655);
    TFile row;
    ASSERT_TRUE(FillFileProps(path, row));
    EXPECT_EQ(row.FileName, "Song.MP3");
    EXPECT_EQ(row.FileSize, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(row.FileType, "audio");
    // Dates count in days: 1e-9 of a day is about 0.09 ms, far finer than the half second being
    // checked.
    EXPECT_NEAR(row.Accessed, EncodeDateTime(2001, 2, 3, 4, 5, 6), 1e-9);
    EXPECT_NEAR(row.Modified, EncodeDateTime(2010, 11, 12, 13, 14, 15, 500), 1e-9);
    // utimensat cannot set a creation time, so there is no exact value to expect.
    EXPECT_NE(row.Created, 0);
    // Texts stay as the file has them: the table quotes them in its statements.
    EXPECT_EQ(row.SongTitle, "Don't Stop");
    EXPECT_EQ(row.Artist, "O'Neil");
    EXPECT_EQ(row.BitRate, 128000); // bit/s, whatever unit the reader gives
    EXPECT_EQ(row.SampleRate, 44100);
    // Bits divided by kbit/s give milliseconds: 33,360 / 128 = 260 after integer division.
    // Counting the tag's bytes as audio would give more.
    EXPECT_EQ(row.Duration, 10 * 417 * 8 / 128); // ten frames after the tag
    EXPECT_EQ(row.Resolution, "");
    EXPECT_FALSE(row.Protected);
}

// An MP3 whose Xing header claims 0xFFFFFFFF frames: about 313 years, more than the column holds.
// The row keeps the largest duration it can, not the low 32 bits of the claim (525,914,336 ms).
TEST(FillFileProps, AnImpossibleFrameCountKeepsTheLargestDuration) {
    std::string xing = MpegFrame(kMpeg1Layer3_128k_44100, 417);
    // Offset 36 is the 4-byte frame header plus the 32 bytes of side information of an MPEG-1
    // stereo frame. The flags value 3 announces both a frame count and a byte count. Sixteen bytes
    // replace sixteen, so the frame keeps its length.
    xing.replace(36, 16, "Xing" + BE32(3) + BE32(0xFFFFFFFF) + BE32(4180000));
    TFile row;
    ASSERT_TRUE(
        FillFileProps(WriteFixture("endless.mp3", xing + MpegFrame(kMpeg1Layer3_128k_44100, 417)), row));
    EXPECT_EQ(row.FileType, "audio");
    // The column is a signed 32-bit count of milliseconds, which ends at about 24.8 days.
    EXPECT_EQ(row.Duration, INT32_MAX);
}

TEST(FillFileProps, QuotedTextsReachTheFileTableOnce) {
    testsupport::MarkInstalled();
    PathInfo();
    // The tables must exist before one is opened and the row is inserted.
    CreateFileTables();
    TFile row;
    // Name, title and artist all contain an apostrophe. If the row already held quoted texts, the
    // table would quote them again and "Don''t Stop" would come back.
    ASSERT_TRUE(FillFileProps(WriteFixture("it's.mp3", Mp3("Don't Stop")), row));
    row.DirectoryId = 2;
    auto files = OpenTable<TFileTable>();
    ASSERT_TRUE(files->InsertEntity(row));
    auto list = TEntities::Of<TFile>();
    files->SelectInto("select * from file", list);
    // Stops the test here if the row was not stored, before item 0 is taken from an empty list.
    ASSERT_EQ(list.Count(), 1);
    const TFile& stored = list.Item<TFile>(0);
    EXPECT_EQ(stored.FileName, "it's.mp3");
    EXPECT_EQ(stored.SongTitle, "Don't Stop");
    EXPECT_EQ(stored.Artist, "O'Neil");
    EXPECT_EQ(stored.FileType, "audio");
}

TEST(FillFileProps, FilesNoReaderDescribes) {
    struct {
        const char* name;
        std::string content;
        // The expected return value: whether a reader could describe the file. The name, size and
        // time checks below apply in either case.
        bool accepted;
        // "general" is the type of a file nothing else has named. The damaged .doc keeps the type
        // set when its reader was chosen.
        std::string type;
    } cases[] = {
        {"README", "no extension", false, "general"},
        {"folder.mp3/README", "no extension either", false, "general"},
        {"notes.txt", "unknown extension", false, "general"},
        {"letter.doc", "not a compound document", false, "officedoc"},
        {"broken.png", "not a PNG", false, "general"},
        {".hidden.gif", "GIF89a" + LE16(2) + LE16(3) + Bytes({0, 0, 0, 0, 0, 0}), true, "image"},
    };
    // A dot in a folder's name is no extension of the file.
    std::filesystem::create_directory(testsupport::TestHome() + "/folder.mp3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFile row;
        const std::string path = WriteFixture(c.name, c.content);
        EXPECT_EQ(FillFileProps(path, row), c.accepted);
        // Only the last part of the path is stored, so "folder.mp3/README" becomes "README".
        EXPECT_EQ(row.FileName, std::filesystem::path(c.name).filename().string());
        EXPECT_EQ(row.FileType, c.type);
        EXPECT_EQ(row.FileSize, static_cast<std::int64_t>(c.content.size()));
        EXPECT_NE(row.Modified, 0);
    }
}

TEST(FillFileProps, FormatsReadForTheirTypeAndSize) {
    // The RIFF size field leaves out the first 8 bytes, hence 504 in a file of 512. Both RIFF
    // files go to the same reader class and still have to end with different types.
    struct {
        const char* name;
        std::string content;
        std::string type;
    } cases[] = {
        {"a.wav", Padded("RIFF" + LE32(504) + "WAVE" + "fmt ", 512), "audio"},
        {"b.avi", Padded("RIFF" + LE32(504) + "AVI ", 512), "video"},
        // A file the Windows Media reader opens but finds no header in is audio without values.
        {"d.wmv", "asf", "audio"},
        {"e.m4a", "m4a", "audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFile row;
        ASSERT_TRUE(FillFileProps(WriteFixture(c.name, c.content), row));
        EXPECT_EQ(row.FileType, c.type);
        EXPECT_EQ(row.FileSize, static_cast<std::int64_t>(c.content.size()));
        // Accepted does not mean described: these files pass with a type and size, but with no
        // duration or title.
        EXPECT_EQ(row.Duration, 0);
        EXPECT_EQ(row.SongTitle, "");
    }
}

TEST(FillFileProps, MissingFiles) {
    const std::string home = testsupport::TestHome();
    TFile row;
    // A marker no reader would give, so any write to the type would be noticed. The row is used
    // for both missing files: the second call replaces the name and still leaves this value.
    row.FileType = "kept";
    // The MPEG reader reports that it cannot open the file; the row keeps its own values.
    EXPECT_FALSE(FillFileProps(home + "/gone.mp3", row));
    EXPECT_EQ(row.FileName, "gone.mp3");
    EXPECT_EQ(row.FileType, "kept");
    // A missing file has no times to read, so the column stays at its initial zero.
    EXPECT_EQ(row.Modified, 0);
    // A reader's open error never reaches the share: the row keeps what it had.
    EXPECT_FALSE(FillFileProps(home + "/gone.png", row));
    EXPECT_EQ(row.FileName, "gone.png");
    EXPECT_EQ(row.FileType, "kept");
    // A folder gets its times but no size.
    std::filesystem::create_directory(home + "/folder");
    // A new row, because the marker above would hide that a folder, unlike a missing file, is
    // given the type "general".
    TFile folder;
    EXPECT_FALSE(FillFileProps(home + "/folder", folder));
    EXPECT_EQ(folder.FileType, "general");
    EXPECT_EQ(folder.FileSize, 0);
    EXPECT_NE(folder.Modified, 0);
}

TEST(FillFileProps, NamedPipesDoNotHoldTheCaller) {
    // No writer ever opens these pipes: a reader that waited for one would never return.
    // They read as empty files: the TIFF reader's read error for a file too short is caught.
    for (const char* name : {"pipe.mp3", "pipe.png", "pipe.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = testsupport::TestHome() + "/" + name;
        // Opening a pipe for reading normally blocks until a writer opens it. If that protection
        // were lost, this test would hang rather than report a failed check.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        TFile row;
        EXPECT_FALSE(FillFileProps(path, row));
        EXPECT_EQ(row.FileType, "general");
        EXPECT_EQ(row.FileSize, 0);
    }
}

// A reader with constant answers, which lets the copying be tested without a file. It does not
// override the height, so the row is expected to hold 0 there.
class TFixedReader : public TBasefile {
  public:
    explicit TFixedReader(std::int64_t duration) : duration_(duration) {}
    std::string GetFileType() override { return "video"; }
    // Differs from the 99 placed in the row, so a copied size would be seen.
    std::int32_t GetFileSize() override { return 12345; }
    std::string GetTitle() override { return "It's"; }
    std::string GetAuthor() override { return "A 'quoted' author"; }
    std::string GetResolution() override { return "72 x 96"; }
    std::int64_t GetDuration() override { return duration_; }
    bool GetIsProtected() override { return true; }
    std::int32_t GetWidth() override { return 640; }

  private:
    std::int64_t duration_;
};

TEST(CopyReaderProps, EveryAnswerButTheSize) {
    // Values above the 32-bit range must stop at its maximum. Cutting off the high bits instead
    // would turn 0x100000005 into 5 and 0xFFFFFFFF into -1. The negative value passes through
    // unchanged.
    const std::pair<std::int64_t, std::int32_t> durations[] = {
        {261224, 261224},           {0x7FFFFFFF, 0x7FFFFFFF},
        {0x80000000LL, 0x7FFFFFFF}, {0x100000005LL, 0x7FFFFFFF},
        {0xFFFFFFFFLL, 0x7FFFFFFF}, {-5, -5}};
    for (const auto& [duration, stored] : durations) {
        TFixedReader reader(duration);
        TFile row;
        // The size belongs to the file system's answer, so copying must leave it alone.
        row.FileSize = 99;
        CopyReaderProps(reader, row);
        EXPECT_EQ(row.Duration, stored);
        EXPECT_EQ(row.FileSize, 99);
        EXPECT_EQ(row.FileType, "video");
        EXPECT_EQ(row.SongTitle, "It's");
        EXPECT_EQ(row.Author, "A 'quoted' author");
        EXPECT_EQ(row.Resolution, "72 x 96");
        EXPECT_TRUE(row.Protected);
        EXPECT_EQ(row.Width, 640);
        EXPECT_EQ(row.Height, 0);
    }
}

TEST(FileTicksToDateTime, DaysSince1899) {
    // Ticks are 100 ns long and start at 1601-01-01, which is 109,205 days before day zero,
    // 1899-12-30.
    EXPECT_DOUBLE_EQ(FileTicksToDateTime(0), -109205);
    // One day has 864,000,000,000 ticks, so this is 134,774 days, and 134,774 - 109,205 = 25,569.
    // The next line adds half a day and must give .5.
    EXPECT_DOUBLE_EQ(FileTicksToDateTime(116444736000000000LL), 25569); // 1970-01-01
    EXPECT_DOUBLE_EQ(FileTicksToDateTime(116444736000000000LL + 864000000000LL / 2), 25569.5);
}

} // namespace

namespace {

// A picture whose directory offset is damaged (a camera's raw file cut short, a bad copy) is
// still shared: the reader's error is caught, and the row keeps name, times, size and type.
TEST(FillFileProps, AReaderThatFailsNeverStopsTheShare) {
    // A little-endian header whose directory offset points almost 2 GB into a file of 72 bytes.
    // The explicit length keeps the zero byte inside the literal.
    const std::string tiff = std::string("II*\0", 4) + LE32(0x7FFFFF00) + std::string(64, '\0');
    // Here the offset 8 is valid, but the directory announces 40 entries of 12 bytes, 480 in all,
    // and only 6 bytes follow.
    const std::string bigEndian = std::string("MM\0*", 4) + BE32(8) + BE16(40) + std::string(6, '\0');
    // The third file ends after six bytes, in the middle of the offset field itself.
    for (const auto& [name, content] : {std::pair<std::string, std::string>{"photo.nef", tiff},
                                        {"scan.tif", bigEndian},
                                        {"cut.tiff", tiff.substr(0, 6)}}) {
        SCOPED_TRACE(name);
        TFile row;
        // False and no exception: an error escaping from the reader would fail the test at this
        // call.
        EXPECT_FALSE(FillFileProps(WriteFixture(name, content), row));
        EXPECT_EQ(row.FileName, name);
        EXPECT_EQ(row.FileType, "general");
        EXPECT_EQ(row.FileSize, static_cast<std::int64_t>(content.size()));
        EXPECT_NE(row.Modified, 0);
        // No dimension read from damaged data may end up in the row.
        EXPECT_EQ(row.Width, 0);
    }
}

} // namespace
