/*
 * Drives TFSSearch from a friend's XML request to the SQL it builds and the XML it answers. The
 * first tests need no database: ParseRequest takes the request and the local user's id, and the
 * clauses, page bounds and statements are then read back as text. The fixture tests fill real
 * tables with files and grants, then call Search and Count, which take the request alone and
 * return XML that is compared whole or parsed again. A request can end in three ways: statements
 * to run, a false result that leads to an empty answer, or an exception.
 */
#include "plugins/files/fssearch.h"

#include "common/base/binarytext.h"
#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/userstable.h"
#include "common/settings/transportsettings.h"
#include "common/xml/xmlrecord.h"
#include "tests/support/sharedb.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using testsupport::AddFileRow;
using testsupport::AddFolderRow;
using testsupport::AddGroup;
using testsupport::AddUser;
using testsupport::Grant;
using testsupport::JoinGroup;

using Names = std::set<std::string>;

// A request as the friend's pooled client sends it: the requester, the criteria, the page.
std::string Request(const std::string& user, const std::string& attributes,
                    const std::string& categories = "", const std::string& paging = "") {
    // Values are pasted in as they stand, so a caller must supply text that is already valid
    // inside XML; the quotes around an attribute's value belong to the attributes argument.
    std::string r = "<VXMessage>";
    // "-" leaves the user element out altogether, which is a different case from an element that
    // is present but empty.
    if (user != "-")
        r += "<user>" + user + "</user>";
    // With no attributes the searchfor element is still written, so the category-only cases also
    // show that an empty searchfor adds no condition.
    r += "<nodes><searchterms><searchfor " + attributes + "/></searchterms>";
    if (!categories.empty())
        r += "<categories>" + categories + "</categories>";
    // The paging elements come after nodes, as its siblings, not inside it.
    return r + "</nodes>" + paging + "</VXMessage>";
}

// Returns a marker where ParseRequest gives false, so requests that run nothing can sit in the
// same table as the others. Exceptions are not caught here; values that are refused need their own
// loop.
std::string Where(const std::string& request) {
    TFSSearch s;
    return s.ParseRequest(request, "me") ? s.Where() : "<none>";
}

// --- the builder alone ---

struct WhereCase {
    // Text of the searchfor attributes, as it goes into the XML.
    const char* attributes;
    // Child elements of categories; an empty string leaves the whole categories element out.
    const char* categories;
    // The complete clause with its leading "where", compared character by character.
    const char* where;
};

// A plain criterion gives "=", or a "like" with a wildcard on each side for texts. Min and Max
// alone are strict: MaxYear 2000 gives "year < 2000" and leaves 2000 out. Given together they
// become "between", which in SQL includes both ends. A bound also displaces the plain value:
// MaxSize 10 with Size 3 gives only "file_size < 10".
TEST(FSSearchQuery, EachCriterionAndCategoryGivesItsCondition) {
    // Numbers are written afresh from their parsed value, so " 1999 " becomes 1999 and "+480"
    // becomes 480. The size 4294967296 is 2 to the 32nd, one more than an unsigned 32-bit number
    // can hold. Category values are read whatever their element is called, "category" or "c".
    const WhereCase cases[] = {
        {"Filename=\"rep\"", "", "where file.file_name like '%rep%'"},
        {"Fileid=\"3, 5,7\"", "", "where file.file_id in (3,5,7)"},
        {"Fileid=\"12\"", "", "where file.file_id in (12)"},
        {"Size=\"100\"", "", "where file.file_size = 100"},
        {"MinSize=\"4294967296\"", "", "where file.file_size > 4294967296"},
        {"MaxSize=\"10\" Size=\"3\"", "", "where file.file_size < 10"},
        {"MaxYear=\"2000\"", "", "where file.year < 2000"},
        {"Year=\"1999\"", "", "where file.year = 1999"},
        {"MinYear=\"1990\" MaxYear=\"2000\" Year=\"5\"", "", "where file.year between 1990 and 2000"},
        {"MinDateModified=\"2007-01-01\"", "", "where file.modified > '2007-01-01'"},
        {"MaxDateCreated=\"2007-01-01 10:00:00\"", "", "where file.created < '2007-01-01 10:00:00'"},
        {"DateShared=\"2008-02-03\"", "", "where file.shared = '2008-02-03'"},
        {"MinDateShared=\"a\" MaxDateShared=\"b\"", "", "where file.shared between 'a' and 'b'"},
        {"Title=\"t\"", "", "where file.song_title like '%t%'"},
        {"Album=\"al\"", "", "where file.album like '%al%'"},
        {"Artist=\"ar\"", "", "where file.artist like '%ar%'"},
        {"Author=\"au\"", "", "where file.author like '%au%'"},
        {"Duration=\"60\"", "", "where file.duration = 60"},
        {"MinBitRate=\"128000\"", "", "where file.bitrate > 128000"},
        {"MaxSampleRate=\"48000\"", "", "where file.samplerate < 48000"},
        {"Width=\"640\"", "", "where file.width = 640"},
        {"MinHeight=\"-1\" MaxHeight=\"+480\"", "", "where file.height between -1 and 480"},
        {"Year=\" 1999 \"", "", "where file.year = 1999"},
        // The criteria go in the order of the table, whatever the attributes' order.
        {"Author=\"x\" Year=\"1\" Filename=\"f\" Fileid=\"2\"", "",
         "where file.file_id in (2) and file.file_name like '%f%' and file.year = 1 and file.author like "
         "'%x%'"},
        // Categories: lower-cased, mapped, repeats kept, unknown ones dropped.
        {"", "<category>music</category><category>Audio</category>",
         "where file.file_type in ('audio','audio')"},
        {"", "<c>general</c><c>VIDEO</c><c>image</c><c>document</c><c>officedoc</c><c>genre</c>",
         "where file.file_type in ('general','video','image','officedoc','officedoc')"},
        {"Filename=\"a\"", "<category>image</category>",
         "where file.file_name like '%a%' and file.file_type in ('image')"},
        // Empty, unknown and differently written attributes add nothing.
        {"Filename=\"\" Genre=\"rock\" filename=\"x\" YEAR=\"1\"", "<category>genre</category>", "<none>"},
    };
    // EXPECT, not ASSERT, lets the remaining rows run after a mismatch, and the streamed criteria
    // tell which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(Where(Request("ann", c.attributes, c.categories)), c.where) << c.attributes << c.categories;
}

// The texts are compared whole, blanks included. The grant clause starts with "and", so it can
// only follow a condition, and it ends in a blank, which together with the one before "order by"
// gives two blanks there.
TEST(FSSearchQuery, StatementsOfAFileNameSearch) {
    TFSSearch s;
    ASSERT_TRUE(
        s.ParseRequest(Request("ann", "Filename=\"rep\"", "", "<limit>50</limit><offset>0</offset>"), "me"));
    // The clause is evaluated for the file row at hand through file.file_id. A grant names either
    // a user or a group by number, and isgroup tells which: without that test, a grant to group 5
    // would also count for user 5. Comparing with "<> 0" accepts both 1 and -1 as a group mark.
    const std::string security =
        "and exists (select 1 from security where security.filedir_id = file.file_id and security.entry_type "
        "= "
        "0 and ((security.isgroup = 0 and security.entity_id in (select users.users_id from users where "
        "users.users_name = 'ann')) or (security.isgroup <> 0 and security.entity_id in (select "
        "groupuser.groups_id from groupuser,users where users.users_name = 'ann' and groupuser.users_id = "
        "users.users_id)))) ";
    EXPECT_EQ(s.Security(), security);
    // The count reads the file table without joining directory, since no column of that table is
    // needed for a number.
    EXPECT_EQ(s.CountStatement(),
              "select count(*) as hits from file where file.file_name like '%rep%' " + security);
    // The join with directory supplies share_path for the reply. An offset of 0 is left out of the
    // statement, so it ends at "limit 50".
    EXPECT_EQ(
        s.SearchStatement(),
        "select file.file_name,file.file_type,file.created,file.accessed,file.song_title,file.artist,"
        "file.album,file.year,file.duration,file.bitrate,file.samplerate,file.protected,file.width,"
        "file.height,file.resolution,file.bitdepth,file.author,directory.share_path, file.file_size, "
        "file.file_id, file.modified, file.shared from file,directory where file.file_name like '%rep%' "
        "and directory.directory_id = file.directory_id " +
            security + " order by file.modified desc  limit 50");
}

// Well-formed XML that lacks a usable requester or any criterion makes ParseRequest return false,
// not throw. The cases are no user, an empty user, the local user, no nodes, no searchfor, and a
// foreign root element.
TEST(FSSearchQuery, NoStatementWithoutRequesterOrCriteria) {
    const char* requests[] = {
        "<VXMessage><nodes><searchterms><searchfor Filename=\"a\"/></searchterms></nodes></VXMessage>",
        "<VXMessage><user></user><nodes><searchterms><searchfor "
        "Filename=\"a\"/></searchterms></nodes></VXMessage>",
        "<VXMessage><user>me</user><nodes><searchterms><searchfor "
        "Filename=\"a\"/></searchterms></nodes></VXMessage>",
        "<VXMessage><user>ann</user><limit>5</limit><offset>0</offset></VXMessage>",
        "<VXMessage><user>ann</user><nodes><searchterms/></nodes></VXMessage>",
        "<x/>",
    };
    for (const char* r : requests) {
        TFSSearch s;
        EXPECT_FALSE(s.ParseRequest(r, "me")) << r;
        // The first three requests do carry a Filename, yet Where stays empty: without an accepted
        // requester no condition is left behind.
        EXPECT_EQ(s.Where(), "") << r;
    }
    // The local user's id is compared exactly: "Me" is someone else.
    TFSSearch s;
    EXPECT_TRUE(s.ParseRequest(Request("Me", "Filename=\"a\""), "me"));
}

// Texts from the friend go into the SQL quoted, wildcards taken literally; numbers and ids that
// are not plainly numbers refuse the request instead of reaching the SQL.
TEST(FSSearchQuery, HostileValuesAreQuotedOrRefused) {
    // A quote is doubled, while "%", "_" and a backslash get a backslash in front, and only then
    // is the "escape" part added. So 100%_done becomes 100\%\_done with "escape", but o'brien
    // becomes o''brien without it. Date criteria are not checked for being dates; they go in as
    // quoted text, so a lone quote becomes four quotes in a row.
    const WhereCase quoted[] = {
        {"Filename=\"o'brien\"", "", "where file.file_name like '%o''brien%'"},
        {"Filename=\"' or 1=1 --\"", "", "where file.file_name like '%'' or 1=1 --%'"},
        {"Title=\"x'); drop table file; --\"", "",
         "where file.song_title like '%x''); drop table file; --%'"},
        {"Filename=\"100%_done\"", "", "where file.file_name like '%100\\%\\_done%' escape '\\'"},
        {"Artist=\"a\\b\"", "", "where file.artist like '%a\\\\b%' escape '\\'"},
        {"Album=\"%'\"", "", "where file.album like '%\\%''%' escape '\\'"},
        // Nothing but "%": the find window's "all files".
        {"Filename=\"%\"", "", "where file.file_name like '%%%'"},
        {"MinDateModified=\"2007' or '1'='1\"", "", "where file.modified > '2007'' or ''1''=''1'"},
        {"DateCreated=\"'\"", "", "where file.created = ''''"},
    };
    for (const auto& c : quoted)
        EXPECT_EQ(Where(Request("ann", c.attributes)), c.where) << c.attributes;

    // Hexadecimal, "$", exponent and fraction forms are refused, as are signs without one number
    // behind them. The 20-digit size exceeds a signed 64-bit number, and the id 2147483648 is one
    // above the largest 32-bit one. One bad part refuses the whole request: a valid MinDuration
    // does not rescue a bad MaxDuration, nor a valid id an empty list entry.
    const char* refused[] = {
        "MinYear=\"1990; drop table file\"",
        "Year=\"0x10\"",
        "Year=\"$10\"",
        "Size=\"1e3\"",
        "Size=\"1.5\"",
        "MaxSize=\"99999999999999999999\"",
        "Width=\"--1\"",
        "Height=\"+\"",
        "MinDuration=\"1\" MaxDuration=\"x\"",
        "Fileid=\"1) or (1=1\"",
        "Fileid=\"1,,2\"",
        "Fileid=\"1,\"",
        "Fileid=\"2147483648\"",
        "Fileid=\"a\"",
    };
    for (const char* a : refused) {
        TFSSearch s;
        EXPECT_THROW(s.ParseRequest(Request("ann", a), "me"), EConvertError) << a;
    }

    TFSSearch s;
    ASSERT_TRUE(s.ParseRequest(Request("x' or '1'='1", "Filename=\"a\""), "me"));
    // The requester's name also ends up in the SQL, so its quotes are doubled too and the whole
    // name stays one literal.
    EXPECT_NE(s.Security().find("users.users_name = 'x'' or ''1''=''1' and"), std::string::npos);
    // XML that breaks off raises EXML, unlike the well-formed but unusable requests above, which
    // return false.
    EXPECT_THROW(s.ParseRequest("<VXMessage><user>ann", "me"), EXML);
}

// Unlike a bad criterion, a bad page value does not refuse the request. A missing, unreadable,
// zero, negative or too large limit becomes kMaxPageSize, and a bad offset becomes 0. The negative
// case matters because SQLite takes a negative limit as no limit at all.
TEST(FSSearchQuery, PagingIsBounded) {
    struct Case {
        const char* paging;
        std::int32_t limit, offset;
        const char* tail;
    } cases[] = {
        {"<limit>50</limit><offset>0</offset>", 50, 0, "desc  limit 50"},
        {"<limit>50</limit><offset>100</offset>", 50, 100, "desc  limit 50 offset 100"},
        {"", TFSSearch::kMaxPageSize, 0, "desc  limit 1000"},
        {"<offset>100</offset>", TFSSearch::kMaxPageSize, 100, "desc  limit 1000 offset 100"},
        {"<limit>0</limit>", TFSSearch::kMaxPageSize, 0, "desc  limit 1000"},
        {"<limit>5000</limit>", TFSSearch::kMaxPageSize, 0, "desc  limit 1000"},
        {"<limit>-1</limit><offset>-5</offset>", TFSSearch::kMaxPageSize, 0, "desc  limit 1000"},
        {"<limit>abc</limit><offset>1; drop</offset>", TFSSearch::kMaxPageSize, 0, "desc  limit 1000"},
        {"<limit>99999999999</limit>", TFSSearch::kMaxPageSize, 0, "desc  limit 1000"},
    };
    for (const auto& c : cases) {
        TFSSearch s;
        ASSERT_TRUE(s.ParseRequest(Request("ann", "Filename=\"a\"", "", c.paging), "me")) << c.paging;
        EXPECT_EQ(s.Limit(), c.limit) << c.paging;
        EXPECT_EQ(s.Offset(), c.offset) << c.paging;
        const std::string statement = s.SearchStatement();
        // Compares only the last characters, as many as the tail has. As the tail must reach the
        // very end, "limit 50" also proves that no offset follows it.
        EXPECT_EQ(statement.substr(statement.size() - std::string(c.tail).size()), c.tail) << c.paging;
    }
}

// --- against a real main database ---

// The shares of the local user "me":
//   friends ann, o'brien, bob; groups "All Users" (everyone) and Family (ann)
//   Music (share path "Music"): song.mp3 -> ann; secret.mp3 -> nobody; special.mp3 -> ann with
//     entry type 1; photo.jpg -> ann; video.avi -> o'brien
//   Docs (share path "My <Docs> & co"): 100%_done.txt -> Family; 100x-done.txt -> All Users
class FSSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        PathInfo();
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        TTransportSettings::Open();
        // Search and Count are not handed the local user's id as ParseRequest is, so it has to be
        // in the settings before a test calls them.
        TTransportSettings::SetUserId("me");

        const std::int32_t allUsers = AddGroup("All Users");
        ann_ = AddUser("ann");
        obrien_ = AddUser("o'brien");
        bob_ = AddUser("bob");
        // JoinGroup takes the group first and the user second; both are plain numbers, so swapping
        // them would still compile.
        for (std::int32_t u : {ann_, obrien_, bob_})
            JoinGroup(allUsers, u);
        const std::int32_t family = AddGroup("Family");
        JoinGroup(family, ann_);

        const std::int32_t music = AddFolder("/shares/Music", "Music");
        // The share path holds markup characters on purpose, for the test that reads it back from
        // the reply.
        const std::int32_t docs = AddFolder("/shares/Docs", "My <Docs> & co");

        // This row fills the columns a hit line shows, with quotes and an ampersand among the
        // texts. Its size of 5000000000 does not fit in 32 bits and lies above the 4294967296 used
        // as MinSize.
        TFile song = File("song.mp3", music, "audio", "2007-03-01 10:00:00");
        song.FileSize = 5000000000LL;
        song.SongTitle = "Rock 'n' roll";
        song.Artist = "O'Neil";
        song.Album = "Best_of";
        song.Year = 1999;
        song.Duration = 200;
        song.BitRate = 128000;
        song.SampleRate = 44100;
        song.Protected = true;
        song.Created = YMDTextToDateTime("2006-01-01 08:30:00");
        song.Accessed = YMDTextToDateTime("2008-05-06 07:08:09");
        song.Resolution = "\"hi\"";
        song.BitDepth = 16;
        song.Author = "A & B";
        song_ = Add(song);
        // The third argument tells whether the id before it is a group: false for a user here,
        // true for Family and All Users below.
        Grant(song_, ann_, false);

        // This file and special.mp3 are newer than anything ann may see, so if either slipped
        // through it would head her page. The id is kept so that a test can ask for the file
        // directly.
        secret_ = Add(File("secret.mp3", music, "audio", "2009-01-01 00:00:00"));
        Grant(Add(File("special.mp3", music, "audio", "2009-01-02 00:00:00")), ann_, false, 1);

        TFile photo = File("photo.jpg", music, "image", "2007-02-01 00:00:00");
        photo.Width = 1024;
        photo.Height = 768;
        Grant(Add(photo), ann_, false);

        TFile video = File("video.avi", music, "video", "2007-01-01 00:00:00");
        video.Width = 640;
        video.Year = 2005;
        Grant(Add(video), obrien_, false);

        // The two names differ just where "%" and "_" would match as wildcards: unescaped, a
        // search for "100%_" would find both files.
        TFile done = File("100%_done.txt", docs, "officedoc", "2007-04-01 00:00:00");
        done.Author = "Mary";
        Grant(Add(done), family, true);
        Grant(Add(File("100x-done.txt", docs, "general", "2007-05-01 00:00:00")), allUsers, true);
    }

    // The block belongs to this test's home, which goes with the test.
    void TearDown() override { TTransportSettings::Close(); }

    static std::int32_t AddFolder(const std::string& path, const std::string& sharePath) {
        return AddFolderRow(testsupport::TestHome() + path, 1, sharePath);
    }
    static TFile File(const std::string& name, std::int32_t folder, const std::string& type,
                      const std::string& modified) {
        // Fields not set here keep what TFile starts with; the hit line test expects the song's
        // width and height to come out as 0.
        TFile f;
        f.FileName = name;
        f.DirectoryId = folder;
        f.FileType = type;
        f.Modified = YMDTextToDateTime(modified);
        return f;
    }
    static std::int32_t Add(const TFile& f) { return AddFileRow(f); }

    // The names of a page, in page order, read back through the record API.
    static std::vector<std::string> PageNames(const std::string& reply) {
        std::vector<std::string> names;
        IXmlRecordPtr doc = TXmlDatabase::Create(reply);
        for (IXmlRecordsetPtr rs = doc->GetRecordset("files/file"); !rs->Eof(); rs->Next())
            names.push_back(rs->GetString("@name"));
        return names;
    }
    // A set ignores the order of the page, which suits tests that ask only which files are found;
    // PageNames keeps the order for the paging test.
    static Names Found(const std::string& request) {
        const auto page = PageNames(TFSSearch().Search(request));
        return Names(page.begin(), page.end());
    }
    static std::int64_t CountOf(const std::string& request) {
        IXmlRecordPtr doc = TXmlDatabase::Create(TFSSearch().Count(request));
        return doc->GetInt64("count");
    }

    std::int32_t ann_ = 0, obrien_ = 0, bob_ = 0, song_ = 0, secret_ = 0;
};

// Whatever is asked, a friend finds only what is granted to that friend directly or through a
// group ("All Users" among them), with entry type 0.
TEST_F(FSSearchTest, HitsAreOnlyWhatIsSharedWithTheRequester) {
    // The first two are granted to ann directly, the third through Family and the last through All
    // Users.
    const Names annSees = {"song.mp3", "photo.jpg", "100%_done.txt", "100x-done.txt"};
    struct Case {
        const char* user;
        Names expected;
    } cases[] = {
        {"ann", annSees},
        {"o'brien", {"video.avi", "100x-done.txt"}},
        {"bob", {"100x-done.txt"}},
        {"Ann", {}}, // user ids are compared exactly
        {"stranger", {}},
        {"me", {}}, // the local user is not served here
        {"-", {}},  // no requester
        {"All Users", {}},
        {"Family", {}},
        {"x' or '1'='1", {}},
        {"ann' --", {}},
        {"ann') or 1=1 or ('", {}},
    };
    for (const auto& c : cases) {
        // Each of these criteria matches every file of the fixture, so only the grants can narrow
        // the result. MinYear -1 has to match files whose year was not set as well.
        for (const char* attributes : {"Filename=\"%\"", "Filename=\".\"", "MinYear=\"-1\""}) {
            const std::string r = Request(c.user, attributes, "", "<limit>50</limit>");
            EXPECT_EQ(Found(r), c.expected) << c.user << " " << attributes;
            // Count and Search build separate statements, so both are held to the same expected
            // set.
            EXPECT_EQ(CountOf(r), static_cast<std::int64_t>(c.expected.size()))
                << c.user << " " << attributes;
        }
    }
}

// Text matches ignore case, as SQLite's "like" does for ASCII letters. A bare date sorts before
// the same date with a time, so song.mp3, modified 2007-03-01 10:00:00, is later than
// "2007-03-01". Asking for the ungranted file by its id finds nothing, and the music category
// yields song.mp3 alone though three files are audio.
TEST_F(FSSearchTest, CriteriaSelectAmongTheSharedFiles) {
    struct Case {
        // Owned strings, not pointers: the Fileid rows are put together at run time from ids the
        // database gave out, and a pointer into such a temporary would dangle.
        std::string attributes;
        const char* categories;
        Names expected;
    } cases[] = {
        {"Filename=\"100%_\"", "", {"100%_done.txt"}}, // wildcards are taken literally
        {"Filename=\"100\"", "", {"100%_done.txt", "100x-done.txt"}},
        {"Filename=\"SONG\"", "", {"song.mp3"}},
        {"Title=\"rock 'n'\"", "", {"song.mp3"}},
        {"Artist=\"o'neil\"", "", {"song.mp3"}},
        {"Album=\"best_of\"", "", {"song.mp3"}},
        {"Album=\"bestXof\"", "", {}},
        {"Author=\"mary\"", "", {"100%_done.txt"}},
        {"MinYear=\"1990\" MaxYear=\"2000\"", "", {"song.mp3"}},
        {"Year=\"1999\"", "", {"song.mp3"}},
        {"MinSize=\"4294967296\"", "", {"song.mp3"}},
        {"MinDuration=\"100\"", "", {"song.mp3"}},
        {"BitRate=\"128000\" SampleRate=\"44100\"", "", {"song.mp3"}},
        {"MinWidth=\"1000\" Height=\"768\"", "", {"photo.jpg"}},
        {"MinDateModified=\"2007-03-01\"", "", {"song.mp3", "100%_done.txt", "100x-done.txt"}},
        {"MaxDateModified=\"2007-03-01\"", "", {"photo.jpg"}},
        {"DateCreated=\"2006-01-01 08:30:00\"", "", {"song.mp3"}},
        {"MaxDateShared=\"2000-01-01\"", "", {}},
        {"Fileid=\"" + std::to_string(song_) + "," + std::to_string(secret_) + "\"", "", {"song.mp3"}},
        {"Fileid=\"" + std::to_string(secret_) + "\"", "", {}},
        {"Filename=\"' or 1=1 --\"", "", {}},
        {"", "<category>image</category>", {"photo.jpg"}},
        {"", "<category>Music</category><category>document</category>", {"song.mp3", "100%_done.txt"}},
        {"Filename=\"o\"", "<category>general</category>", {"100x-done.txt"}},
    };
    for (const auto& c : cases) {
        const std::string r = Request("ann", c.attributes, c.categories, "<limit>50</limit>");
        EXPECT_EQ(Found(r), c.expected) << c.attributes << c.categories;
        EXPECT_EQ(CountOf(r), static_cast<std::int64_t>(c.expected.size())) << c.attributes << c.categories;
    }
}

TEST_F(FSSearchTest, OneHitLineHoldsEveryAttributeEscaped) {
    const std::string reply = TFSSearch().Search(Request("ann", "Filename=\"song\""));
    // shared is the time the row was written: "yyyy-mm-dd hh:mm:ss".
    const std::size_t at = reply.find("shared=\"");
    ASSERT_NE(at, std::string::npos);
    // The opening text shared=" is 8 characters long and the time 19. The value differs from run
    // to run, so it is taken from the reply and put into the expected text, which lets the rest be
    // compared exactly.
    const std::string shared = reply.substr(at + 8, 19);
    EXPECT_NE(YMDTextToDateTime(shared), 0);
    // The comparison covers the layout too: the blank between "size" and its equals sign, and the
    // carriage return and line feed after the hit.
    EXPECT_EQ(
        reply,
        "<VXMessageResponse><files><file id=\"" + std::to_string(song_) +
            "\" name=\"song.mp3\" directory=\"Music\" size =\"5000000000\" filetype=\"audio\" "
            "modified=\"2007-03-01 10:00:00\" created=\"2006-01-01 08:30:00\" accessed=\"2008-05-06 "
            "07:08:09\" shared=\"" +
            shared +
            "\" title=\"Rock &apos;n&apos; roll\" artist=\"O&apos;Neil\" album=\"Best_of\" year=\"1999\" "
            "duration=\"200\" bitrate=\"128000\" samplerate=\"44100\" protected=\"1\" width=\"0\" "
            "height=\"0\" resolution=\"&quot;hi&quot;\" bitdepth=\"16\" author=\"A &amp; B\"/>\r\n"
            "</files></VXMessageResponse>");

    // A folder's share path with markup in it stays one attribute.
    const std::string docs = TFSSearch().Search(Request("ann", "Filename=\"100x\""));
    IXmlRecordPtr doc = TXmlDatabase::Create(docs);
    // Reading the value through the XML parser shows that the escapes turn back into the original
    // share path.
    EXPECT_EQ(doc->GetString("files/file/@directory"), "My <Docs> & co");
    EXPECT_EQ(doc->GetString("files/file/@protected"), "0");
}

TEST_F(FSSearchTest, PagesFollowModifiedNewestFirst) {
    // Ann's files by modified time, from 2007-05-01 back to 2007-02-01. The two audio files of
    // 2009 that she may not see take up no place, so grants are applied before the page is cut.
    const std::vector<std::string> all = {"100x-done.txt", "100%_done.txt", "song.mp3", "photo.jpg"};
    struct Case {
        const char* paging;
        std::vector<std::string> expected;
    } cases[] = {
        {"", all},
        {"<limit>2</limit><offset>0</offset>", {all[0], all[1]}},
        {"<limit>2</limit><offset>2</offset>", {all[2], all[3]}},
        {"<limit>3</limit><offset>3</offset>", {all[3]}},
        {"<limit>2</limit><offset>4</offset>", {}},
        {"<offset>1</offset>", {all[1], all[2], all[3]}}, // an offset without a limit works
    };
    // With four hits, limit 3 and offset 3 leave one file, and offset 4 gives an empty page, not
    // an error.
    for (const auto& c : cases) {
        const std::string r = Request("ann", "Filename=\".\"", "", c.paging);
        EXPECT_EQ(PageNames(TFSSearch().Search(r)), c.expected) << c.paging;
        EXPECT_EQ(CountOf(r), 4) << c.paging; // the count ignores the page
    }
}

// A request with no criteria, from the local user or without a requester still gets a complete
// reply, with a count of 0 or an empty file list.
TEST_F(FSSearchTest, RequestsThatRunNothingAnswerEmpty) {
    const std::string nothing[] = {
        "<VXMessage><user>ann</user><limit>50</limit><offset>0</offset></VXMessage>",
        Request("me", "Filename=\"%\""),
        Request("-", "Filename=\"%\""),
    };
    for (const auto& r : nothing) {
        EXPECT_EQ(TFSSearch().Count(r), "<VXMessageResponse><count>0</count></VXMessageResponse>");
        EXPECT_EQ(TFSSearch().Search(r), "<VXMessageResponse><files></files></VXMessageResponse>");
    }
    // Refused values and malformed XML are not turned into an empty answer: the exception leaves
    // Search and Count, and the caller has to handle it.
    EXPECT_THROW(TFSSearch().Search(Request("ann", "Year=\"1999 or 1=1\"")), EConvertError);
    EXPECT_THROW(TFSSearch().Count("not xml"), EXML);
    // The injection attempts left the tables whole.
    EXPECT_EQ(CountOf(Request("ann", "Filename=\"%\"")), 4);
}

} // namespace
