#pragma once

#include "sharing/props/bitmap.h"

#include <memory>
#include <string>

class TSQLiteDatabase;

// One profile as the exchange document "<profiles><profile .../></profiles>" carries it, after the
// attribute escapes were undone.
struct TProfileData {
    std::string FullName;
    std::string City;
    std::string Country;
    std::string About;
    std::string NickName;
    std::string Friends; // as sent: names joined by "|"
    std::string Guid;
    bool Changed = false;
    std::string ImageText; // the "image" attribute as sent (binary text form), "" when none
};

// Reads the profile element of an exchange document; false when it has none. Stores nothing.
// Raises EXML for a text that is not well formed. The document is untrusted input.
bool ParseProfileString(const std::string& xml, TProfileData& data);
// The picture of an "image" value: the binary text form of Windows bitmap file bytes. Raises
// EConvertError or EInvalidGraphic for a malformed value; pictures beyond kProfilePictureLimits are
// refused.
TBitmap DecodeProfileImage(const std::string& imageText);

// Bounds of a profile picture read from a friend or from a legacy file: stored pictures are 63 x 63,
// so anything near these sizes is no profile picture.
TPictureLimits ProfilePictureLimits();

// The picture scaled to fit width x height keeping its aspect ratio (never enlarged), centred on a
// black width x height field.
TBitmap FitPicture(int width, int height, const TBitmap& picture);
// The grey rendition of a picture shown for offline friends: the channel average, lightened 30%.
TBitmap MakeGrey(const TBitmap& picture);

// The profiles of the local user and of every friend, in their own database QVProfile.db: names,
// place, the free "about" text, the published friend list, a version GUID, a changed flag and the
// picture in four renditions. Each use makes its own object (and connection) and frees it after;
// the desktop program's threads and the shell extension share the file through SQLite's locking.
//
// User ids and texts go into SQL with their single quotes doubled: user ids arrive from the
// discovery service and from friends.
class TProfileTable {
  public:
    static constexpr const char* kTableName = "qvprofile";
    static constexpr const char* kCreateSQL =
        "create table qvprofile (userid varchar(80), nickname varchar(80), fullname varchar(260), city "
        "varchar(260), country varchar(260), about text, friends text, guid varchar(40), changed boolean, "
        "image blob, imagesmall blob, imagegrey blob, imagesmallgrey blob);";
    // Stores made by earlier releases declared about and friends "memo", which SQLite gives numeric
    // affinity: "007" came back as "7" and "1e5" as "100000". Such a table is rebuilt in place with
    // text columns, every row and picture kept (values already turned into numbers stay as they
    // were stored, as text).
    static constexpr const char* kOldTextType = "memo";
    static constexpr const char* kCreateUserIdIndex = "create index key_userid on qvprofile (userid);";
    static constexpr const char* kCreateChangedIndex = "create index key_changed on qvprofile (changed);";
    // The legacy profile file in the profile folder, and the legacy picture name of the local user.
    static constexpr const char* kLegacyProfileFile = "profile.xml";
    static constexpr const char* kLegacyLocalPicture = "hb";
    static constexpr int kLargeSize = 63;
    static constexpr int kSmallSize = 28;
    static constexpr int kGreyLighten = 30;

    // Opens QVProfile.db; creates the table and its indexes when missing, otherwise gives an older
    // table its text columns and imports the legacy profiles while the local user has no row.
    TProfileTable();
    ~TProfileTable();
    TProfileTable(const TProfileTable&) = delete;
    TProfileTable& operator=(const TProfileTable&) = delete;

    // Inserts a row; About is trimmed and each CR LF of Friends becomes "|". An empty user id is
    // logged and inserts nothing.
    void AddRecord(const std::string& userId, const std::string& fullName, const std::string& city,
                   const std::string& country, const std::string& about, const std::string& friends,
                   const std::string& nickName, const std::string& guid, bool changed);
    // Rewrites the row (texts as AddRecord); the local user's row takes InstanceGuid in place of
    // guid. A user without a row gets none.
    void UpdateRecord(const std::string& userId, const std::string& fullName, const std::string& city,
                      const std::string& country, const std::string& about, const std::string& friends,
                      const std::string& nickName, const std::string& guid, bool changed);
    // Stores the four renditions of the picture in one transaction; for the local user's row the
    // profile is then marked changed with InstanceGuid, so the next presence poll announces it.
    void SetImage(const std::string& userId, const TBitmap& picture);

    // False without a row (outputs untouched). About comes back with each "|" as CR LF.
    bool GetRecord(const std::string& userId, std::string& fullName, std::string& city, std::string& country,
                   std::string& about, std::string& nickName, std::string& guid);
    // The friend list with each "|" as CR LF.
    bool GetFriends(const std::string& userId, std::string& friends);
    // The large (or, with small, the small) colour and grey pictures; false unless both are stored.
    // A null pointer skips that picture.
    bool GetImages(const std::string& userId, TBitmap* image, TBitmap* greyImage, bool small);
    bool GetChanged(const std::string& userId, bool& changed);

    // The exchange document of one profile (see the .cpp for its attributes).
    std::string GetProfileString(const std::string& userId);
    // Stores a friend's exchange document under userId (the document's own userid is not used).
    // The picture is stored when it decodes (a bad one is logged and skipped); a non-empty nickname
    // also becomes the friend's screen name. Any other failure is logged and raised again.
    void SetProfileString(const std::string& userId, const std::string& xml);

    const std::string& InstanceGuid() const { return instanceGuid_; }
    bool LocalProfileMissing();
    // Imports profile.xml and the pictures beside it from the profile folder of an older release.
    void ImportLegacyProfile();

    TSQLiteDatabase& Database() { return *db_; }

  private:
    void CreateTable();
    // Rebuilds a table whose about or friends column is not of text type; nothing otherwise.
    void MigrateTextColumns();
    std::unique_ptr<TSQLiteDatabase> db_;
    std::string instanceGuid_;
};
