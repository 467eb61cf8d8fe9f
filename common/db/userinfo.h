#pragma once

#include "common/db/qvtable.h"

#include <string>

// The local user's id (account name): the name of row 1 of table userinfo in the info database.
struct TLocalUserData {
    std::string UserId;
};

// An empty id when the program is not installed or no id was stored yet.
TLocalUserData GetLocalUserId();
// Stores the id in row 1 (inserted the first time, updated afterwards); nothing when the program
// is not installed.
void SetLocalUserId(const TLocalUserData& data);

class TUserInfo : public TEntity {
  public:
    void Assign(const TEntity& source) override;
    std::string Name;
};

class TUserInfoTable : public TQVInfoTable {
  public:
    static constexpr const char* kCreateSQL =
        "create table userinfo (userinfo_id integer primary key, userinfo_name varchar(80) not null);";

    std::string GetTableName() const override { return "userinfo"; }
    std::string GetCreateSQL() const override { return kCreateSQL; }
    std::string GetDeleteSQL(const TEntity& entity) const override;
    // The natural key is the fixed row 1, whatever the entity.
    std::string GetFindSQL(const TEntity& entity) const override;
    std::string GetInsertSQL(const TEntity& entity) const override;
    std::string GetSelectAllSQL() const override { return "select * from userinfo"; }
    std::string GetUpdateSQL(const TEntity& entity) const override;
    void ReadRecord(TEntity& entity, const TSQLiteTable& table) const override;
};

// Start-up: creates table userinfo when installed and raises its id counter.
void CreateUserInfoTable();
