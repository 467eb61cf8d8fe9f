#pragma once

#include "common/db/qvtable.h"

#include <cstdint>
#include <string>

// Resource texts of the friends list.
inline constexpr const char* kStatusAway = "Away";
inline constexpr const char* kStatusPending = "Pending";
inline constexpr const char* kStatusOffline = "Offline";
// Presence flag: the friend is away.
inline constexpr std::int32_t kUserFlagAway = 0x100;

// A friend (contact) of the local user.
class TUser : public TEntity {
  public:
    void Assign(const TEntity& source) override;
    // The status for display: "Away" while flag 0x100 is set, otherwise the stored status.
    std::string GetStatus() const;
    void SetStatus(const std::string& status) { Status = status; }

    std::string Name; // the friend's user id: the natural key
    bool Pending = false;
    std::string ScreenName;
    std::string Status; // as stored
    std::int32_t Flags = 0;
    bool CanPush = false;
    std::string InvitationGuid;
};

// A group the user sorts friends into.
class TGroup : public TEntity {
  public:
    void Assign(const TEntity& source) override;
    std::string Name;        // the natural key
    std::int32_t Colour = 0; // 0x00BBGGRR
};

// One membership of a friend in a group.
class TGroupUser : public TEntity {
  public:
    void Assign(const TEntity& source) override;
    std::int32_t GroupId = 0;
    std::int32_t UserId = 0;
};

// Table users of the main database. Every text goes into SQL quoted by the table itself.
class TUsersTable : public TQVTable {
  public:
    static constexpr const char* kCreateSQL =
        "create table users (users_id integer primary key, users_name varchar(80) not null, screen_name "
        "varchar(80), status varchar(80) not null, pending boolean, flags integer default 0, canpush "
        "boolean, "
        "invitation_guid varchar(40));";
    static constexpr const char* kNameIndexSQL =
        "create index if not exists users_name on users (users_name)";

    std::string GetTableName() const override { return "users"; }
    std::string GetCreateSQL() const override { return kCreateSQL; }
    std::string GetDeleteSQL(const TEntity& entity) const override;
    std::string GetFindSQL(const TEntity& entity) const override;
    // Stores the displayed status (an away friend is stored "Away").
    std::string GetInsertSQL(const TEntity& entity) const override;
    std::string GetSelectAllSQL() const override { return "select * from users"; }
    // Stores the stored status.
    std::string GetUpdateSQL(const TEntity& entity) const override;
    void ReadRecord(TEntity& entity, const TSQLiteTable& table) const override;
    // The friends table is filled in bulk when the friends list arrives: the natural-key look-up
    // goes through the index on users_name and both steps run kept statements.
    void AfterCreate() override;
    bool FindEntity(TEntity& entity) override;
    void InsertRow(const TEntity& entity) override;

    // The id of the one friend of that name; -1 when there is none or more than one.
    std::int32_t GetUserId(const std::string& name);
    // Every accepted friend gets the status and loses its flags; pending friends keep theirs.
    void SetAllStatus(const std::string& status);
    void SetScreenName(const std::string& userName, const std::string& screenName);
};

class TGroupsTable : public TQVTable {
  public:
    static constexpr const char* kCreateSQL =
        "create table groups (groups_id integer primary key, group_name varchar(80) not null, colour integer "
        "default 0);";

    std::string GetTableName() const override { return "groups"; }
    std::string GetCreateSQL() const override { return kCreateSQL; }
    std::string GetDeleteSQL(const TEntity& entity) const override;
    std::string GetFindSQL(const TEntity& entity) const override;
    std::string GetInsertSQL(const TEntity& entity) const override;
    std::string GetSelectAllSQL() const override { return "select * from groups"; }
    std::string GetUpdateSQL(const TEntity& entity) const override;
    void ReadRecord(TEntity& entity, const TSQLiteTable& table) const override;

    // The id of the one group of that name; -1 when there is none or more than one.
    std::int32_t GetGroupId(const std::string& name);
};

class TGroupUserTable : public TQVTable {
  public:
    static constexpr const char* kCreateSQL = "create table groupuser (groupuser_id integer primary key, "
                                              "groups_id integer not null, users_id integer not "
                                              "null);";

    std::string GetTableName() const override { return "groupuser"; }
    std::string GetCreateSQL() const override { return kCreateSQL; }
    std::string GetDeleteSQL(const TEntity& entity) const override;
    std::string GetFindSQL(const TEntity& entity) const override;
    std::string GetInsertSQL(const TEntity& entity) const override;
    std::string GetSelectAllSQL() const override { return "select * from groupuser"; }
    std::string GetUpdateSQL(const TEntity& entity) const override;
    void ReadRecord(TEntity& entity, const TSQLiteTable& table) const override;
};

// Start-up: creates users, groups and groupuser when installed and raises the main database's
// id counters above the stored ids.
void CreateUserTables();
