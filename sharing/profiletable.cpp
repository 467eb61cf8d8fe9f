/*
 * Keeps user profiles, texts and pictures, in a SQLite table and converts them to and from the XML
 * that peers exchange. Opening the store creates the table, or converts old text columns and
 * imports a legacy XML profile while the local user has no row. Incoming XML goes through
 * ParseProfileString and DecodeProfileImage to SetImage and UpdateRecord; GetProfileString turns a
 * stored row back into XML. SetImage and UpdateRecord only change existing rows, so AddRecord must
 * have made the user's row first. Updates of the local user's row store instanceGuid_, which is
 * made anew for each TProfileTable.
 */
#include "sharing/profiletable.h"

#include "common/base/binarytext.h"
#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/base/textutils.h"
#include "common/db/qvtable.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userinfo.h"
#include "common/db/userstable.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "platform/files.h"
#include "sharing/props/picturefile.h"
#include "sharing/props/thumbs.h"

#include <cstdio>
#include <filesystem>

namespace {

// Works from left to right in one pass, and text put in by with is not searched again. The string
// what must not be empty: find would match at pos again and again and the loop would not end.
std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = text.find(what, pos);
        if (at == std::string::npos)
            break;
        out.append(text, pos, at - pos);
        out += with;
        pos = at + what.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// "a|b" comes out as a and b on two lines. A pipe inside an item becomes a line break too, since
// nothing marks it as different.
std::string PipesToLines(const std::string& text) {
    return ReplaceAll(text, "|", "\r\n");
}
// Only the pair CR LF is replaced; a lone line feed stays. Text that already uses pipes passes
// unchanged, so friends taken straight from XML can go to AddRecord and UpdateRecord.
std::string LinesToPipes(const std::string& text) {
    return ReplaceAll(text, "\r\n", "|");
}

// Gives the id as a quoted SQL literal. The statements here are built as text, so an id must pass
// through QuoteSQL before it is joined into one.
std::string UserIdSQL(const std::string& userId) {
    return "'" + QuoteSQL(userId) + "'";
}

// A legacy picture is named after the user id; an id that would leave the profile folder names none.
bool IsPlainFileName(const std::string& name) {
    // The caller puts the name between the folder and ".bmp". Two dots are refused wherever they
    // stand, so "a..b" fails as well, and a zero byte is refused because it would end the path
    // early once it is handed on as a C string.
    return !name.empty() && name != "." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string LocalUserId() {
    return GetLocalUserId().UserId;
}

} // namespace

// The same limits apply to pictures from peers, pictures read back from the store and legacy
// files, so a change here touches all three. MaxFileBytes comes to 16,777,216.
TPictureLimits ProfilePictureLimits() {
    TPictureLimits limits;
    limits.MaxFileBytes = 16ull * 1024 * 1024;
    limits.MaxPixels = 4'000'000;
    limits.MaxSourcePixels = 16'000'000;
    return limits;
}

TBitmap FitPicture(int width, int height, const TBitmap& picture) {
    TThumbs thumbs;
    thumbs.Width = width;
    thumbs.Height = height;
    thumbs.Resample = true;
    TBitmap thumb;
    thumbs.MakeThumb(picture, thumb);
    TBitmap result(width, height); // black
    // Centres the thumb. A 100 by 61 thumb in a 100 by 100 result is drawn at 0, 19: integer
    // division drops the half, leaving 19 black rows above and 20 below.
    result.Draw((width - thumb.Width()) / 2, (height - thumb.Height()) / 2, thumb);
    return result;
}

TBitmap MakeGrey(const TBitmap& picture) {
    TThumbs thumbs;
    TBitmap grey;
    thumbs.convertToGray(picture, grey);
    TBitmap light;
    // Lighten writes to a bitmap of its own, so the plain grey is still intact to return when it
    // reports false.
    if (!thumbs.Lighten(grey, light, TProfileTable::kGreyLighten))
        return grey;
    return light;
}

// Fills data from the profile element and returns false, with data untouched, when there is none.
// The image stays encoded and the friends keep their pipes. The userid attribute is not read: the
// caller decides whose profile this is.
bool ParseProfileString(const std::string& xml, TProfileData& data) {
    IXmlRecordPtr doc = TXmlDatabase::Create(xml);
    IXmlRecordPtr profile = doc->Find("profile", kXmlFindNull);
    if (profile->IsNull())
        return false;
    data.ImageText = profile->GetString("@image");
    data.FullName = XmlUnescapeWithPipe(profile->GetString("@fullname"));
    data.City = XmlUnescapeWithPipe(profile->GetString("@city"));
    data.Country = XmlUnescapeWithPipe(profile->GetString("@country"));
    data.About = XmlUnescapeWithPipe(profile->GetString("@about"));
    data.NickName = XmlUnescapeWithPipe(profile->GetString("@nickname"));
    data.Friends = profile->GetString("@friends");
    data.Guid = profile->GetString("@guid");
    // Only the exact text "TRUE" counts; a missing attribute or "true" gives false.
    data.Changed = profile->GetString("@changed") == "TRUE";
    return true;
}

TBitmap DecodeProfileImage(const std::string& imageText) {
    const std::string bytes = DecodeData(imageText);
    const TPictureLimits limits = ProfilePictureLimits();
    // The size is checked on the decoded bytes before the bitmap is parsed. Exactly MaxFileBytes
    // still passes; one byte more throws EInvalidGraphic, which SetProfileString catches to go on
    // without the picture.
    if (bytes.size() > limits.MaxFileBytes)
        throw EInvalidGraphic("Picture too large");
    TBitmap picture;
    picture.LoadFromBmp(bytes, limits);
    return picture;
}

// --- TProfileTable ---

TProfileTable::TProfileTable() {
    db_ = std::make_unique<TSQLiteDatabase>(PathInfo().GetProfileDBPath());
    // Made before the legacy import, which may already store the local user's picture under it.
    instanceGuid_ = platform::NewGuidText();
    // A table made just now needs no migration, and the legacy import is not tried on this
    // opening. A later opening finds the table and tries the import if the local user still has no
    // row.
    if (!db_->TableExists(kTableName)) {
        CreateTable();
        return;
    }
    MigrateTextColumns();
    if (LocalProfileMissing())
        ImportLegacyProfile();
}

namespace {

// Whether about or friends is declared with another type than text (earlier releases: "memo").
bool HasOldTextColumns(TSQLiteDatabase& db) {
    auto columns = db.GetTable(std::string("pragma table_info(") + TProfileTable::kTableName + ")");
    for (; !columns->Eof(); columns->Next()) {
        const std::string name = AsciiLower(columns->FieldByName("name"));
        if ((name == "about" || name == "friends") && AsciiLower(columns->FieldByName("type")) != "text")
            return true;
    }
    return false;
}

} // namespace

void TProfileTable::MigrateTextColumns() {
    // This first look takes no write transaction, so the usual opening of an already converted
    // store does not have to wait for other writers.
    if (!HasOldTextColumns(*db_))
        return;
    // One write transaction: another process opening the store meanwhile waits and then finds the
    // new table; a failure leaves the old one as it was.
    TSQLiteTransaction transaction(*db_);
    // Asked again under the write transaction, because another process may have converted the
    // table between the first look and this point.
    if (!HasOldTextColumns(*db_))
        return;
    db_->ExecSQL("alter table qvprofile rename to qvprofile_memo");
    // The indexes follow the renamed table and keep their names, and an index name can exist only
    // once in a database. They go now so that the new table can have its own.
    db_->ExecSQL("drop index if exists key_userid");
    db_->ExecSQL("drop index if exists key_changed");
    db_->ExecSQL(kCreateSQL);
    // Columns are named on both sides, so the copy does not depend on their order in the old
    // table. A column added to the table later needs no place here unless old stores have it.
    db_->ExecSQL(
        "insert into qvprofile (userid,nickname,fullname,city,country,about,friends,guid,changed,image,"
        "imagesmall,imagegrey,imagesmallgrey) select userid,nickname,fullname,city,country,about,friends,"
        "guid,changed,image,imagesmall,imagegrey,imagesmallgrey from qvprofile_memo");
    // Dropped only after the copy. Up to Commit the whole change can still be rolled back, this
    // drop included.
    db_->ExecSQL("drop table qvprofile_memo");
    db_->ExecSQL(kCreateUserIdIndex);
    db_->ExecSQL(kCreateChangedIndex);
    transaction.Commit();
    WriteLog("TProfileTable: the profile texts were given text columns");
}

TProfileTable::~TProfileTable() = default;

void TProfileTable::CreateTable() {
    // The check and the three statements are one write transaction: another process (the shell
    // extension, a second thread) opening the store at the same moment waits, then finds the table.
    TSQLiteTransaction transaction(*db_);
    if (!db_->TableExists(kTableName)) {
        db_->ExecSQL(kCreateSQL);
        db_->ExecSQL(kCreateUserIdIndex);
        db_->ExecSQL(kCreateChangedIndex);
    }
    // The indexes must be committed together with the table: the constructor looks only for the
    // table, so one stored without its indexes would not get them at a later opening.
    transaction.Commit();
}

bool TProfileTable::LocalProfileMissing() {
    // While this finds no row, the constructor tries the legacy import at each opening, so adding
    // the local user's row is what ends those attempts.
    auto t = db_->GetTable("select userid from qvprofile where userid = " + UserIdSQL(LocalUserId()));
    return t->Count() == 0;
}

// Inserts the text columns only; pictures follow through SetImage. The guid is stored as given,
// even for the local user, unlike in UpdateRecord. Nothing here looks for an existing row, so
// callers do that first, as ImportLegacyProfile does with GetRecord.
void TProfileTable::AddRecord(const std::string& userId, const std::string& fullName, const std::string& city,
                              const std::string& country, const std::string& about,
                              const std::string& friends, const std::string& nickName,
                              const std::string& guid, bool changed) {
    if (userId.empty()) {
        WriteLog("ERROR in TProfileTable.AddRecord - trying to add a blank user!");
        return;
    }
    db_->ExecSQL("insert into qvprofile (userid,nickname,fullname,city,country,about,friends,guid,changed) "
                 "values (" +
                 UserIdSQL(userId) + "," + SQLString(nickName) + "," + SQLString(fullName) + "," +
                 SQLString(city) + "," + SQLString(country) + "," + SQLString(TrimText(about)) + "," +
                 SQLString(LinesToPipes(friends)) + "," + SQLString(guid) + "," + SQLBool(changed) + ")");
}

// Rewrites all text columns at once, so a caller must pass the values it wants to keep: an empty
// string replaces what was stored. With no row for the user the statement changes nothing and
// reports nothing.
void TProfileTable::UpdateRecord(const std::string& userId, const std::string& fullName,
                                 const std::string& city, const std::string& country,
                                 const std::string& about, const std::string& friends,
                                 const std::string& nickName, const std::string& guid, bool changed) {
    // For the local user the guid passed in is ignored and this instance's own is stored. The test
    // for an empty id keeps a blank user from counting as local when the local id is blank too.
    const std::string& storedGuid = (!userId.empty() && userId == LocalUserId()) ? instanceGuid_ : guid;
    db_->ExecSQL("update qvprofile set nickname = " + SQLString(nickName) +
                 ",fullname = " + SQLString(fullName) + ",city = " + SQLString(city) +
                 ",country = " + SQLString(country) + ",about = " + SQLString(TrimText(about)) +
                 ",friends = " + SQLString(LinesToPipes(friends)) + ",guid = " + SQLString(storedGuid) +
                 ",changed = " + SQLBool(changed) + " where userid = " + UserIdSQL(userId));
}

void TProfileTable::SetImage(const std::string& userId, const TBitmap& picture) {
    // Both sizes are made from the source picture, not the small one from the large, and each grey
    // from its own colour version. All this is done before the transaction, so the store is not
    // locked while pictures are scaled.
    const TBitmap large = FitPicture(kLargeSize, kLargeSize, picture);
    const TBitmap largeGrey = MakeGrey(large);
    const TBitmap small = FitPicture(kSmallSize, kSmallSize, picture);
    const TBitmap smallGrey = MakeGrey(small);
    {
        // All four or none: a failure part-way rolls back, so the colour and grey pairs never mix
        // pictures of two versions.
        TSQLiteTransaction transaction(*db_);
        const std::string where = " where userid = " + UserIdSQL(userId);
        db_->UpdateBlob("update qvprofile set image = ?" + where, large.SaveToBmp());
        db_->UpdateBlob("update qvprofile set imagegrey = ?" + where, largeGrey.SaveToBmp());
        db_->UpdateBlob("update qvprofile set imagesmall = ?" + where, small.SaveToBmp());
        db_->UpdateBlob("update qvprofile set imagesmallgrey = ?" + where, smallGrey.SaveToBmp());
        transaction.Commit();
    }
    // For other users the pictures are all there is to store. A new picture of the local user must
    // also set the changed flag and the guid, which is done below.
    if (userId.empty() || userId != LocalUserId())
        return;
    std::string fullName, city, country, about, nickName, guid, friends;
    // UpdateRecord replaces all text columns, so the current ones are read first and written back
    // with the new guid and flag. No row means that the picture updates above matched nothing
    // either.
    if (!GetRecord(userId, fullName, city, country, about, nickName, guid))
        return;
    GetFriends(userId, friends);
    UpdateRecord(userId, fullName, city, country, about, friends, nickName, instanceGuid_, true);
}

// Returns false and leaves the output strings alone when the user has no row. The friends are not
// among the outputs; GetFriends reads them.
bool TProfileTable::GetRecord(const std::string& userId, std::string& fullName, std::string& city,
                              std::string& country, std::string& about, std::string& nickName,
                              std::string& guid) {
    auto t = db_->GetTable("select nickname,fullname,city,country,about,guid from qvprofile where userid = " +
                           UserIdSQL(userId));
    if (t->Count() == 0)
        return false;
    // Field numbers follow the order of the select list, not that of the parameters; change both
    // together.
    nickName = t->FieldAsString(0);
    fullName = t->FieldAsString(1);
    city = t->FieldAsString(2);
    country = t->FieldAsString(3);
    about = PipesToLines(t->FieldAsString(4));
    guid = t->FieldAsString(5);
    return true;
}

bool TProfileTable::GetFriends(const std::string& userId, std::string& friends) {
    auto t = db_->GetTable("select friends from qvprofile where userid = " + UserIdSQL(userId));
    if (t->Count() == 0)
        return false;
    friends = PipesToLines(t->FieldAsString(0));
    return true;
}

// Either bitmap pointer may be null when the caller does not want that version. The small flag
// chooses the column pair.
bool TProfileTable::GetImages(const std::string& userId, TBitmap* image, TBitmap* greyImage, bool small) {
    auto t =
        db_->GetTable(std::string(small ? "select imagesmall,imagesmallgrey" : "select image,imagegrey") +
                      " from qvprofile where userid = " + UserIdSQL(userId));
    if (t->Count() == 0)
        return false;
    const std::string* colour = t->FieldAsBlob(0);
    const std::string* grey = t->FieldAsBlob(1);
    // Both versions must be stored, even when the caller asked for only one.
    if (colour == nullptr || grey == nullptr)
        return false;
    try {
        // The colour picture is loaded first, so when the grey one turns out to be damaged, image
        // may already be filled although the result is false. Use the bitmaps only after true.
        if (image != nullptr)
            image->LoadFromBmp(*colour, ProfilePictureLimits());
        if (greyImage != nullptr)
            greyImage->LoadFromBmp(*grey, ProfilePictureLimits());
    } catch (const EInvalidGraphic& e) {
        // A damaged stored picture shows as no picture rather than failing the window that asked.
        LogException("TProfileTable.GetImages", e);
        return false;
    }
    return true;
}

bool TProfileTable::GetChanged(const std::string& userId, bool& changed) {
    auto t = db_->GetTable("select changed from qvprofile where userid = " + UserIdSQL(userId));
    if (t->Count() == 0)
        return false;
    changed = t->FieldAsBoolean(0);
    return true;
}

// <profiles><profile image fullname userid city country about friends nickname guid changed/></profiles>
// The attribute values carry the escapes of the exchange format (XmlEscape, XmlEscapeWithPipe) on top
// of the document's own: peers undo both.
std::string TProfileTable::GetProfileString(const std::string& userId) {
    IXmlRecordPtr doc = TXmlDatabase::Create("<profiles/>");
    IXmlRecordPtr profile = doc->AddChild("profile");
    profile->SetKeepEmpty(true);
    TBitmap image;
    // Only the large colour picture is sent; the receiver's SetImage makes the small and grey
    // versions from it. Without a usable picture the attribute is left out.
    if (GetImages(userId, &image, nullptr, false))
        profile->SetEncoded("@image", image.SaveToBmp());
    std::string fullName, city, country, about, nickName, guid;
    // A user without a row gives a profile element with none of the text attributes, not even the
    // userid.
    if (GetRecord(userId, fullName, city, country, about, nickName, guid)) {
        profile->SetString("@fullname", XmlEscape(fullName));
        profile->SetString("@userid", XmlEscapeWithPipe(userId));
        profile->SetString("@city", XmlEscapeWithPipe(city));
        profile->SetString("@country", XmlEscapeWithPipe(country));
        profile->SetString("@about", TrimText(about));
        std::string friends;
        // GetFriends returned the list with line breaks, so it is turned back into the pipes that
        // ParseProfileString passes on. An empty list writes no attribute.
        if (GetFriends(userId, friends) && !friends.empty())
            profile->SetString("@friends", LinesToPipes(friends));
        profile->SetString("@nickname", XmlEscapeWithPipe(nickName));
        profile->SetString("@guid", guid);
        std::string changedText = "FALSE";
        bool changed = false;
        if (GetChanged(userId, changed) && changed)
            changedText = "TRUE";
        profile->SetString("@changed", changedText);
    }
    return doc->GetXml();
}

// Stores a received profile in the row of userId, which must exist already: both SetImage and
// UpdateRecord only update. XML without a profile element changes nothing.
void TProfileTable::SetProfileString(const std::string& userId, const std::string& xml) {
    try {
        TProfileData data;
        if (!ParseProfileString(xml, data))
            return;
        if (!data.ImageText.empty()) {
            TBitmap picture;
            try {
                picture = DecodeProfileImage(data.ImageText);
            } catch (const Exception& e) {
                // A friend's bad picture costs the picture, not the rest of the profile.
                LogException("TProfileTable.SetProfileString (picture of " + userId + ")", e);
            }
            // The picture stays empty when decoding failed, and the pictures already stored are
            // then kept.
            if (!picture.Empty())
                SetImage(userId, picture);
        }
        // An empty nickname leaves the screen name in the users table as it was, while
        // UpdateRecord below still stores the empty one in the profile.
        if (!data.NickName.empty()) {
            auto users = OpenTable<TUsersTable>();
            users->SetScreenName(userId, data.NickName);
        }
        // Must come after SetImage, which for the local user writes the old texts back with the
        // changed flag set; this call then puts the received texts and flag in their place.
        UpdateRecord(userId, data.FullName, data.City, data.Country, data.About, data.Friends, data.NickName,
                     data.Guid, data.Changed);
    } catch (const std::exception&) {
        LogException("TProfileTable.SetProfileString", xml);
        throw;
    }
}

void TProfileTable::ImportLegacyProfile() {
    const std::string folder = PathInfo().GetProfilePath();
    const std::string fileName = folder + "/" + kLegacyProfileFile;
    std::error_code ec;
    // With an error code exists does not throw, and a path that cannot be checked counts as
    // absent.
    if (!std::filesystem::exists(fileName, ec))
        return;
    // A legacy file that cannot be read leaves the store as it is: it must not stop every later use
    // of the store (this runs at each opening until the local user has a row).
    try {
        std::string text;
        if (!platform::ReadWholeFile(fileName, text))
            throw Exception("Cannot read " + fileName);
        IXmlRecordPtr doc = TXmlDatabase::Create(text);
        const std::string localId = LocalUserId();
        for (IXmlRecordsetPtr rs = doc->GetRecordset("profile"); !rs->Eof(); rs->Next()) {
            const std::string userId = XmlUnescapeWithPipe(rs->GetString("@userid"));
            const std::string fullName = XmlUnescapeWithPipe(rs->GetString("@fullname"));
            const std::string city = XmlUnescapeWithPipe(rs->GetString("@city"));
            const std::string country = XmlUnescapeWithPipe(rs->GetString("@country"));
            const std::string about = XmlUnescapeWithPipe(rs->GetString("@about"));
            const std::string nickName = XmlUnescapeWithPipe(rs->GetString("@nickname"));
            const std::string friends = rs->GetString("@friends");
            const std::string guid = rs->GetString("@updated");
            const bool changed = rs->GetString("@changed") == "TRUE";
            std::string f, c, co, a, n, g;
            // A row already in the store wins over the legacy texts. The picture below is imported
            // in either case, and only after this step, since SetImage needs the row.
            if (!GetRecord(userId, f, c, co, a, n, g))
                AddRecord(userId, fullName, city, country, about, friends, nickName, guid, changed);

            // The local user's picture has a fixed file name, the others are named after their id.
            // A blank local id matches nobody, so a record without a userid is not taken for the
            // local user.
            const std::string pictureName =
                (!localId.empty() && userId == localId) ? kLegacyLocalPicture : userId;
            if (!IsPlainFileName(pictureName))
                continue;
            const std::string picturePath = folder + "/" + pictureName + ".bmp";
            if (!std::filesystem::exists(picturePath, ec))
                continue;
            try {
                // For the local user this also replaces the guid just imported with instanceGuid_
                // and sets the changed flag. A picture that cannot be used is logged, and the loop
                // goes on with the next profile.
                SetImage(userId, LoadPictureFile(picturePath, ProfilePictureLimits()));
            } catch (const EInvalidGraphic& e) {
                LogException("TProfileTable.ImportLegacyProfile", e);
            }
        }
    } catch (const ESQLiteException&) {
        // A failure of the store itself must reach whoever opened it, so it is passed on here,
        // ahead of the broader handler that only logs.
        throw;
    } catch (const Exception& e) {
        LogException("TProfileTable.ImportLegacyProfile", e);
    }
}
