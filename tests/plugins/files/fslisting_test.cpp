// A friend's folder listing ("FSLfl", "FSLdr", "FSLff") is written as text while the rows come; the
// reply must read byte for byte as the document the record API built from the same rows before:
// the reference below is that builder, run on the same statement and the same folder on disk.
// Names carry XML specials, controls, non-ASCII and invalid UTF-8; sizes pass 4 GiB (a sparse file
// on disk, and a stored size alone); dates are whole, at midnight, missing; damaged rows keep
// texts in number columns, numbers in text columns, blobs and NULLs.

#include "plugins/files/fslisting.h"

#include "common/base/datetime.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/sharequeries.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userstable.h"
#include "common/settings/transportsettings.h"
#include "common/xml/xmlrecord.h"
#include "platform/fileattributes.h"
#include "plugins/files/tessalyaccess.h"
#include "tests/support/sharedb.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace {

using testsupport::AddFolderRow;
using testsupport::AddGroup;
using testsupport::AddUser;
using testsupport::Grant;
using testsupport::JoinGroup;

std::string JoinPath(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The listing as the record API built it: one element per row, attributes set by name from a
// whole-result table, the disk looked up by the full path.
std::string ReferenceFiles(std::int32_t folderId, const std::string& user) {
    IXmlRecordPtr doc = TXmlDatabase::Create("<VXMessageResponse><files/></VXMessageResponse>");
    IXmlRecordPtr files = doc->Find("files");
    if (!IsFriendRequester(user))
        return doc->GetXml();
    const std::string name = SQLString(user);
    auto t = OpenTable<TFileTable>()->RunQuery(
        "select file.file_name, directory.directory_name, directory.full_path, file.file_id, "
        "file.file_size,file.file_type, file.created, file.modified, file.accessed, file.song_title, "
        "file.artist, file.album, file.year, file.duration, file.bitrate, file.samplerate, file.protected, "
        "file.width, file.height, file.resolution, file.bitdepth, file.author from file,directory where "
        "file.directory_id = " +
        std::to_string(folderId) +
        " and directory.directory_id = file.directory_id and file.file_id in (select security.filedir_id "
        "from security,users where ((users.users_name = " +
        name +
        " and security.isgroup = 0 and security.entity_id = users.users_id) or (security.isgroup <> 0 and "
        "security.entity_id in (select groupuser.groups_id from groupuser,users where users.users_name = " +
        name + " and groupuser.users_id = users.users_id))) and security.entry_type=0) ");
    for (; !t->Eof(); t->Next()) {
        IXmlRecordPtr file = files->AddChild("file");
        file->SetString("@directory", GetStringColumn(*t, "directory_name"));
        file->SetInteger("@id", GetIntegerColumn(*t, "file_id"));
        const std::string fileName = GetStringColumn(*t, "file_name");
        file->SetString("@name", fileName);
        file->SetString("@size", std::to_string(GetInt64Column(*t, "file_size")));
        file->SetString("@filetype", GetStringColumn(*t, "file_type"));
        file->SetDateTime("@creationTime", GetDateTimeColumn(*t, "created"));
        file->SetDateTime("@accessTime", GetDateTimeColumn(*t, "accessed"));
        file->SetDateTime("@modifyTime", GetDateTimeColumn(*t, "modified"));
        file->SetString("@title", GetStringColumn(*t, "song_title"));
        file->SetString("@artist", GetStringColumn(*t, "artist"));
        file->SetString("@album", GetStringColumn(*t, "album"));
        file->SetInteger("@year", GetIntegerColumn(*t, "year"));
        file->SetInteger("@duration", GetIntegerColumn(*t, "duration"));
        file->SetInteger("@bitrate", GetIntegerColumn(*t, "bitrate"));
        file->SetInteger("@samplerate", GetIntegerColumn(*t, "samplerate"));
        file->SetInteger("@protected", GetBooleanColumn(*t, "protected") ? 1 : 0);
        file->SetInteger("@width", GetIntegerColumn(*t, "width"));
        file->SetInteger("@height", GetIntegerColumn(*t, "height"));
        file->SetString("@resolution", GetStringColumn(*t, "resolution"));
        file->SetInteger("@bitdepth", GetIntegerColumn(*t, "bitdepth"));
        file->SetString("@author", GetStringColumn(*t, "author"));
        const std::string fullPath = GetStringColumn(*t, "full_path");
        const auto info = fullPath.empty() || fileName.empty()
                              ? std::nullopt
                              : platform::FindFileInfo(JoinPath(fullPath, fileName));
        file->SetInteger("@attribs", info ? static_cast<int>(info->Attributes) : 0);
        file->SetInteger("@online", info ? 1 : 0);
    }
    return doc->GetXml();
}

std::string ReferenceFolders(std::int32_t parentId, const std::string& user) {
    IXmlRecordPtr doc = TXmlDatabase::Create("<VXMessageResponse><folders/></VXMessageResponse>");
    IXmlRecordPtr folders = doc->Find("folders");
    if (!IsFriendRequester(user))
        return doc->GetXml();
    auto t = FetchFolders(parentId, user, false);
    for (; !t->Eof(); t->Next()) {
        IXmlRecordPtr folder = folders->AddChild("folder");
        const std::int32_t id = GetIntegerColumn(*t, "directory_id");
        folder->SetInteger("@id", id);
        folder->SetString("@name", GetStringColumn(*t, "directory_name"));
        folder->SetString("@FolderType", GetFolderType(id));
        const std::string fullPath = GetStringColumn(*t, "full_path");
        const auto info = fullPath.empty() ? std::nullopt : platform::FindFileInfo(fullPath);
        folder->SetInteger("@attribs", info ? static_cast<int>(info->Attributes) : 16);
        folder->SetDateTime("@creationTime", info ? FileTimeToDateTime(info->LastWriteTime) : 0);
        folder->SetInteger("@online", info ? 1 : 0);
    }
    return doc->GetXml();
}

class FSListingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        TTransportSettings::SetUserId("me");
        base = testsupport::TestHome() + "/shares";
        ann = AddUser("ann");
        family = AddGroup("Family");
        JoinGroup(family, ann);
        bob = AddUser("bob");
    }

    // A folder on disk (unless missing) with its row, granted to ann or to her group.
    std::int32_t Folder(const std::string& path, std::int32_t parent, bool onDisk = true,
                        bool byGroup = false) {
        if (onDisk)
            fs::create_directories(path);
        const std::int32_t id = AddFolderRow(path, parent);
        Grant(id, byGroup ? family : ann, byGroup);
        return id;
    }

    // A file row with the values as SQL gives them (a damaged row stores what it likes), granted
    // to ann (directly or through her group) unless not; written on disk when content is given.
    std::int32_t File(std::int32_t folder, const std::string& folderPath, const std::string& name,
                      const std::string& values, const std::optional<std::string>& content, int grant = 1) {
        const std::int32_t id = ++nextId;
        auto table = OpenTable<TFileTable>();
        table->RunStatement(
            "insert into file (file_id, file_name, directory_id, file_size, file_type, created, "
            "modified, accessed, song_title, artist, album, year, duration, bitrate, samplerate, "
            "protected, width, height, resolution, bitdepth, author) values (" +
            std::to_string(id) + ", " + SQLString(name) + ", " + std::to_string(folder) + ", " + values +
            ")");
        if (content)
            std::ofstream(JoinPath(folderPath, name), std::ios::binary) << *content;
        if (grant == 1)
            Grant(id, ann, false);
        else if (grant == 2)
            Grant(id, family, true);
        else if (grant == 3)
            Grant(id, ann, false, 1); // another entry type: not listed
        return id;
    }

    void ExpectSameAsDocument(std::int32_t folder, const std::string& user) {
        SCOPED_TRACE("folder " + std::to_string(folder) + " for " + user);
        EXPECT_EQ("<VXMessageResponse>" + FileListElement(folder, user) + "</VXMessageResponse>",
                  ReferenceFiles(folder, user));
        EXPECT_EQ("<VXMessageResponse>" + DirectoryListElement(folder, user) + "</VXMessageResponse>",
                  ReferenceFolders(folder, user));
    }

    std::string base;
    std::int32_t ann = 0, bob = 0, family = 0;
    std::int32_t nextId = 900000;
};

// Plain values: the columns in order after file_size... author; ids above the counter's.
const std::string kPlain =
    "1000, 'audio', '2007-03-04 05:06:07', '2008-01-01 00:00:00', '2009-12-31 23:59:59', "
    "'A song', 'The band', 'The album', 1999, 240, 128000, 44100, 0, 0, 0, '', 16, ''";

TEST_F(FSListingTest, TheWrittenListingReadsAsTheDocumentBuiltFromTheSameRows) {
    const std::string music = base + "/Mus&ic <\"x\">";
    const std::int32_t m = Folder(music, 1);
    // Names XML escapes or cannot carry, non-ASCII, invalid UTF-8, hidden, entries that are not
    // plain names (a slash, a dot, a parent).
    const char* const names[] = {"a&b<c>\"d'e.txt",
                                 "tab\tline\ncr\r.txt",
                                 "caf\xC3\xA9 \xE2\x98\x95.mp3",
                                 "bad\xFF\xFE utf8.txt",
                                 ".hidden",
                                 "ctl\x01\x1F.txt",
                                 "]]>.txt"};
    for (const char* name : names)
        File(m, music, name, kPlain, std::string("x"));
    File(m, music, "sub/inner.txt", kPlain, std::nullopt);
    fs::create_directories(music + "/sub");
    std::ofstream(music + "/sub/inner.txt") << "inner";
    File(m, music, ".", kPlain, std::nullopt);
    File(m, music, "..", kPlain, std::nullopt);
    File(m, music, "/abs.txt", kPlain, std::nullopt);
    // An absolute name that exists elsewhere is still looked up below the folder (missing there);
    // a hidden entry below a sub-folder is hidden.
    File(m, music, base, kPlain, std::nullopt);
    File(m, music, "sub/.hid", kPlain, std::nullopt);
    std::ofstream(music + "/sub/.hid") << "hid";
    File(m, music, "dir", kPlain, std::nullopt);
    fs::create_directories(music + "/dir");
    File(m, music, "missing.txt", kPlain, std::nullopt);
    File(m, music, "", kPlain, std::nullopt);
    // Read-only on disk.
    File(m, music, "ro.txt", kPlain, std::string("r"));
    fs::permissions(music + "/ro.txt", fs::perms::owner_write, fs::perm_options::remove);
    // Sizes past 4 GiB: a sparse file of 5 GiB on disk, and a stored size alone.
    const std::int64_t fiveGiB = std::int64_t{5} << 30;
    File(m, music, "sparse.bin",
         std::to_string(fiveGiB) + ", 'general', '', '', '', '', '', '', 0, 0, 0, 0, 0, 0, 0, '', 0, ''",
         std::string());
    fs::resize_file(music + "/sparse.bin", static_cast<std::uintmax_t>(fiveGiB));
    File(m, music, "stored.bin",
         "9223372036854775807, 'video', null, null, null, null, null, null, null, null, null, null, null, "
         "null, "
         "null, null, null, null",
         std::nullopt);
    // Dates: at midnight (written without a time), a date alone, none.
    File(m, music, "dates.txt",
         "4294967296, 'image', '2010-05-06 00:00:00', '2010-05-06', '', '', '', '', 0, 0, 0, 0, 1, 640, 480, "
         "'72x72', 24, 'Me & you'",
         std::string("d"));
    // Damaged rows: texts in number columns, numbers in text columns, floats, blobs, huge numbers.
    File(m, music, "damaged1.txt",
         "'12abc', 77, '2001-02-03 04:05:06', null, '2001-02-03', 3.5, x'00414243', x'', '2001x', 'dur', "
         "1e3, 4294967297, 'yes', "
         "-2147483649, 2.9, 12, 'x', x'41'",
         std::string("1"));
    File(m, music, "damaged2.txt",
         "1.5e12, null, '2007-03-04 05:06:07', null, null, 'T<i>tle', null, null, -1, 2147483648, "
         "'  42', null, -1, null, null, null, 'nine', null",
         std::nullopt);
    // Granted through the group, not granted, granted with another entry type.
    File(m, music, "group.txt", kPlain, std::string("g"), 2);
    File(m, music, "secret.txt", kPlain, std::string("s"), 0);
    File(m, music, "other-type.txt", kPlain, std::string("o"), 3);
    // Granted twice (to her and to her group): listed once. Granted to another friend only: not.
    Grant(File(m, music, "both.txt", kPlain, std::string("b"), 2), ann, false);
    Grant(File(m, music, "bobs.txt", kPlain, std::string("b"), 0), bob, false);
    // Child folders: on disk, missing, hidden, through the group, with a trailing slash.
    Folder(music + "/Live", m);
    Folder(music + "/Gone", m, false);
    Folder(music + "/.dot", m);
    Folder(music + "/Fam & co", m, true, true);
    Folder(music + "/Slash/", m);

    const std::string expected = ReferenceFiles(m, "ann");
    ASSERT_NE(expected.find("<file "), std::string::npos);
    ExpectSameAsDocument(m, "ann");
    // Another friend, not a friend, the local user, nobody: empty listings written as the document
    // writes them for the last three.
    for (const char* user : {"bob", "eve", "me", ""})
        ExpectSameAsDocument(m, user);
    EXPECT_EQ(FileListElement(m, "eve"), "<files/>");
    EXPECT_NE(FileListElement(m, "bob").find("bobs.txt"), std::string::npos);
    // A folder without rows, a folder id no folder has.
    ExpectSameAsDocument(Folder(base + "/Empty", 1), "ann");
    ExpectSameAsDocument(424242, "ann");
    // A folder whose path is not a folder on disk: every file answers missing, as by its path.
    const std::int32_t notDir = Folder(base + "/plain-file", 1, false);
    std::ofstream(base + "/plain-file") << "not a folder";
    File(notDir, base + "/plain-file", "x.txt", kPlain, std::nullopt);
    ExpectSameAsDocument(notDir, "ann");
}

// Many rows: the written listing still reads as the document, and every file is found on disk
// (the files of a large folder are looked up in batches beside the database's rows).
// Rows far longer than the first ones (texts of nothing but characters that escape to six bytes,
// or that are replaced) come after the reply was given its room.
TEST_F(FSListingTest, ALargeFolderListsEveryGrantedFile) {
    const std::string folder = base + "/Big";
    const std::int32_t id = Folder(folder, 1);
    const std::string quotes(3000, '"'), invalid(2000, '\xFF');
    const std::string longTexts = "1000, 'audio', '2007-03-04 05:06:07', '', '', " + SQLString(quotes) +
                                  ", " + SQLString(invalid) + ", " +
                                  SQLString(std::string(1000, '&') + "\r\n\t") +
                                  ", 1999, 240, 128000, 44100, 0, 0, 0, '', 16, " + SQLString(quotes);
    for (int i = 0; i < 300; ++i)
        File(id, folder, "file " + std::to_string(i) + (i % 7 == 0 ? " & co" : "") + ".dat",
             i > 100 && i % 40 == 0 ? longTexts : kPlain, std::string("x"), i % 3 == 0 ? 2 : 1);
    // Past the first few hundred rows: missing, read-only, below a sub-folder.
    File(id, folder, "zz missing.dat", kPlain, std::nullopt);
    File(id, folder, "zz read-only.dat", kPlain, std::string("r"));
    fs::permissions(folder + "/zz read-only.dat", fs::perms::owner_write, fs::perm_options::remove);
    fs::create_directories(folder + "/zz sub");
    File(id, folder, "zz sub/inner.dat", kPlain, std::string("i"));
    const std::string listing = FileListElement(id, "ann");
    EXPECT_EQ("<VXMessageResponse>" + listing + "</VXMessageResponse>", ReferenceFiles(id, "ann"));
    IXmlRecordPtr doc = TXmlDatabase::Create(listing);
    EXPECT_EQ(doc->GetRecordset("file")->Count(), 303);
    EXPECT_EQ(doc->GetRecordset("file[@online='1']")->Count(), 302);
    EXPECT_EQ(doc->GetRecordset("file[@attribs='33']")->Count(), 1);
}

} // namespace
