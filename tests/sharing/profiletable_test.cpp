/*
 * Exercises the profile store against a real SQLite file: texts, picture renditions, XML export
 * and import, the import of legacy files and the rebuild of an older table layout. A test
 * typically opens a TProfileTable, whose constructor prepares the store, changes it through the
 * public methods, then checks it through the getters or by raw SQL through Database(), which pins
 * both the returned and the stored form. The data outlives the objects, so several tests close one
 * table and open another to trigger the work done at opening. Row counts start from zero, so a
 * test needs a store that no other has filled.
 */
#include "sharing/profiletable.h"

#include "common/base/binarytext.h"
#include "common/base/pathinfo.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userinfo.h"
#include "common/db/userstable.h"
#include "common/xml/xmlrecord.h"
#include "platform/files.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

// Red sits in the lowest byte of a colour, so 0x0000FF is pure red, while the 0xFF0000 used
// further down has no red at all.
constexpr std::uint32_t kRed = 0x0000FF;
constexpr std::uint32_t kBlack = 0;

TBitmap Solid(int width, int height, std::uint32_t color) {
    TBitmap b(width, height);
    b.Fill(color);
    return b;
}

// Callers compare the result with 200 rather than 255, which leaves room for what scaling may do
// to a solid colour.
int Red(std::uint32_t color) {
    return static_cast<int>(color & 0xFF);
}

// The tests run as an installed program whose local user is "me". That id matters: the table
// stamps this user's row with its own instance GUID, and the legacy import depends on whether the
// row exists.
class ProfileTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        SetLocalUserId({"me"});
    }
    // Inserts a row without friends, with the changed flag off and a GUID built from the id, so
    // "ann" gets {GUID-ann}.
    static void Add(TProfileTable& t, const std::string& id, const std::string& nick = "Nick") {
        t.AddRecord(id, "Full Name", "City", "Country", "About", "", nick, "{GUID-" + id + "}", false);
    }
    // Reads the stored form past the getters, for instance friends as "bob|carol" where GetFriends
    // gives separate lines. The column goes into the SQL as it stands, which lets a caller pass an
    // expression such as a cast, while the id is quoted by SQLString. A missing row gives "<no
    // row>" to keep it apart from an empty value.
    static std::string RawColumn(TProfileTable& t, const std::string& column, const std::string& id) {
        auto r =
            t.Database().GetTable("select " + column + " from qvprofile where userid = " + SQLString(id));
        return r->Count() == 0 ? "<no row>" : r->FieldAsString(0);
    }
    static int RowCount(TProfileTable& t) {
        auto r = t.Database().GetTable("select userid from qvprofile");
        return r->Count();
    }
    static IXmlRecordPtr ProfileOf(const std::string& xml) {
        return TXmlDatabase::Create(xml)->Find("profile");
    }
};

TEST_F(ProfileTableTest, AFreshStoreHasTheTableAndItsTwoIndexes) {
    TProfileTable t;
    // In sqlite_master, tbl_name holds the owning table for an index as well as for the table
    // itself, so one query finds all three names.
    auto r =
        t.Database().GetTable("select name from sqlite_master where tbl_name = 'qvprofile' order by name");
    std::vector<std::string> names;
    for (; !r->Eof(); r->Next())
        names.push_back(r->FieldAsString(0));
    EXPECT_EQ(names, (std::vector<std::string>{"key_changed", "key_userid", "qvprofile"}));
    // A GUID in braces has 32 hex digits, 4 hyphens and 2 braces, which makes 38 characters.
    EXPECT_EQ(t.InstanceGuid().size(), 38u);
    EXPECT_EQ(t.InstanceGuid().front(), '{');
    TProfileTable second;
    EXPECT_NE(second.InstanceGuid(), t.InstanceGuid());
}

TEST_F(ProfileTableTest, TextsAreStoredPreparedAndReadBack) {
    TProfileTable t;
    // The values cover the separate preparations: an apostrophe for the SQL quoting, outer blanks
    // and a line break for the trimming of the about text, and a CR LF between friends, which
    // becomes "|" in the column.
    t.AddRecord("ann", "Ann O'Hara", "Kraków", "Ireland", "  likes tea \r\n", "bob\r\ncarol", "annie", "{G}",
                true);
    std::string fullName, city, country, about, nick, guid, friends;
    ASSERT_TRUE(t.GetRecord("ann", fullName, city, country, about, nick, guid));
    EXPECT_EQ(fullName, "Ann O'Hara");
    EXPECT_EQ(city, "Kraków");
    EXPECT_EQ(country, "Ireland");
    EXPECT_EQ(about, "likes tea");
    EXPECT_EQ(nick, "annie");
    EXPECT_EQ(guid, "{G}");
    EXPECT_EQ(RawColumn(t, "friends", "ann"), "bob|carol");
    ASSERT_TRUE(t.GetFriends("ann", friends));
    EXPECT_EQ(friends, "bob\r\ncarol");
    bool changed = false;
    ASSERT_TRUE(t.GetChanged("ann", changed));
    EXPECT_TRUE(changed);
    // True is stored as -1. The cast shows the stored number itself rather than what the reader
    // makes of a boolean column.
    EXPECT_EQ(RawColumn(t, "cast(changed as text)", "ann"), "-1");

    // Missing rows answer false and leave the outputs alone.
    std::string keep = "kept";
    EXPECT_FALSE(t.GetRecord("nobody", keep, city, country, about, nick, guid));
    EXPECT_FALSE(t.GetFriends("nobody", keep));
    EXPECT_FALSE(t.GetChanged("nobody", changed));
    EXPECT_EQ(keep, "kept");

    // A blank user id inserts nothing.
    t.AddRecord("", "x", "", "", "", "", "", "", false);
    EXPECT_EQ(RowCount(t), 1);
}

TEST_F(ProfileTableTest, UserIdsWithQuotesStayInsideTheirStatement) {
    TProfileTable t;
    Add(t, "ann");
    Add(t, "bob");
    // Put between quotes without escaping, this id would make the condition userid = 'x' or
    // '1'='1', which matches all rows, and the update below would rename ann as well.
    const std::string hostile = "x' or '1'='1";
    Add(t, hostile, "evil");
    t.UpdateRecord(hostile, "F", "", "", "", "", "changed", "{H}", false);
    std::string fullName, city, country, about, nick, guid;
    ASSERT_TRUE(t.GetRecord("ann", fullName, city, country, about, nick, guid));
    EXPECT_EQ(nick, "Nick");
    ASSERT_TRUE(t.GetRecord(hostile, fullName, city, country, about, nick, guid));
    EXPECT_EQ(nick, "changed");
    // Between plain quotes this id would read '' or ''='', which is true for any row; as a value
    // it names none.
    EXPECT_FALSE(t.GetRecord("' or ''='", fullName, city, country, about, nick, guid));
    EXPECT_EQ(RowCount(t), 3);
}

TEST_F(ProfileTableTest, UpdateKeepsTheInstanceGuidForTheLocalUserAndInsertsNothing) {
    TProfileTable t;
    Add(t, "me");
    Add(t, "ann");
    // All three updates pass {GIVEN}. The row of the local user takes this object's GUID instead,
    // ann's row takes the value as given, and ghost stays absent because an update does not
    // insert.
    t.UpdateRecord("me", "Me", "", "", "", "", "me!", "{GIVEN}", true);
    t.UpdateRecord("ann", "Ann", "", "", " about ", "x\r\ny", "a", "{GIVEN}", false);
    t.UpdateRecord("ghost", "Ghost", "", "", "", "", "g", "{GIVEN}", false);
    EXPECT_EQ(RawColumn(t, "guid", "me"), t.InstanceGuid());
    EXPECT_EQ(RawColumn(t, "guid", "ann"), "{GIVEN}");
    EXPECT_EQ(RawColumn(t, "about", "ann"), "about");
    EXPECT_EQ(RawColumn(t, "friends", "ann"), "x|y");
    EXPECT_EQ(RawColumn(t, "guid", "ghost"), "<no row>");
}

TEST_F(ProfileTableTest, PicturesAreFittedCentredAndStoredInFourRenditions) {
    TProfileTable t;
    Add(t, "sq");
    Add(t, "wide");
    t.SetImage("sq", Solid(100, 100, kRed));
    // A square picture fills the 63 by 63 frame, whereas 200 by 100 shrinks by 63/200 to about 63
    // by 31.5 and leaves black bands above and below.
    t.SetImage("wide", Solid(200, 100, kRed));

    TBitmap colour, grey;
    ASSERT_TRUE(t.GetImages("sq", &colour, &grey, false));
    ASSERT_EQ(colour.Width(), 63);
    ASSERT_EQ(colour.Height(), 63);
    for (auto [x, y] : {std::pair{0, 0}, {62, 0}, {0, 62}, {62, 62}, {31, 31}})
        EXPECT_GT(Red(colour.Pixel(x, y)), 200) << x << "," << y; // no black margins
    EXPECT_EQ(grey, MakeGrey(colour));
    // Grey: the channel average (255/3 = 85) lightened by 70% toward white: 85 + 119.
    EXPECT_EQ(MakeGrey(Solid(1, 1, kRed)).Pixel(0, 0), 0xCCCCCCu);
    // The last argument selects the small pair, 28 pixels square instead of 63.
    ASSERT_TRUE(t.GetImages("sq", &colour, &grey, true));
    EXPECT_EQ(colour.Width(), 28);
    EXPECT_EQ(grey.Height(), 28);
    EXPECT_GT(Red(colour.Pixel(0, 0)), 200);

    // A null grey pointer asks for the colour picture alone.
    ASSERT_TRUE(t.GetImages("wide", &colour, nullptr, false));
    ASSERT_EQ(colour.Width(), 63);
    EXPECT_EQ(colour.Pixel(31, 0), kBlack);
    EXPECT_EQ(colour.Pixel(31, 62), kBlack);
    EXPECT_GT(Red(colour.Pixel(0, 31)), 200);
    EXPECT_GT(Red(colour.Pixel(62, 31)), 200);
    // 100 rows scaled by 63/200 give 31.5, so 30 to 32 clearly red rows are accepted; a blended
    // row at an edge may fall below the threshold.
    int redRows = 0;
    for (int y = 0; y < 63; ++y)
        redRows += Red(colour.Pixel(31, y)) > 200 ? 1 : 0;
    EXPECT_NEAR(redRows, 31, 1);
    // Centred: as many black rows above as below (give or take the odd one).
    int top = 0;
    // The scan stops at the first pixel that is not pure black, so a blended edge row already
    // counts as picture.
    while (colour.Pixel(31, top) == kBlack)
        ++top;
    int bottom = 0;
    while (colour.Pixel(31, 62 - bottom) == kBlack)
        ++bottom;
    EXPECT_LE(std::abs(top - bottom), 1);

    EXPECT_FALSE(t.GetImages("nobody", &colour, &grey, false));
    // A row whose picture was never set answers false, just as a missing row does.
    Add(t, "nopic");
    EXPECT_FALSE(t.GetImages("nopic", &colour, &grey, false));
}

TEST_F(ProfileTableTest, AFailedPictureWriteKeepsTheOldPicturesTogether) {
    TProfileTable t;
    Add(t, "ann");
    t.SetImage("ann", Solid(63, 63, kRed));
    TBitmap before;
    ASSERT_TRUE(t.GetImages("ann", &before, nullptr, false));
    // The third of the four blob writes fails.
    t.Database().ExecSQL("create trigger no_small before update of imagesmall on qvprofile "
                         "begin select raise(abort, 'refused'); end;");
    // The trigger fires only when imagesmall is updated, so earlier renditions are already written
    // when it refuses. Unless SetImage takes those back, ann would be left with a new large
    // picture beside an old small one.
    EXPECT_THROW(t.SetImage("ann", Solid(10, 10, 0xFF0000)), ESQLiteException);
    TBitmap after;
    ASSERT_TRUE(t.GetImages("ann", &after, nullptr, false));
    EXPECT_EQ(after, before);
    // A transaction left open after the throw would keep its lock on the database and leave later
    // writes on this connection uncommitted.
    EXPECT_FALSE(t.Database().InTransaction());
}

TEST_F(ProfileTableTest, TheLocalUsersNewPictureMarksTheProfileForAnnouncing) {
    TProfileTable t;
    t.AddRecord("me", "Me", "Here", "", "about", "ann\r\nbob", "meme", "{OLD}", false);
    // The row starts unchanged and with {OLD}. For the local user SetImage also sets the flag and
    // swaps in this object's GUID, and the texts have to survive that. The friends list is the
    // delicate one, since it is stored with "|" but handed out as lines.
    t.SetImage("me", Solid(10, 10, kRed));
    bool changed = false;
    ASSERT_TRUE(t.GetChanged("me", changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(RawColumn(t, "guid", "me"), t.InstanceGuid());
    EXPECT_EQ(RawColumn(t, "friends", "me"), "ann|bob");
    EXPECT_EQ(RawColumn(t, "nickname", "me"), "meme");
    // A friend's picture changes nothing else.
    t.AddRecord("ann", "Ann", "", "", "", "", "a", "{A}", false);
    t.SetImage("ann", Solid(10, 10, kRed));
    ASSERT_TRUE(t.GetChanged("ann", changed));
    EXPECT_FALSE(changed);
}

TEST_F(ProfileTableTest, ExportWithoutRowOrPictureGivesAnEmptyProfile) {
    TProfileTable t;
    EXPECT_EQ(t.GetProfileString("nobody"), "<profiles><profile/></profiles>");

    Add(t, "ann");
    IXmlRecordPtr p = ProfileOf(t.GetProfileString("ann"));
    // With kXmlFindNull a missing attribute comes back as a record whose IsNull() is true, so
    // absence can be told from an empty value. A picture never set and an empty friends list are
    // left out; city has a value and is written.
    EXPECT_TRUE(p->Find("@image", kXmlFindNull)->IsNull());
    EXPECT_TRUE(p->Find("@friends", kXmlFindNull)->IsNull());
    EXPECT_FALSE(p->Find("@city", kXmlFindNull)->IsNull());
    EXPECT_EQ(p->GetString("@changed"), "FALSE");
}

TEST_F(ProfileTableTest, ExportCarriesTheExchangeEscapesInAttributeOrder) {
    TProfileTable t;
    // Characters with a rule of their own are spread over the fields: &, <, > and the double quote
    // become entities and "|" becomes &pipe;. Between friends the "|" stays bare, because there it
    // is the separator.
    t.AddRecord("ann|x", "A & B", "C|D", "<E>", "  multi\r\nline  ", "bob\r\ncarol", "N\"ick", "{G}", true);
    t.SetImage("ann|x", Solid(40, 40, kRed));
    const std::string xml = t.GetProfileString("ann|x");
    IXmlRecordPtr p = ProfileOf(xml);
    // The XML parser has already undone its own escaping here, so what remains is the exchange
    // escape. In the raw xml text this ampersand is therefore escaped twice.
    EXPECT_EQ(p->GetString("@fullname"), "A &amp; B");
    EXPECT_EQ(p->GetString("@userid"), "ann&pipe;x");
    EXPECT_EQ(p->GetString("@city"), "C&pipe;D");
    EXPECT_EQ(p->GetString("@country"), "&lt;E&gt;");
    // A conforming XML parser turns a raw line break inside an attribute into a space, so the
    // break has to be written in escaped form to come back as CR LF.
    EXPECT_EQ(p->GetString("@about"), "multi\r\nline");
    EXPECT_EQ(p->GetString("@friends"), "bob|carol");
    EXPECT_EQ(p->GetString("@nickname"), "N&quot;ick");
    EXPECT_EQ(p->GetString("@guid"), "{G}");
    EXPECT_EQ(p->GetString("@changed"), "TRUE");
    TBitmap image;
    // The attribute holds an encoded BMP file. A 40 by 40 picture comes out 63 wide, so the export
    // carries the fitted large rendition, not the picture as it was set.
    image.LoadFromBmp(DecodeData(p->GetString("@image")));
    EXPECT_EQ(image.Width(), 63);
    const char* order[] = {"image=", "fullname=", "userid=",   "city=", "country=",
                           "about=", "friends=",  "nickname=", "guid=", "changed="};
    // The order is checked on the text by rising positions. The leading space in the search pins
    // the start of an attribute name, so a match cannot begin in the middle of a longer one.
    std::size_t last = 0;
    for (const char* a : order) {
        const std::size_t at = xml.find(std::string(" ") + a);
        ASSERT_NE(at, std::string::npos) << a;
        EXPECT_GT(at, last) << a;
        last = at;
    }
}

TEST_F(ProfileTableTest, ImportStoresAFriendsExportedProfile) {
    std::string xml;
    {
        TProfileTable t;
        t.AddRecord("ann", "A & B", "C|D", "<E>", "hello", "bob\r\ncarol", "Annie", "{ANN}", true);
        t.SetImage("ann", Solid(30, 30, kRed));
        xml = t.GetProfileString("ann");
        // The xml string now holds the only copy; with the rows gone, what is read back below has
        // to come from the import.
        t.Database().ExecSQL("delete from qvprofile");
    }
    // The import also carries the nickname into the friend's screen_name in the users table, so a
    // row is placed there for it to change.
    auto users = OpenTable<TUsersTable>();
    TUser friendRow;
    friendRow.Name = "ann";
    friendRow.Status = "Offline";
    users->InsertEntity(friendRow);

    TProfileTable t;
    // An import fills an existing row and does not add one, hence this empty row. Its NEW_PROFILE
    // GUID has to give way to the exported {ANN}.
    t.AddRecord("ann", "", "", "", "", "", "", "NEW_PROFILE", true);
    t.SetProfileString("ann", xml);
    std::string fullName, city, country, about, nick, guid, friends;
    ASSERT_TRUE(t.GetRecord("ann", fullName, city, country, about, nick, guid));
    EXPECT_EQ(fullName, "A & B");
    EXPECT_EQ(city, "C|D");
    EXPECT_EQ(country, "<E>");
    EXPECT_EQ(about, "hello");
    EXPECT_EQ(nick, "Annie");
    EXPECT_EQ(guid, "{ANN}");
    ASSERT_TRUE(t.GetFriends("ann", friends));
    EXPECT_EQ(friends, "bob\r\ncarol");
    TBitmap colour, grey;
    // The xml carries a single picture, so the small colour and grey ones found here were made
    // during the import.
    EXPECT_TRUE(t.GetImages("ann", &colour, &grey, true));
    auto r = users->RunQuery("select screen_name from users where users_name = 'ann'");
    EXPECT_EQ(r->FieldAsString(0), "Annie");

    // A friend without a row gets none.
    t.SetProfileString("stranger", xml);
    EXPECT_FALSE(t.GetRecord("stranger", fullName, city, country, about, nick, guid));
}

TEST_F(ProfileTableTest, ImportReadsChangedOnlyFromTrue) {
    TProfileTable t;
    Add(t, "ann");
    // The cases share one row, so FALSE straight after TRUE also shows that an import clears a
    // flag that was set.
    const struct {
        const char* value;
        bool changed;
    } cases[] = {{"TRUE", true}, {"FALSE", false}, {"true", false}, {"1", false}, {"", false}};
    for (const auto& c : cases) {
        t.SetProfileString("ann", std::string("<profiles><profile nickname=\"n\" changed=\"") + c.value +
                                      "\"/></profiles>");
        // Preset to the opposite of the expected value, so a GetChanged that left its output alone
        // would fail the check.
        bool changed = !c.changed;
        ASSERT_TRUE(t.GetChanged("ann", changed));
        EXPECT_EQ(changed, c.changed) << c.value;
    }
}

TEST_F(ProfileTableTest, HostileImportsKeepTheStoreSound) {
    TProfileTable t;
    t.AddRecord("ann", "Ann", "", "", "", "", "a", "{A}", false);
    t.SetImage("ann", Solid(20, 20, kRed));

    // Not well formed: raised, nothing changed.
    EXPECT_THROW(t.SetProfileString("ann", "<profiles><profile nickname='x'"), EXML);
    EXPECT_EQ(RawColumn(t, "nickname", "ann"), "a");
    // A document type declaration is refused.
    EXPECT_THROW(t.SetProfileString("ann", "<!DOCTYPE p [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><profiles>"
                                           "<profile nickname='&e;'/></profiles>"),
                 EXML);
    // No profile element: nothing to store.
    t.SetProfileString("ann", "<profiles/>");
    EXPECT_EQ(RawColumn(t, "nickname", "ann"), "a");

    // A damaged or oversized picture is skipped; the texts are still stored and the old picture kept.
    std::string bigBmp = Solid(1, 1, kRed).SaveToBmp();
    // Only the size fields of a genuine 1 by 1 file are raised, low byte first. The data still
    // covers one pixel, while the header now claims 10000 times 10000, or 100 million.
    bigBmp[18] = '\x10'; // width 0x2710 = 10000
    bigBmp[19] = '\x27';
    bigBmp[22] = '\x10'; // height 10000
    bigBmp[23] = '\x27';
    // The last two decode properly and fail at a later step: one is no bitmap, the other carries
    // the enlarged header from above.
    for (const std::string& image :
         {std::string("!garbage"), EncodeData("not a bitmap"), EncodeData(bigBmp)}) {
        t.SetProfileString("ann", "<profiles><profile image=\"" + image + "\" nickname=\"new\"/></profiles>");
        EXPECT_EQ(RawColumn(t, "nickname", "ann"), "new");
        TBitmap colour;
        EXPECT_TRUE(t.GetImages("ann", &colour, nullptr, false));
        EXPECT_EQ(colour.Width(), 63);
    }
}

// The legacy files of an older release, in the profile folder.
void WriteLegacyFiles(const std::string& profileXml) {
    // The local user's picture is called hb.bmp, whereas a friend's is named after the user id,
    // here ann.bmp.
    const std::string folder = PathInfo().GetProfilePath();
    platform::AtomicWriteFile(folder + "/profile.xml", profileXml);
    platform::AtomicWriteFile(folder + "/hb.bmp", Solid(63, 63, kRed).SaveToBmp());
    platform::AtomicWriteFile(folder + "/ann.bmp", Solid(63, 63, kRed).SaveToBmp());
    // What a user id of "../ann" would name outside the profile folder.
    platform::AtomicWriteFile(folder + "/../ann.bmp", Solid(63, 63, kRed).SaveToBmp());
}

// The texts carry two layers of escaping: the parser turns &amp;amp; into &amp; and the exchange
// step turns that into &, which gives "Me & I". In the same way &amp;pipe; ends as "|". The GUID
// comes from the attribute named updated.
const char* kLegacyXml =
    "<profiles>"
    "<profile userid=\"me\" fullname=\"Me &amp;amp; I\" nickname=\"meme\" city=\"X&amp;pipe;Y\" "
    "updated=\"{U1}\" "
    "changed=\"TRUE\" friends=\"ann|bob\"/>"
    "<profile userid=\"ann\" fullname=\"Ann\" nickname=\"annie\" updated=\"{U2}\" changed=\"FALSE\"/>"
    "<profile userid=\"../ann\" fullname=\"Escaper\"/>"
    "</profiles>";

TEST_F(ProfileTableTest, LegacyProfilesAreImportedOnceTheTableExistsWithoutTheLocalUser) {
    { TProfileTable fresh; } // creates the table
    // The table has to exist before the files can matter, because the opening that creates it does
    // not import.
    WriteLegacyFiles(kLegacyXml);
    {
        // The table exists and the local user has no row: this opening imports.
        TProfileTable t;
        EXPECT_EQ(RawColumn(t, "nickname", "me"), "meme");
        EXPECT_EQ(RawColumn(t, "fullname", "me"), "Me & I"); // the DOM's escape, then the exchange one
        EXPECT_EQ(RawColumn(t, "city", "me"), "X|Y");
        EXPECT_EQ(RawColumn(t, "friends", "me"), "ann|bob");
        EXPECT_EQ(RawColumn(t, "nickname", "ann"), "annie");
        EXPECT_EQ(RawColumn(t, "guid", "ann"), "{U2}");
        EXPECT_EQ(RawColumn(t, "fullname", "../ann"), "Escaper");
        bool changed = false;
        ASSERT_TRUE(t.GetChanged("ann", changed));
        EXPECT_FALSE(changed);
        TBitmap colour;
        EXPECT_TRUE(t.GetImages("me", &colour, nullptr, false)); // from hb.bmp
        EXPECT_TRUE(t.GetImages("ann", &colour, nullptr, false));
        // The row with the odd id is imported, but its picture is not, although WriteLegacyFiles
        // put a readable file at the very place the id leads to.
        EXPECT_FALSE(t.GetImages("../ann", &colour, nullptr, false));
        // The local user's picture marked the own profile changed under this object's GUID.
        EXPECT_EQ(RawColumn(t, "guid", "me"), t.InstanceGuid());
    }
}

TEST_F(ProfileTableTest, AFreshStoreImportsNothing) {
    WriteLegacyFiles(kLegacyXml);
    TProfileTable t;
    EXPECT_EQ(RowCount(t), 0);
}

TEST_F(ProfileTableTest, ADamagedLegacyFileDoesNotStopTheStore) {
    { TProfileTable fresh; }
    // The parse fails in two ways, on a document that breaks off and on bytes that are no XML.
    // Opening has to succeed all the same, and the Add after it shows that the table is usable.
    const std::string folder = PathInfo().GetProfilePath();
    for (const std::string& text :
         {std::string("<profiles><profile userid='ann'"), std::string("\x01\x02")}) {
        platform::AtomicWriteFile(folder + "/profile.xml", text);
        TProfileTable t;
        Add(t, "ann");
        EXPECT_EQ(RawColumn(t, "nickname", "ann"), "Nick");
        // Removes ann so that the next Add starts without an old row. The local user has no row
        // either, so the next opening attempts the import again.
        t.Database().ExecSQL("delete from qvprofile");
    }
    // A damaged picture beside a good file: the rows are imported, the picture skipped.
    platform::AtomicWriteFile(folder + "/profile.xml", kLegacyXml);
    platform::AtomicWriteFile(folder + "/ann.bmp", "BM not really");
    TProfileTable t;
    EXPECT_EQ(RawColumn(t, "nickname", "ann"), "annie");
    TBitmap colour;
    EXPECT_FALSE(t.GetImages("ann", &colour, nullptr, false));
}

TEST_F(ProfileTableTest, ThreadsOpeningAFreshStoreAtOnceAllSucceed) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i) {
        // The index is copied because the loop goes on changing it. The counter can be shared by
        // reference, being atomic and outliving the threads, which are joined below.
        threads.emplace_back([i, &failures] {
            // An exception that leaves a thread function ends the whole process, so it is caught
            // and counted here and checked after the joins.
            try {
                // Each thread has a table object of its own. Several may find the store without a
                // table at the same moment, and those that lose the race to create it must still
                // open normally.
                TProfileTable t;
                Add(t, "user" + std::to_string(i));
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    TProfileTable t;
    EXPECT_EQ(RowCount(t), 4);
}

TEST_F(ProfileTableTest, TwoConnectionsSeeEachOthersRows) {
    TProfileTable a;
    TProfileTable b;
    // Both objects are open before the write, so b has to see a row stored after it connected.
    Add(a, "ann");
    std::string fullName, city, country, about, nick, guid;
    EXPECT_TRUE(b.GetRecord("ann", fullName, city, country, about, nick, guid));
}

} // namespace

namespace {

// Texts come back byte for byte: numbers-looking texts are not turned into numbers.
TEST_F(ProfileTableTest, TextsThatLookLikeNumbersReadBackAsWritten) {
    TProfileTable t;
    // A column with numeric affinity would rewrite several of these: 007 would become 7 and 1e5
    // would become 100000. The last text is one more than the largest signed 64-bit integer, so it
    // could not be kept as an integer.
    for (const char* text : {"007", "1e5", "0x10", " 12 ", "3.50", "-0", "9223372036854775808"}) {
        SCOPED_TRACE(text);
        t.Database().ExecSQL("delete from qvprofile");
        t.AddRecord("ann", text, text, text, text, text, text, "{G}", false);
        std::string fullName, city, country, about, nick, guid, friends;
        ASSERT_TRUE(t.GetRecord("ann", fullName, city, country, about, nick, guid));
        ASSERT_TRUE(t.GetFriends("ann", friends));
        const std::string trimmed = std::string(text) == " 12 " ? "12" : text; // about is trimmed
        EXPECT_EQ(about, trimmed);
        EXPECT_EQ(friends, text);
        EXPECT_EQ(fullName, text);
        EXPECT_EQ(nick, text);
    }
}

// A store made by an earlier release (about and friends declared "memo") is rebuilt in place on
// first use: every row and picture stays, and texts read back as written from then on.
TEST_F(ProfileTableTest, AnOlderStoreGetsTextColumnsAndKeepsItsRows) {
    {
        // The old layout is made by plain SQL, so that no TProfileTable touches the store
        // beforehand. The scope closes this connection before the table is opened.
        TSQLiteDatabase db(PathInfo().GetProfileDBPath());
        // SQLite gives a column declared memo numeric affinity, because the word contains none of
        // the fragments, such as CHAR or TEXT, that would make it a text column. That is why the
        // '007' inserted below is kept as the number 7.
        db.ExecSQL(
            "create table qvprofile (userid varchar(80), nickname varchar(80), fullname varchar(260), city "
            "varchar(260), country varchar(260), about memo, friends memo, guid varchar(40), changed "
            "boolean, image blob, imagesmall blob, imagegrey blob, imagesmallgrey blob);");
        db.ExecSQL("create index key_userid on qvprofile (userid);");
        db.ExecSQL("create index key_changed on qvprofile (changed);");
        db.ExecSQL(
            "insert into qvprofile (userid,nickname,fullname,about,friends,guid,changed) values "
            "('me','Me','My Name','likes tea','ann|bob','{G1}',-1), ('ann','A','Ann','007','1e5','{G2}',0)");
        // Only the two large renditions are filled, the pair that GetImages is asked for below.
        db.UpdateBlob("update qvprofile set image = ? where userid = 'me'", Solid(63, 63, kRed).SaveToBmp());
        db.UpdateBlob("update qvprofile set imagegrey = ? where userid = 'me'",
                      Solid(63, 63, kBlack).SaveToBmp());
    }
    TProfileTable t;
    auto types = t.Database().GetTable("select lower(type) from pragma_table_info('qvprofile') where name in "
                                       "('about','friends')");
    for (; !types->Eof(); types->Next())
        EXPECT_EQ(types->FieldAsString(0), "text");
    EXPECT_EQ(RowCount(t), 2);
    std::string fullName, city, country, about, nick, guid, friends;
    // The old row was inserted without city and country, so this read also covers null columns.
    ASSERT_TRUE(t.GetRecord("me", fullName, city, country, about, nick, guid));
    EXPECT_EQ(fullName, "My Name");
    EXPECT_EQ(about, "likes tea");
    EXPECT_EQ(guid, "{G1}");
    ASSERT_TRUE(t.GetFriends("me", friends));
    EXPECT_EQ(friends, "ann\r\nbob");
    TBitmap image, grey;
    ASSERT_TRUE(t.GetImages("me", &image, &grey, false));
    EXPECT_EQ(image.Width(), 63);
    // What the old columns had already turned into numbers stays as it was stored.
    ASSERT_TRUE(t.GetRecord("ann", fullName, city, country, about, nick, guid));
    EXPECT_EQ(about, "7");
    // New texts are kept as written.
    t.UpdateRecord("ann", "Ann", "", "", "007", "1e5", "A", "{G3}", false);
    ASSERT_TRUE(t.GetRecord("ann", fullName, city, country, about, nick, guid));
    EXPECT_EQ(about, "007");
    ASSERT_TRUE(t.GetFriends("ann", friends));
    EXPECT_EQ(friends, "1e5");
    // Dropping a table in SQLite drops its indexes too, so a rebuild that replaces the table has
    // to create both of them again.
    auto indexes =
        t.Database().GetTable("select name from sqlite_master where tbl_name = 'qvprofile' and type = "
                              "'index' order by name");
    ASSERT_EQ(indexes->Count(), 2);
    EXPECT_EQ(indexes->FieldAsString(0), "key_changed");
}

} // namespace
