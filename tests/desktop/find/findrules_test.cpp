/*
 * Checks the rules behind the Find and browse windows without opening either: search criteria and
 * their captions, the text of result columns, the order of browse rows, and the local names and
 * copies of a friend's files. Most tests run a table of inputs and expected results through one
 * function and name the failing case in the message. The search, text and order rules work on
 * values alone; the last test writes a real file, since it compares size and time on disk.
 */
#include "desktop/find/findrules.h"

#include "common/base/datetime.h"
#include "common/base/pathinfo.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(FindRules, CriteriaOfEachSearchType) {
    // One set of fields serves all the searches below, as the form does: each type reads its own
    // fields, so those filled in earlier do not disturb the later ones.
    TFindFields f;
    f.AllFilename = "   ";
    auto all = BuildCriteria(findwin::stAll, f);
    // The kind is asserted before the cast, since a static_cast to the wrong class would be
    // undefined.
    ASSERT_EQ(all->Kind(), kSearchKindAll);
    EXPECT_EQ(static_cast<TSearchAll&>(*all).Filename, "%"); // blank names search every file

    f.AudioArtist = " Nina ";
    auto audio = BuildCriteria(findwin::stAudio, f);
    ASSERT_EQ(audio->Kind(), kSearchKindAudio);
    // The audio name was never filled in and counts as blank too, while the artist loses the
    // blanks around it.
    EXPECT_EQ(static_cast<TSearchAudio&>(*audio).Filename, "%");
    EXPECT_EQ(static_cast<TSearchAudio&>(*audio).Artist, "Nina");

    // A length that is no number gives 0, the same as an empty one.
    for (const auto& [length, duration] :
         std::vector<std::pair<QString, int>>{{"90", 90}, {"abc", 0}, {"", 0}}) {
        f.VideoLength = length;
        auto video = BuildCriteria(findwin::stVideo, f);
        EXPECT_EQ(static_cast<TSearchVideo&>(*video).Duration, duration) << length.toStdString();
    }
    f.ImageName = "beach";
    // The temporary criteria live until the end of the statement, so the reference into them stays
    // valid for the comparison.
    EXPECT_EQ(static_cast<TSearchImage&>(*BuildCriteria(findwin::stImages, f)).Filename, "beach");
    f.DocAuthor = "Ann";
    auto doc = BuildCriteria(findwin::stDocuments, f);
    EXPECT_EQ(static_cast<TSearchOfficeDoc&>(*doc).Author, "Ann");
    // The copy is made through the base class and must keep the concrete kind.
    EXPECT_EQ(CopyCriteria(*doc)->Kind(), kSearchKindOfficeDoc);
}

TEST(FindRules, SearchNamesAndCounts) {
    TSearchAll all;
    all.Filename = "%";
    // The "%" that stands for a blank name is not shown: another filled-in field names the search,
    // and "All Files" is left when there is none.
    EXPECT_EQ(SearchName(all), "All Files");
    all.Filename = "holiday";
    EXPECT_EQ(SearchName(all), "holiday");
    TSearchAudio audio;
    audio.Filename = "%";
    audio.Genre = "Jazz";
    EXPECT_EQ(SearchName(audio), "Jazz");
    TSearchImage image;
    image.Filename = "%";
    image.Height = 480;
    EXPECT_EQ(SearchName(image), "480");
    TSearchOfficeDoc doc;
    doc.Filename = "%";
    doc.Author = "Ann";
    EXPECT_EQ(SearchName(doc), "Ann");
    // A count above zero is shown in any case; a zero only when the flag is set.
    EXPECT_EQ(SearchTabCaption("holiday", false, 0), "holiday");
    EXPECT_EQ(SearchTabCaption("holiday", true, 0), "holiday - 0");
    EXPECT_EQ(SearchTabCaption("holiday", false, 3), "holiday - 3");

    // Friends who could not be asked are named after the count, the others' results kept.
    const QStringList none;
    const QStringList dave = {"dave could not be reached"};
    const QStringList two = {"dave could not be reached", "erin did not answer in time through the relay"};
    struct Case {
        bool finished;
        int results, total;
        bool timedOut;
        // A reference is enough here because the lists it refers to are declared before the table
        // and outlive it.
        const QStringList& failures;
        const char* text;
        bool stop;
    } const cases[] = {
        {false, 3, 3, false, none, "Showing 3 of 3 files", true},
        {false, 1, 7, false, none, "Showing 1 of 7 file", true},
        {true, 3, 3, false, none, "Found 3 files", false},
        {true, 1, 1, false, none, "Found 1 file", false},
        {true, 0, 0, true, none, "Search timed out. Please try again", false},
        {true, 0, 0, false, none, "No Files Found", false},
        {false, 0, 0, false, none, "", true},
        {true, 0, 0, false, dave, "No Files Found. dave could not be reached.", false},
        {true, 0, 0, true, dave, "Search timed out. Please try again. dave could not be reached.", false},
        {true, 4, 4, false, two,
         "Found 4 files. dave could not be reached. erin did not answer in time through the relay.", false},
        {false, 2, 9, false, dave, "Showing 2 of 9 files. dave could not be reached.", true},
        {false, 0, 0, false, dave, "dave could not be reached.", true},
    };
    // The word "file" follows the number of results shown and not the total, hence "Showing 1 of 7
    // file". Each failure follows as a sentence with its own full stop, and stands alone when
    // there is no count text yet.
    for (const Case& c : cases) {
        // Stop starts as the opposite of what is expected, so a call that leaves it untouched
        // fails.
        bool stop = !c.stop;
        EXPECT_EQ(SearchCountText(c.finished, c.results, c.total, c.timedOut, c.failures, stop),
                  QString(c.text));
        EXPECT_EQ(stop, c.stop) << c.text;
    }
}

TEST(FindRules, ResultColumns) {
    TSearchResult r;
    r.Name = "song.mp3";
    r.Size = 0;
    r.BitRate = 128000; // bit/s, as every reader stores it
    r.Width = 640;
    r.Height = 480;
    r.Directory = "Music\\Old";
    // Even an empty file takes "1 sec"; the time never shows as zero.
    EXPECT_EQ(ResultColumnText(r, findwin::rcDownloadTime), "1 sec");
    EXPECT_EQ(ResultColumnText(r, findwin::rcBitRate), "128kbps");
    EXPECT_EQ(ResultColumnText(r, findwin::rcDimensions), "640x480");
    EXPECT_EQ(ResultColumnText(r, findwin::rcDuration), "");
    EXPECT_EQ(ResultColumnText(r, findwin::rcFolder), "Music/Old");
    // Zero means unknown for these fields and leaves the cell empty instead of showing "0kbps" or
    // "0x0".
    r.BitRate = 0;
    r.Width = r.Height = 0;
    EXPECT_EQ(ResultColumnText(r, findwin::rcBitRate), "");
    EXPECT_EQ(ResultColumnText(r, findwin::rcDimensions), "");
    // 61 seconds at 128000 / 11 bytes a second.
    EXPECT_EQ(DownloadTimeText(static_cast<std::int64_t>(128000.0 / 11.0 * 61)), "1 min 1 sec");
    // Each column needs a title: a new column constant without one fails here.
    EXPECT_EQ(ResultColumnTitles().size(), findwin::rcCount);
}

// Sizes and folders are written one way in the Find and browse windows (and the progress
// window): the short size text of every width, folders with "/".
TEST(FindRules, SizesAndFoldersOneWayEverywhere) {
    // Sizes show three digits and are cut, not rounded: 12595 / 1024 = 12.2998 gives "12.2 KB",
    // and one byte short of 4 GiB gives "3.99 GB". The unknown size -1 has no text.
    struct Size {
        std::int64_t bytes;
        const char* text;
    } const sizes[] = {
        {0, "0 bytes"},
        {12345, "12.0 KB"},
        {12595, "12.2 KB"},
        {4294967295LL, "3.99 GB"},
        {5368709120LL, "5.00 GB"},
        {-1, ""},
    };
    TSearchResult r;
    for (const Size& s : sizes) {
        EXPECT_EQ(SizeText(s.bytes), s.text) << s.bytes;
        r.Size = s.bytes;
        EXPECT_EQ(ResultColumnText(r, findwin::rcSize), s.text) << s.bytes;
    }
    // Doubled and trailing separators disappear along with the change to "/", so "a\\b\" becomes
    // "a/b".
    struct Folder {
        const char* sharePath;
        const char* text;
    } const folders[] = {
        {"Shared with alice\\big", "Shared with alice/big"},
        {"Music", "Music"},
        {"a\\\\b\\", "a/b"},
        {"", ""},
    };
    for (const Folder& f : folders)
        EXPECT_EQ(ShareFolderText(f.sharePath), f.text) << f.sharePath;
    EXPECT_EQ(FolderPathText({"bob", "Shared with alice", "big"}), "bob/Shared with alice/big");
}

// Rows of the browse window: folders first in either direction, names in natural order without
// regard to case, the other columns with the name as the tie-breaker.
TEST(FindRules, BrowseRowsSortAsTheFileManagerDoes) {
    // Only the name is set: size, type and date stay at their defaults, so folders are told apart
    // by name in whichever column is sorted.
    auto folder = [](const char* name) {
        TBrowseRowKey k;
        k.Folder = true;
        k.Name = name;
        return k;
    };
    auto file = [](const char* name, std::int64_t size, const char* type, int day) {
        TBrowseRowKey k;
        k.Name = name;
        k.Size = size;
        k.Type = type;
        k.Modified = QDateTime(QDate(2026, 1, day), QTime(12, 0));
        return k;
    };
    // The two a9 files agree in size, type and day and differ only in the case of the extension,
    // which tests the tie-breaker; the mixed order makes sure something has to move.
    const std::vector<TBrowseRowKey> rows = {
        file("b.txt", 10, "Text", 3),   folder("d11"), file("A10.txt", 300, "Text", 1), folder("d9"),
        file("a9.png", 20, "Image", 2), folder("D00"), file("a9.PNG", 20, "Image", 2),  folder("d01"),
    };
    auto sorted = [&](int column, Qt::SortOrder order) {
        std::vector<TBrowseRowKey> v = rows;
        // As Qt sorts: ascending by operator<, descending by its reverse.
        std::stable_sort(v.begin(), v.end(), [&](const TBrowseRowKey& a, const TBrowseRowKey& b) {
            // Descending swaps the arguments, which by itself would put the folders last.
            // BrowseRowLess is therefore told the order, so that it can keep them first in both
            // directions.
            return order == Qt::AscendingOrder ? BrowseRowLess(a, b, column, order)
                                               : BrowseRowLess(b, a, column, order);
        });
        QStringList names;
        for (const TBrowseRowKey& k : v)
            names << k.Name;
        return names;
    };
    // Digits compare as numbers, so d9 comes before d11 and a9 before A10. Names equal but for
    // case still have a fixed order, a9.PNG before a9.png, and descending reverses it in the other
    // columns too.
    struct Case {
        int column;
        Qt::SortOrder order;
        QStringList names;
    } const cases[] = {
        {bcName, Qt::AscendingOrder, {"D00", "d01", "d9", "d11", "a9.PNG", "a9.png", "A10.txt", "b.txt"}},
        {bcName, Qt::DescendingOrder, {"d11", "d9", "d01", "D00", "b.txt", "A10.txt", "a9.png", "a9.PNG"}},
        {bcSize, Qt::AscendingOrder, {"D00", "d01", "d9", "d11", "b.txt", "a9.PNG", "a9.png", "A10.txt"}},
        {bcType, Qt::AscendingOrder, {"D00", "d01", "d9", "d11", "a9.PNG", "a9.png", "A10.txt", "b.txt"}},
        {bcModified,
         Qt::DescendingOrder,
         {"d11", "d9", "d01", "D00", "b.txt", "a9.png", "a9.PNG", "A10.txt"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sorted(c.column, c.order), c.names) << c.column << " " << c.order;
}

// A name too long for one file name here keeps its extension and is cut before a whole character
// of its stem: an accented letter (one code point or a letter and its combining accent) and an
// emoji with its joiners stay whole or go whole.
TEST(FindRules, ALongNameIsShortenedKeepingItsExtension) {
    const std::string e = "\xC3\xA9";           // é, two bytes
    const std::string decomposed = "e\xCC\x81"; // e and a combining acute accent
    const std::string family =                  // 👨‍👩‍👧: three emoji joined, 18 bytes
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    // The limit counts bytes, extension included. With 10 bytes and ".txt", 6 are left for the
    // stem: "abcde" and a two-byte letter need 7, so the letter goes. The emoji family needs 2 +
    // 18 = 20 with "ab" before it, which fits at 24 but not at 20. When the very first character
    // is too long, whole code points of it are kept, so that the stem is not empty: one emoji of 4
    // bytes, as the joiner would make 7.
    struct Case {
        const char* what;
        std::string name;
        std::size_t max;
        std::string shortened;
    } const cases[] = {
        {"fits", "report.txt", 10, "report.txt"},
        {"plain", "abcdefghij.txt", 10, "abcdef.txt"},
        {"cut before a two-byte letter", "abcde" + e + "fg.txt", 10, "abcde.txt"},
        {"a two-byte letter that fits", "abcd" + e + "fg.txt", 10, "abcd" + e + ".txt"},
        {"a letter and its accent go together", "abcd" + decomposed + "fg.txt", 10, "abcd.txt"},
        {"an emoji family goes whole", "ab" + family + "cd.txt", 20, "ab.txt"},
        {"an emoji family that fits stays whole", "ab" + family + "cd.txt", 24, "ab" + family + ".txt"},
        {"the last extension only", "archive.tar.gz", 10, "archive.gz"},
        {"an extension longer than a quarter is none", "abc.defghijklmnop", 10, "abc.defghi"},
        {"a leading dot is no extension", ".bashrc-very-long", 10, ".bashrc-ve"},
        {"one character longer than the room", family + ".txt", 10, "\xF0\x9F\x91\xA8.txt"},
    };
    for (const Case& c : cases) {
        const std::string cut = ShortenFileName(c.name, c.max);
        EXPECT_EQ(cut, c.shortened) << c.what;
        EXPECT_LE(cut.size(), c.max) << c.what;
    }
    // What a friend offered as 196 characters with accents and an emoji, ending ".txt".
    std::string name;
    // The name comes to 96 * 3 + 18 + 10 = 316 bytes, so it has to be shortened.
    for (int i = 0; i < 96; ++i)
        name += e + "x";
    name += family + "ending.txt";
    const std::string safe = SafeFileName(name);
    EXPECT_LE(safe.size(), kMaxFileNameBytes);
    EXPECT_EQ(safe.substr(safe.size() - 4), ".txt");
    // 60 bytes are 20 whole pairs of "é" and "x", so the comparison itself does not split a
    // letter.
    EXPECT_EQ(safe.substr(0, 60), name.substr(0, 60));
    // QString replaces broken UTF-8 with another character, so a letter cut in half would not
    // survive the round trip.
    EXPECT_TRUE(QString::fromStdString(safe).toStdString() == safe); // whole UTF-8
}

TEST(FindRules, AFriendsFileNeverNamesALocalPath) {
    // Separators and control characters each become "_", so what remains is a single file name.
    // "." and ".." get a "_" in front, as they would otherwise name a folder, and an empty name
    // becomes "_".
    struct Case {
        const char* name;
        const char* safe;
    } const cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"../../.bashrc", ".._.._.bashrc"},
        {"a\\b/c", "a_b_c"},
        {"..", "_.."},
        {".", "_."},
        {"", "_"},
        {"tab\there", "tab_here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeFileName(c.name), c.safe) << c.name;
    // 196 letters and the 4 bytes of ".jpg" make 200 bytes, cut from 404.
    EXPECT_EQ(SafeFileName(std::string(400, 'x') + ".jpg"), std::string(196, 'x') + ".jpg");

    // The user id and file id go before the name to keep files of the same name apart. The name is
    // cleaned, but a user id that is empty or contains a path is refused with an empty result,
    // which callers must check for.
    const std::string temp = RemoteTempFile("bob", 12, "../evil.jpg");
    EXPECT_EQ(temp, PathInfo().GetTempPath() + "/bob_12_.._evil.jpg");
    EXPECT_EQ(RemoteTempFile("../bob", 12, "a.jpg"), "");
    EXPECT_EQ(RemoteTempFile("", 12, "a.jpg"), "");

    TSearchResult r;
    r.UserId = "bob";
    r.FileId = 12;
    r.Size = 300;
    r.Name = "my song/#1?.mp3";
    // The URL carries the original name, percent-encoded and not cleaned with "_": a raw "/", "#"
    // or "?" would end the name early. The size stands between the file id and the name.
    EXPECT_EQ(StreamUrl("127.0.0.1:5001", r), "http://127.0.0.1:5001/bob_12_300_my%20song%2F%231%3F.mp3");
    // Type names are matched without regard to case.
    EXPECT_TRUE(IsStreamedType("Audio"));
    EXPECT_TRUE(IsStreamedType("officedoc"));
    EXPECT_FALSE(IsStreamedType("image"));
}

TEST(FindRules, ALocalCopyIsUsedOnlyWhenItIsCurrent) {
    namespace fs = std::filesystem;
    const std::string path = testsupport::TestHome() + "/copy.bin";
    std::ofstream(path) << "12345";
    // The file clock has an epoch of its own, so the time is converted to the system clock before
    // seconds since 1970 are taken from it.
    const auto written = fs::file_time_type::clock::to_sys(fs::last_write_time(path));
    const double seconds = std::chrono::duration<double>(written.time_since_epoch()).count();
    // A TDateTime counts days from 30 December 1899, and 1 January 1970 is day 25569; dividing by
    // 86400 turns seconds into days.
    const TDateTime utc = seconds / 86400.0 + 25569.0;
    // An equal time counts as current; only a friend's copy that is newer makes the local one
    // stale.
    EXPECT_TRUE(LocalCopyIsCurrent(path, 5, utc));
    EXPECT_TRUE(LocalCopyIsCurrent(path, 5, utc - 1.0));       // the friend's copy is a day older
    EXPECT_FALSE(LocalCopyIsCurrent(path, 5, utc + 1.0 / 24)); // the friend's copy is newer
    EXPECT_FALSE(LocalCopyIsCurrent(path, 6, utc - 1.0));      // another size
    // A file that does not exist is simply not current, even with a size and date that would fit.
    EXPECT_FALSE(LocalCopyIsCurrent(path + ".none", 5, utc - 1.0));
}

} // namespace
