/*
 * Builds a small share database with matching folders on disk, then checks what the listing
 * queries, the column readers and the file and folder info loaders return for it. The fixture
 * writes users, groups, folders, files and grants through the testsupport helpers and keeps their
 * ids; the tests pass those ids to free functions that take no connection. Listing tests run
 * tables of cases and compare sets of names, while the info tests also change the disk to tell
 * what comes from the row from what comes from the file system. The last fixture test breaks the
 * database on purpose and reads the debug log afterwards.
 */
#include "common/db/sharequeries.h"

#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/db/entity.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userstable.h"
#include "platform/fileattributes.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/support/sharedb.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

using Names = std::set<std::string>;

// The shares of one user, made through the tables:
//   friends ann (1), o'brien (2), Zoë (3); groups Family (1: ann, Zoë) and Rock 'n' roll (2: o'brien)
//   Music (granted to ann and Family)
//     ann.mp3 -> ann; family.mp3 -> Family; o'brien.mp3 -> o'brien; rock.mp3 -> Rock 'n' roll;
//     nobody.mp3 -> none; special.txt -> ann with entry type 1
//     Rock 'n' roll (-> Family): deep.ogg -> Family
//     Privé (-> o'brien): empty
// Friend ann and group Family have the same number: only the kind tells their grants apart.
class ShareQueriesTest : public ::testing::Test {
  protected:
    // Rows are made in order of need, because each Add call returns the id that later calls take:
    // users and groups before memberships and grants, folders before the files in them.
    void SetUp() override {
        testsupport::MarkInstalled();
        PathInfo();
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        base_ = testsupport::TestHome() + "/shares";
        fs::create_directories(base_);

        using testsupport::AddGroup;
        using testsupport::AddUser;
        using testsupport::JoinGroup;
        ann_ = AddUser("ann");
        obrien_ = AddUser("o'brien");
        zoe_ = AddUser("Zoë");
        family_ = AddGroup("Family");
        rock_ = AddGroup("Rock 'n' roll");
        JoinGroup(family_, ann_);
        JoinGroup(family_, zoe_);
        JoinGroup(rock_, obrien_);
        // A fatal failure here keeps the test body from running. If the two numbers differed, a
        // query that ignored the kind of a grant could still pass every case below.
        ASSERT_EQ(ann_, family_);

        // Parent 1 is the same number that Folder() returns for '1', so Music is what a listing of
        // the top finds.
        music_ = AddFolder(base_ + "/Music", 1);
        rockDir_ = AddFolder(base_ + "/Music/Rock 'n' roll", music_);
        prive_ = AddFolder(base_ + "/Music/Privé", music_);
        GrantUser(music_, ann_);
        GrantGroup(music_, family_);
        GrantGroup(rockDir_, family_);
        GrantUser(prive_, obrien_);

        annFile_ = AddFile("ann.mp3", music_, "audio");
        GrantUser(annFile_, ann_);
        GrantGroup(AddFile("family.mp3", music_, "audio"), family_);
        GrantUser(AddFile("o'brien.mp3", music_, "audio"), obrien_);
        GrantGroup(AddFile("rock.mp3", music_, "image"), rock_);
        AddFile("nobody.mp3", music_, "audio");
        // The entry type is the only difference from the grant on ann.mp3. FetchFiles lists this
        // file for ann, FetchFilesNoAllFriends does not.
        GrantUser(AddFile("special.txt", music_, "document"), ann_, 1);
        GrantGroup(AddFile("deep.ogg", rockDir_, "audio"), family_);
    }

    // Makes the directory as well as the row, since the info loaders look at the disk and one test
    // sets the directory's time stamp.
    static std::int32_t AddFolder(const std::string& path, std::int32_t parent) {
        fs::create_directories(path);
        return testsupport::AddFolderRow(path, parent);
    }
    // Adds the row without writing a file here; a test that needs the file on disk writes it
    // itself.
    static std::int32_t AddFile(const std::string& name, std::int32_t folder, const std::string& type) {
        return testsupport::AddFileRow(name, folder, type);
    }
    // The third argument of Grant is the kind: false for a user, true for a group. User and group
    // numbers overlap, so a wrong flag would silently grant to someone else.
    static void GrantUser(std::int32_t fileDir, std::int32_t user, std::uint8_t type = 0) {
        testsupport::Grant(fileDir, user, false, type);
    }
    static void GrantGroup(std::int32_t fileDir, std::int32_t group) {
        testsupport::Grant(fileDir, group, true);
    }

    // Moves the table to its end, so a table can be collected only once. The set drops order and
    // repeats: Music is granted to ann and also to her group, and a listing that returned it twice
    // would still compare equal to {"Music"}.
    static Names Column(TSQLiteTable& t, const char* column) {
        Names out;
        for (; !t.Eof(); t.Next())
            out.insert(GetStringColumn(t, column));
        return out;
    }
    // Letters stand in for ids in the case tables, which keeps failure messages readable. A letter
    // without a case of its own falls back to the top, as '1' does.
    std::int32_t Folder(char which) const {
        switch (which) {
        case 'M':
            return music_;
        case 'R':
            return rockDir_;
        case 'P':
            return prive_;
        default:
            return 1;
        }
    }

    std::string base_;
    std::int32_t ann_ = 0, obrien_ = 0, zoe_ = 0, family_ = 0, rock_ = 0;
    std::int32_t music_ = 0, rockDir_ = 0, prive_ = 0, annFile_ = 0;
};

// An empty name means no filter. What byGroup means depends on the function: for FetchFiles and
// FetchFolders the name stays a friend's and true keeps only what reaches that friend through
// groups, while for the NoAllFriends variants true makes the name a group's.
struct ListingCase {
    const char* what;
    char folder; // 'M' Music, 'R' Rock 'n' roll, 'P' Privé, '1' the top of the share trees
    const char* name;
    bool byGroup;
    Names expected;
};

// Ann shows the difference between the routes. FetchFiles gives her ann.mp3 and special.txt by her
// own grants and family.mp3 as a member of Family; with byGroup only family.mp3 is left. Names
// with quotes in them must match as plain text, so the injected conditions find nothing.
TEST_F(ShareQueriesTest, FilesAFriendOrGroupMaySee) {
    // Holds nobody.mp3, which has no grant, because an empty name skips the grant check. It leaves
    // out deep.ogg, because a listing of Music does not descend into its subfolders. The group
    // listing at '1' does reach both levels.
    const Names all = {"ann.mp3", "family.mp3", "o'brien.mp3", "rock.mp3", "nobody.mp3", "special.txt"};
    const ListingCase cases[] = {
        {"FetchFiles", 'M', "", false, all},
        {"FetchFiles", 'M', "", true, all},
        {"FetchFiles", 'M', "ann", false, {"ann.mp3", "family.mp3", "special.txt"}},
        {"FetchFiles", 'M', "ann", true, {"family.mp3"}},
        {"FetchFiles", 'M', "Zoë", false, {"family.mp3"}},
        {"FetchFiles", 'R', "Zoë", true, {"deep.ogg"}},
        {"FetchFiles", 'M', "o'brien", false, {"o'brien.mp3", "rock.mp3"}},
        {"FetchFiles", 'M', "o'brien", true, {"rock.mp3"}},
        {"FetchFiles", 'M', "stranger", false, {}},
        {"FetchFiles", 'M', "x' or '1'='1", false, {}},
        {"FetchFiles", 'M', "Family", false, {}}, // a group's name is no friend's
        {"NoAllFriends", 'M', "", false, all},
        {"NoAllFriends", 'M', "ann", false, {"ann.mp3"}}, // entry type 0 only, no groups
        {"NoAllFriends", 'M', "Zoë", false, {}},
        {"NoAllFriends", 'M', "o'brien", false, {"o'brien.mp3"}},
        {"NoAllFriends", '1', "Family", true, {"family.mp3", "deep.ogg"}},
        {"NoAllFriends", 'M', "Family", true, {"family.mp3"}},
        {"NoAllFriends", 'R', "Family", true, {"deep.ogg"}},
        {"NoAllFriends", 'M', "Rock 'n' roll", true, {"rock.mp3"}},
        {"NoAllFriends", '1', "x') or 1=1 or ('", true, {}},
        {"NoAllFriends", 'M', "ann", true, {}}, // a friend's name is no group's
    };
    for (const ListingCase& c : cases) {
        // Wrapped in std::string so that the text is compared, not the pointers. Whatever is not
        // "FetchFiles" runs the other function.
        auto t = std::string(c.what) == "FetchFiles"
                     ? FetchFiles(Folder(c.folder), c.name, c.byGroup)
                     : FetchFilesNoAllFriends(Folder(c.folder), c.name, c.byGroup);
        EXPECT_EQ(Column(*t, "file_name"), c.expected)
            << c.what << " " << c.folder << " " << c.name << " " << c.byGroup;
    }
}

// A folder is listed by its own grants, not by those of what it contains: o'brien may see Privé
// inside Music, yet finds nothing at the top because Music is not granted to him. The group Rock
// 'n' roll gets nothing either, as the folder of that name is granted to Family.
TEST_F(ShareQueriesTest, FoldersAFriendOrGroupMaySee) {
    const ListingCase cases[] = {
        {"FetchFolders", 'M', "", false, {"Rock 'n' roll", "Privé"}},
        {"FetchFolders", 'M', "ann", false, {"Rock 'n' roll"}},
        {"FetchFolders", 'M', "ann", true, {"Rock 'n' roll"}},
        {"FetchFolders", 'M', "o'brien", false, {"Privé"}},
        {"FetchFolders", 'M', "o'brien", true, {}},
        {"FetchFolders", '1', "ann", false, {"Music"}},
        {"FetchFolders", '1', "Zoë", false, {"Music"}},
        {"FetchFolders", '1', "o'brien", false, {}},
        {"FetchFolders", 'M', "' or 1=1 --", false, {}},
        {"NoAllFriends", 'M', "", false, {"Rock 'n' roll", "Privé"}},
        {"NoAllFriends", 'M', "Family", true, {"Rock 'n' roll"}},
        {"NoAllFriends", 'M', "o'brien", false, {"Privé"}},
        {"NoAllFriends", 'M', "ann", false, {}},
        {"NoAllFriends", '1', "ann", false, {"Music"}},
        {"NoAllFriends", 'M', "Rock 'n' roll", true, {}},
    };
    for (const ListingCase& c : cases) {
        auto t = std::string(c.what) == "FetchFolders"
                     ? FetchFolders(Folder(c.folder), c.name, c.byGroup)
                     : FetchFoldersNoAllFriends(Folder(c.folder), c.name, c.byGroup);
        EXPECT_EQ(Column(*t, "directory_name"), c.expected)
            << c.what << " " << c.folder << " " << c.name << " " << c.byGroup;
    }
}

// In Music the files of ann, family, o'brien and nobody are audio, against one image and one
// document. Ungranted files count too. A folder without files and an id without a folder both give
// "general".
TEST_F(ShareQueriesTest, FolderTypeIsTheMostFrequentFileType) {
    EXPECT_EQ(GetFolderType(music_), "audio"); // 3 audio, 1 image, 1 document
    EXPECT_EQ(GetFolderType(rockDir_), "audio");
    EXPECT_EQ(GetFolderType(prive_), "general");
    EXPECT_EQ(GetFolderType(12345), "general");
}

TEST_F(ShareQueriesTest, ColumnReadersFindColumnsInAnyCaseAndDefaultTheMissing) {
    // Privé has no files in the fixture, so the listing below has exactly this one row.
    const std::int32_t id = AddFile("typed.flac", prive_, "audio");
    // The size does not fit in 32 bits: cut down, 5000000000 would read as 705032704, so the check
    // tells a true 64-bit reader from a narrowed one.
    OpenTable<TFileTable>()->RunStatement(
        "update file set year = 1999, file_size = 5000000000, protected = 1, created = '2006-01-02 03:04:05' "
        "where file_id = " +
        std::to_string(id));
    auto t = FetchFiles(prive_, "", false);
    ASSERT_EQ(t->Count(), 1);
    EXPECT_EQ(GetStringColumn(*t, "FILE_NAME"), "typed.flac");
    EXPECT_EQ(GetIntegerColumn(*t, "Year"), 1999);
    EXPECT_EQ(GetInt64Column(*t, "file_size"), 5000000000LL);
    EXPECT_TRUE(GetBooleanColumn(*t, "protected"));
    EXPECT_EQ(GetDateTimeColumn(*t, "created"), EncodeDateTime(2006, 1, 2, 3, 4, 5));
    EXPECT_EQ(GetIntegerColumn(*t, "file_id"), id);
    // Columns the listing does not have.
    EXPECT_EQ(GetIntegerColumn(*t, "shared_count"), 0);
    EXPECT_EQ(GetInt64Column(*t, "nothing"), 0);
    EXPECT_EQ(GetStringColumn(*t, "nothing"), "");
    EXPECT_FALSE(GetBooleanColumn(*t, "nothing"));
    EXPECT_EQ(GetDateTimeColumn(*t, "nothing"), 0);
    // Empty values of columns it has.
    EXPECT_EQ(GetStringColumn(*t, "song_title"), "");
    EXPECT_EQ(GetDateTimeColumn(*t, "accessed"), 0);

    // Computed columns take the type of their value.
    TSQLiteDatabase db(PathInfo().GetDBPath());
    // Each value is read by a reader of another type where that is possible: the text '42' as an
    // integer, the number 7 as text, and -1 as true.
    auto computed = db.GetTable("select 1.5 as ratio, '42' as digits, -1 as flag, 7 as number");
    EXPECT_EQ(GetStringColumn(*computed, "ratio"), "1.5");
    EXPECT_EQ(GetIntegerColumn(*computed, "digits"), 42);
    EXPECT_TRUE(GetBooleanColumn(*computed, "flag"));
    EXPECT_EQ(GetStringColumn(*computed, "number"), "7");
}

TEST_F(ShareQueriesTest, FileInfoComesFromTheRowAndTheDisk) {
    // Must be the folder's full_path joined with the row's file name, or the loader would not find
    // the file and Online would be false.
    const std::string path = base_ + "/Music/ann.mp3";
    { std::ofstream(path) << "not really music"; }
    OpenTable<TFileTable>()->RunStatement(
        "update file set song_title = 'Don''t stop', artist = 'Sinéad', album = 'Ünïcødé', year = 1988, "
        "duration = 241, bitrate = 192, samplerate = 44100, protected = 1, width = 640, height = 480, "
        "resolution = '72 dpi', bitdepth = 24, author = 'O''Neil', file_size = 5000000000, "
        "created = '2006-01-02 03:04:05', modified = '2007-02-03 04:05:06', accessed = '2008-03-04' "
        "where file_id = " +
        std::to_string(annFile_));
    // Both tables are joined because the loader needs directory.full_path to find the file on
    // disk, besides the columns of the file row.
    const std::string query =
        "select file.*,directory.directory_name,directory.full_path from file,directory "
        "where file.directory_id = directory.directory_id and file.file_id = " +
        std::to_string(annFile_);
    auto r = DoFetchFileInfo(query);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->FileId(), annFile_);
    EXPECT_EQ(r->FileName(), "ann.mp3");
    EXPECT_EQ(r->FileType(), "audio");
    EXPECT_EQ(r->Directory, "Music");
    EXPECT_EQ(r->Path, base_ + "/Music");
    // Comes from the row, not the disk: the file written above has only 16 bytes.
    EXPECT_EQ(r->Size, 5000000000LL);
    EXPECT_EQ(r->Title, "Don't stop");
    EXPECT_EQ(r->Artist, "Sinéad");
    EXPECT_EQ(r->Album, "Ünïcødé");
    EXPECT_EQ(r->Author, "O'Neil");
    EXPECT_EQ(r->Year, 1988);
    EXPECT_EQ(r->Duration, 241);
    EXPECT_EQ(r->BitRate, 192);
    EXPECT_EQ(r->SampleRate, 44100);
    EXPECT_TRUE(r->IsProtected);
    EXPECT_EQ(r->Width, 640);
    EXPECT_EQ(r->Height, 480);
    EXPECT_EQ(r->Resolution, "72 dpi");
    EXPECT_EQ(r->BitDepth, 24);
    EXPECT_EQ(r->CreationDate, EncodeDateTime(2006, 1, 2, 3, 4, 5));
    EXPECT_EQ(r->ModificationDate, EncodeDateTime(2007, 2, 3, 4, 5, 6));
    // The stored text has no time part, and reads as the date alone.
    EXPECT_EQ(r->LastAccessed, EncodeDateTime(2008, 3, 4));
    EXPECT_TRUE(r->Online);
    EXPECT_EQ(r->Attributes, platform::kFileAttributeArchive);

    // Deleted from the disk after it was shared.
    fs::remove(path);
    // The row is unchanged, so only the values taken from the disk may differ from the first load.
    r = DoFetchFileInfo(query);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->Online);
    EXPECT_EQ(r->Attributes, 0u);

    // No row gives a null result, whereas a row whose file is gone still gives a record with
    // Online false. Callers have to tell the two apart.
    EXPECT_EQ(DoFetchFileInfo(query + " and 1 = 0"), nullptr);
}

// A query without the folder's full path must not look the bare name up at the root of the disk.
TEST_F(ShareQueriesTest, FileInfoWithoutAFolderPathIsNotOnline) {
    // Without this the test would prove nothing: joined to an empty folder path, the name "tmp"
    // becomes "/tmp", which has to exist for a wrong look-up to be noticed.
    ASSERT_TRUE(fs::exists("/tmp"));
    const std::int32_t id = AddFile("tmp", music_, "general");
    auto r = DoFetchFileInfo("select file.*,directory.directory_name from file,directory where file_id = " +
                             std::to_string(id) + " and directory.directory_id = file.directory_id");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->FileName(), "tmp");
    EXPECT_EQ(r->Directory, "Music");
    EXPECT_FALSE(r->Online);
    EXPECT_EQ(r->Attributes, 0u);
}

TEST_F(ShareQueriesTest, FolderInfoComesFromTheRowAndTheDisk) {
    const std::string path = base_ + "/Music/Rock 'n' roll";
    // A known last-write time, in local time.
    std::tm local{};
    // The tm fields count years from 1900 and months from 0, so 2006 is stored as 106 and January
    // as 0.
    local.tm_year = 2006 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_hour = 3;
    local.tm_min = 4;
    local.tm_sec = 5;
    // Lets mktime work out whether daylight saving time applies; a fixed value could shift the
    // stamp by an hour in some time zones.
    local.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&local);
    // The access time comes first, then the modification time; both get the same stamp.
    const timeval times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);

    const std::string query =
        "select directory.* from directory where directory.directory_id = " + std::to_string(rockDir_);
    auto r = DoFetchDirectoryInfo(query);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->FolderId(), rockDir_);
    EXPECT_EQ(r->FolderName(), "Rock 'n' roll");
    EXPECT_EQ(r->Fullpath, path);
    // The loader does not work the type out from the files: GetFolderType gives "audio" for this
    // same folder.
    EXPECT_EQ(r->FolderType(), "");
    EXPECT_EQ(r->Attributes, platform::kFileAttributeDirectory);
    // The folder's CreationDate is the last-write time set above, in local time, not the moment
    // SetUp made the directory.
    EXPECT_EQ(r->CreationDate, EncodeDateTime(2006, 1, 2, 3, 4, 5));
    EXPECT_TRUE(r->Online);

    fs::remove_all(path);
    r = DoFetchDirectoryInfo(query);
    ASSERT_NE(r, nullptr);
    // Unlike a missing file, which reports 0, a missing folder keeps a non-zero value, so only
    // Online tells whether it is there.
    EXPECT_EQ(r->Attributes, 16u);
    EXPECT_EQ(r->CreationDate, 0);
    EXPECT_FALSE(r->Online);

    EXPECT_EQ(DoFetchDirectoryInfo("select directory.* from directory where directory_id = 999"), nullptr);
}

TEST_F(ShareQueriesTest, ErrorsAreLoggedAndRaised) {
    // Written before the failing calls, since their messages are looked for in the debug log at
    // the end.
    platform::Registry::WriteString(platform::Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged", "");
    // Listing for a named friend has to read the grants, so without this table the query fails.
    OpenTable<TSecurityTable>()->RunStatement("drop table security");
    EXPECT_THROW(FetchFiles(music_, "ann", false), ESQLiteException);
    EXPECT_THROW(DoFetchFileInfo("select * from nowhere"), ESQLiteException);

    TFileCollection files;
    files.Add().SetFileName("a");
    EXPECT_EQ(files.GetItem(0).EntityName, "a");
    // With one item, index 1 is the first one past the end. The folder collection below is empty
    // and tried with -1, which covers the lower bound.
    EXPECT_THROW(files.GetItem(1), EListError);
    TDirectoryCollection folders;
    EXPECT_THROW(folders.GetItem(-1), EListError);

    std::string log;
    platform::ReadWholeFile(DebugLogPath(), log);
    // The trailing space matters: without it a message from FetchFilesNoAllFriends would match as
    // well.
    EXPECT_NE(log.find("Exception in FetchFiles "), std::string::npos) << log;
    EXPECT_NE(log.find("Exception in DoFetchFileInfo "), std::string::npos) << log;
    EXPECT_NE(log.find("Exception in TFileCollection.GetItem List index out of bounds (1)"),
              std::string::npos);
    EXPECT_NE(log.find("Exception in TDirectoryCollection.GetItem List index out of bounds (-1)"),
              std::string::npos);
}

// Needs no fixture, as the function works on text alone. The three quotes become six, and the
// multi-byte letters between them pass through unchanged.
TEST(EscapeQuoteTest, DoublesSingleQuotes) {
    EXPECT_EQ(EscapeQuote("it's 'ünï'"), "it''s ''ünï''");
    EXPECT_EQ(EscapeQuote(""), "");
}

} // namespace
