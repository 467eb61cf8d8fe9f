/*
 * Tests the tables that hold shared folders and files: how IDs are given out, what a repeated
 * insert does, and whether awkward values come back unchanged. Inserting fills in the entity's Id,
 * which later lookups and updates rely on. The last three tests cover the upgrade of an older file
 * table, which works through a copy named file_189284281 and may have been broken off at different
 * points. They build such a state with plain SQL, open the tables again and check that the right
 * rows remain, the copy is gone and, where rows were rebuilt, new IDs continue above them.
 */
#include "common/db/filetables.h"

#include "common/base/pathinfo.h"
#include "common/db/qvinforecord.h"
#include "common/db/sqlitedatabase.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

class FileTablesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        PathInfo();
    }
    // The folder name is what follows the last slash, so "/home/me/Music" gives "Music"; a path
    // without a slash is taken whole, since npos + 1 wraps to 0. Id is left for InsertEntity to
    // fill in.
    static TDirectory Folder(const std::string& path, std::int32_t parent,
                             const std::string& share = "/share") {
        TDirectory d;
        d.DirectoryName = path.substr(path.rfind('/') + 1);
        d.FullPath = path;
        d.ParentId = parent;
        d.SharePath = share;
        return d;
    }
    static TFile File(const std::string& name, std::int32_t dir) {
        TFile f;
        f.FileName = name;
        f.DirectoryId = dir;
        return f;
    }
    // A function that returns a value cannot use ASSERT, so a wrong row count is recorded as a
    // failure and an empty TFile is returned, without touching an item that may not exist.
    static TFile LoadFile(TFileTable& t, std::int32_t id) {
        auto list = TEntities::Of<TFile>();
        t.SelectInto("select * from file where file_id = " + std::to_string(id), list);
        EXPECT_EQ(list.Count(), 1);
        return list.Count() == 1 ? list.Item<TFile>(0) : TFile{};
    }
    // The old definition: file_size declared integer.
    static void MakeOldSchema(TSQLiteDatabase& db) {
        db.ExecSQL(
            "create table file (file_id integer primary key, file_name varchar(260) not null, directory_id "
            "integer not null, file_size integer, file_type varchar(40), created date, modified date, "
            "accessed "
            "date, shared date default current_timestamp, song_title varchar(80), artist varchar(80), album "
            "varchar(80), year integer, duration integer, bitrate integer, samplerate integer, protected "
            "boolean, width integer, height integer, resolution varchar[20], bitdepth integer, author "
            "varchar(80));");
        // The shared date lies far in the past on purpose: after a rebuild it can be told apart
        // from the time of the upgrade. Doubled quotes stand for one apostrophe, so the name is
        // it's.mp3.
        db.ExecSQL(
            "insert into file "
            "(file_id,file_name,directory_id,file_size,file_type,created,artist,year,protected,"
            "author,shared) values (40,'it''s.mp3',2,123456,'MP3','2006-01-02 03:04:05','Sinéad',1999,1,"
            "'O''Neil','2000-01-01 00:00:00')");
        // Only the required columns are given, so the rebuild also meets null values. As the
        // highest ID, 41 makes 42 the next one expected.
        db.ExecSQL("insert into file (file_id,file_name,directory_id) values (41,'b.txt',2)");
    }
    // sqlite_master keeps the text of each CREATE statement, which shows whether the table has the
    // old or the new definition.
    static std::string StoredFileSQL(TSQLiteDatabase& db) {
        return db.GetTable("select sql from sqlite_master where name = 'file'")->FieldAsString(0);
    }
};

TEST_F(FileTablesTest, FilesAndFoldersShareOneCounterStartingAtTwo) {
    CreateFileTables();
    auto dirs = OpenTable<TDirectoryTable>();
    auto files = OpenTable<TFileTable>();
    TDirectory d = Folder("/home/me/Music", 1);
    EXPECT_TRUE(dirs->InsertEntity(d));
    EXPECT_EQ(d.Id, 2);
    TFile f = File("song.mp3", d.Id);
    EXPECT_TRUE(files->InsertEntity(f));
    EXPECT_EQ(f.Id, 3);
    // Same name in the same folder: nothing is added, and the entity receives the ID of the stored
    // row, 3, instead of a fresh 4.
    TFile same = File("song.mp3", d.Id);
    EXPECT_FALSE(files->InsertEntity(same));
    EXPECT_EQ(same.Id, 3);
    EXPECT_EQ(dirs->GetParentId(d.Id), 1);
    // 0 is the answer for a folder that is not stored.
    EXPECT_EQ(dirs->GetParentId(99), 0);
}

TEST_F(FileTablesTest, AStoredFolderKeepsItsIdAndPlace) {
    // There is no CreateFileTables call here; opening a table this way is enough to use it.
    auto dirs = OpenTable<TDirectoryTable>();
    TDirectory stored = Folder("/data/Photos/2006", 7, "/data/Photos");
    ASSERT_TRUE(dirs->InsertEntity(stored));

    // Shared again as a root: takes the stored parent and share path, changes nothing.
    TDirectory root = Folder("/data/Photos/2006", 1, "/data/Photos/2006");
    EXPECT_FALSE(dirs->InsertEntity(root));
    EXPECT_EQ(root.Id, stored.Id);
    EXPECT_EQ(root.ParentId, 7);
    EXPECT_EQ(root.SharePath, "/data/Photos");
    auto list = TEntities::Of<TDirectory>();
    dirs->LoadAll(list);
    // Still one row: the full path identifies a folder, whatever parent or share path comes with
    // it.
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item<TDirectory>(0).ParentId, 7);

    // Under another parent: the row is rewritten.
    TDirectory moved = Folder("/data/Photos/2006", 9, "/data");
    EXPECT_FALSE(dirs->InsertEntity(moved));
    EXPECT_EQ(moved.Id, stored.Id);
    EXPECT_EQ(dirs->GetParentId(stored.Id), 9);
}

TEST_F(FileTablesTest, EveryFieldRoundTripsWithAwkwardTexts) {
    auto files = OpenTable<TFileTable>();
    auto dirs = OpenTable<TDirectoryTable>();
    TDirectory d = Folder("/home/o'brien/Mûsic 'n' stuff", 1, "/home/o'brien");
    ASSERT_TRUE(dirs->InsertEntity(d));
    TFile f = File("Rock 'n' Roll – Ünïcødé.mp3", d.Id);
    // Larger than 32 bits can hold (the unsigned limit is 4,294,967,295), so a narrower read or
    // write anywhere on the way would change it.
    f.FileSize = 5000000000LL;
    f.FileType = "MP3 'audio'";
    f.Created = EncodeDateTime(2006, 1, 2, 3, 4, 5);
    f.Modified = EncodeDateTime(2007, 3, 2, 9, 5, 3);
    f.Accessed = EncodeDateTime(2008, 12, 31, 23, 59, 59);
    f.Protected = true;
    f.BitRate = 192;
    f.Height = 480;
    f.BitDepth = 24;
    f.Resolution = "72'dpi";
    f.SampleRate = 44100;
    f.Year = 1999;
    f.Width = 640;
    f.Album = "It's an album";
    f.SongTitle = "Don't stop";
    f.Artist = "Sinéad O'Connor";
    // Pasted unescaped into a statement, this text would end the value early and drop the table.
    // It must come back letter for letter.
    f.Author = "x'); drop table file; --";
    f.Duration = 245;
    ASSERT_TRUE(files->InsertEntity(f));

    TFile back = LoadFile(*files, f.Id);
    TFile expected = f;
    // The table sets Shared itself when it inserts, so the value in f is no guide. The comparison
    // below leaves out Shared and Id; Shared is only checked for not being 0.
    expected.Shared = back.Shared;
    auto same = [](const TFile& a, const TFile& b) {
        return a.FileName == b.FileName && a.DirectoryId == b.DirectoryId && a.FileSize == b.FileSize &&
               a.FileType == b.FileType && a.Created == b.Created && a.Modified == b.Modified &&
               a.Accessed == b.Accessed && a.Protected == b.Protected && a.BitRate == b.BitRate &&
               a.Height == b.Height && a.BitDepth == b.BitDepth && a.Resolution == b.Resolution &&
               a.SampleRate == b.SampleRate && a.Year == b.Year && a.Width == b.Width && a.Album == b.Album &&
               a.SongTitle == b.SongTitle && a.Artist == b.Artist && a.Author == b.Author &&
               a.Duration == b.Duration;
    };
    EXPECT_TRUE(same(back, expected));
    EXPECT_NE(back.Shared, 0);

    f.Album = "Another 'album'";
    // Going from true to false shows that an update writes a false value too and does not skip it
    // as unset.
    f.Protected = false;
    files->UpdateEntity(f);
    EXPECT_TRUE(same(LoadFile(*files, f.Id), f));

    // A join with the folder table reads the file columns and ignores the others.
    auto list = TEntities::Of<TFile>();
    ASSERT_EQ(files->SelectInto("select f.*, d.directory_name, d.full_path from file f join directory d on "
                                "d.directory_id = f.directory_id",
                                list),
              1);
    EXPECT_TRUE(same(list.Item<TFile>(0), f));

    auto folders = TEntities::Of<TDirectory>();
    ASSERT_EQ(dirs->LoadAll(folders), 1);
    EXPECT_EQ(folders.Item<TDirectory>(0).FullPath, d.FullPath);
    EXPECT_EQ(folders.Item<TDirectory>(0).SharePath, d.SharePath);
    EXPECT_EQ(folders.Item<TDirectory>(0).DirectoryName, "Mûsic 'n' stuff");
}

// The shared column is local time in every statement that writes it, never the engine's UTC.
TEST_F(FileTablesTest, SharedIsAlwaysWrittenInLocalTime) {
    const char* oldTz = std::getenv("TZ");
    // The text is copied because setenv may invalidate what getenv returned. Afterwards oldTz is
    // only compared with null, to tell an unset variable from an empty one.
    const std::string saved = oldTz != nullptr ? oldTz : "";
    // A POSIX TZ offset is what must be added to local time to get UTC, hence the minus sign for a
    // zone to the east. A UTC time would be nine hours off, far outside the minute allowed below.
    setenv("TZ", "QVT-9", 1); // nine hours east of UTC
    tzset();
    auto files = OpenTable<TFileTable>();
    TFile f = File("a.txt", 2);
    files->InsertEntity(f);
    auto sharedText = [&] {
        return files->RunQuery("select shared from file where file_id = " + std::to_string(f.Id))
            ->FieldAsString(0);
    };
    // A stored time has the form "2000-01-01 00:00:00", which is 19 characters. Dates count in
    // days, so 60.0 / 86400 is one minute.
    auto nearNow = [&](const std::string& text) {
        EXPECT_EQ(text.size(), 19u) << text;
        return std::fabs(YMDTextToDateTime(text) - Now()) < 60.0 / 86400;
    };
    EXPECT_TRUE(nearNow(sharedText()));
    // Without this old value, the time left by the insert would still be near now and would pass
    // even if TouchShared wrote nothing. The same step comes before UpdateEntity.
    files->RunStatement("update file set shared = '2000-01-01 00:00:00'");
    files->TouchShared(f.Id);
    EXPECT_TRUE(nearNow(sharedText()));
    files->RunStatement("update file set shared = '2000-01-01 00:00:00'");
    files->UpdateEntity(f);
    EXPECT_TRUE(nearNow(sharedText()));
    // The time zone belongs to the whole process, so tests that run later would inherit it if it
    // were not put back.
    if (oldTz != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(FileTablesTest, AnOldFileTableIsRebuiltWithItsRows) {
    struct Case {
        const char* name;
        bool leftoverCopy;
    };
    for (const Case& c : {Case{"plain", false}, Case{"with a copy left by a broken-off run", true}}) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, not once per case, so each case needs its own home to start
        // without the database of the one before.
        testsupport::EnterFreshHome();
        testsupport::MarkInstalled();
        {
            TSQLiteDatabase db(PathInfo().GetDBPath());
            MakeOldSchema(db);
            // The copy holds row 41 alone, as if copying had stopped early. Both rows are expected
            // afterwards, so while the old table still exists its rows count and the partial copy
            // must not replace them.
            if (c.leftoverCopy)
                db.ExecSQL("create table file_189284281 as select * from file where file_id = 41");
        }
        CreateFileTables();
        auto files = OpenTable<TFileTable>();
        // A reference into the object that files owns, so files has to outlive it.
        TSQLiteDatabase& db = files->DB().Database();
        // The engine keeps the statement as given, but for the case of its first words and the ";".
        const std::string created = TFileTable::kCreateSQL;
        // "create table" is 12 characters, and 13 less than the full size also drops the final
        // semicolon. For "create table t(a);", 18 characters long, this takes 5 from position 12:
        // " t(a)".
        EXPECT_EQ(StoredFileSQL(db), "CREATE TABLE" + created.substr(12, created.size() - 13));
        EXPECT_FALSE(db.TableExists("file_189284281"));
        auto list = TEntities::Of<TFile>();
        ASSERT_EQ(files->LoadAll(list), 2);
        const TFile& f = list.Item<TFile>(0);
        EXPECT_EQ(f.Id, 40);
        EXPECT_EQ(f.FileName, "it's.mp3");
        EXPECT_EQ(f.FileSize, 123456);
        EXPECT_EQ(f.Artist, "Sinéad");
        EXPECT_EQ(f.Author, "O'Neil");
        EXPECT_EQ(f.Year, 1999);
        EXPECT_TRUE(f.Protected);
        EXPECT_EQ(f.Created, EncodeDateTime(2006, 1, 2, 3, 4, 5));
        EXPECT_LT(std::fabs(f.Shared - Now()), 60.0 / 86400); // the time of the upgrade
        // The counter was raised above the stored rows.
        TFile next = File("new", 2);
        // The stored IDs end at 41. A counter still at its start would hand out low numbers and
        // could later run into 40 and 41.
        files->InsertEntity(next);
        EXPECT_EQ(next.Id, 42);
    }
}

TEST_F(FileTablesTest, RowsLeftOnlyInTheCopyAreBroughtBack) {
    {
        // The block closes this connection before CreateFileTables starts its work on the same
        // database.
        TSQLiteDatabase db(PathInfo().GetDBPath());
        MakeOldSchema(db);
        // Broken off after the old table was dropped.
        db.ExecSQL("create table file_189284281 as select * from file");
        // From here the copy is the only place that holds the rows, so dropping it before they are
        // brought back would lose them.
        db.ExecSQL("drop table file");
    }
    CreateFileTables();
    auto files = OpenTable<TFileTable>();
    EXPECT_FALSE(files->DB().Database().TableExists("file_189284281"));
    auto list = TEntities::Of<TFile>();
    // Both rows must return, the one with mostly null columns included.
    ASSERT_EQ(files->LoadAll(list), 2);
    EXPECT_EQ(list.Item<TFile>(0).FileName, "it's.mp3");
    TFile next = File("new", 2);
    files->InsertEntity(next);
    EXPECT_EQ(next.Id, 42);
}

TEST_F(FileTablesTest, AStaleCopyBesideTheNewTableIsDroppedNotMerged) {
    {
        // Opened in its own block so that the second OpenTable below has to go through opening
        // again, which is when the copy is dealt with.
        auto files = OpenTable<TFileTable>();
        TFile keep = File("kept", 2);
        files->InsertEntity(keep);
        // This copy also holds "kept", so a merge could show up as a second "kept" or as row 77;
        // the single row expected at the end rules out both.
        files->RunStatement("create table file_189284281 as select * from file");
        // Unshared after the copy was made: it must not come back.
        files->RunStatement(
            "insert into file_189284281 (file_id,file_name,directory_id) values (77,'unshared',2)");
    }
    auto files = OpenTable<TFileTable>();
    EXPECT_FALSE(files->DB().Database().TableExists("file_189284281"));
    auto list = TEntities::Of<TFile>();
    // The table already has the new definition, so its own rows are the valid ones, unlike the
    // case above where only the copy was left.
    ASSERT_EQ(files->LoadAll(list), 1);
    EXPECT_EQ(list.Item<TFile>(0).FileName, "kept");
}

} // namespace
