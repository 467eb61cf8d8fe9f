#pragma once

#include "common/db/qvtable.h"

#include <cstdint>
#include <string>

class TSQLiteTable;

// One access grant: one friend or one group may see one shared file or folder.
class TSecurity : public TEntity {
  public:
    void Assign(const TEntity& source) override;

    bool IsGroup = false; // EntityId is a groups_id (true) or a users_id (false)
    std::int32_t EntityId = 0;
    std::int32_t FileDirId = 0; // a file_id or a directory_id: both come from the one "filedir" counter
    std::uint8_t EntryType = 0; // every grant written by the system has 0
};

// A file offered in chats for their length: how many conversations offer it now.
class TTempShare : public TEntity {
  public:
    void Assign(const TEntity& source) override;

    std::int32_t FileId = 0;
    std::int32_t Count = 0;
    bool IsTemp = false; // the file row was made for the offer and goes with it
};

// One conversation offering one temporary share.
class TTempShareEntity : public TEntity {
  public:
    void Assign(const TEntity& source) override;

    std::string ConversationGuid;
    std::int32_t TempShareId = 0;
};

// Table security of the main database. Booleans go in as 1 or 0; the natural key is
// (filedir_id, entity_id, isgroup). No unique index: InsertEntity looks the triple up first.
class TSecurityTable : public TQVTable {
  public:
    static constexpr const char* kCreateSQL =
        "create table security (security_id integer primary key, filedir_id integer not null, entity_id "
        "integer not null, isgroup boolean default false, entry_type integer);";
    // A friend's search asks, for every candidate file, whether one of its grants names the friend
    // or a group of the friend's; this index answers that from its own pages, without reading a
    // row. Its first column also serves every look-up by file or folder. Made with the table, and
    // at start-up in a database of an earlier version, which had the narrow index below instead.
    static constexpr const char* kGrantIndex = "security_grant";
    static constexpr const char* kGrantIndexSQL =
        "create index if not exists security_grant on security (filedir_id, entry_type, isgroup, entity_id)";
    static constexpr const char* kNarrowIndex = "security_filedir";

    void AfterCreate() override;
    std::string GetTableName() const override { return "security"; }
    std::string GetCreateSQL() const override { return kCreateSQL; }
    std::string GetDeleteSQL(const TEntity& entity) const override;
    std::string GetFindSQL(const TEntity& entity) const override;
    std::string GetInsertSQL(const TEntity& entity) const override;
    std::string GetSelectAllSQL() const override { return "select * from security"; }
    std::string GetUpdateSQL(const TEntity& entity) const override;
    void ReadRecord(TEntity& entity, const TSQLiteTable& table) const override;
    // The grant index is missing, or the narrow one it replaces is still there.
    bool NeedsUpgrade() override;
    void Upgrade() override;
};

// Table tempshare: at most one row per file_id.
class TTempShareTable : public TQVTable {
  public:
    static constexpr const char* kCreateSQL =
        "create table tempshare (tempshare_id integer primary key, count integer, file_id integer, is_temp "
        "boolean);";

    std::string GetTableName() const override { return "tempshare"; }
    std::string GetCreateSQL() const override { return kCreateSQL; }
    std::string GetDeleteSQL(const TEntity& entity) const override;
    std::string GetFindSQL(const TEntity& entity) const override;
    std::string GetInsertSQL(const TEntity& entity) const override;
    std::string GetSelectAllSQL() const override { return "select * from tempshare"; }
    std::string GetUpdateSQL(const TEntity& entity) const override;
    void ReadRecord(TEntity& entity, const TSQLiteTable& table) const override;

    // Loads the share by its Id, or by its FileId when the Id is 0; the Id is filled either way.
    // False (and the share untouched) when there is no such row.
    bool LoadShare(TTempShare& share);
};

// Table tempshareentity: a row is deleted by its natural key (conversation, temporary share), so a
// caller need not know its id.
class TTempShareEntityTable : public TQVTable {
  public:
    static constexpr const char* kCreateSQL =
        "create table tempshareentity (tempshareentity_id integer primary key, conversation_guid string, "
        "tempshare_id integer);";

    std::string GetTableName() const override { return "tempshareentity"; }
    std::string GetCreateSQL() const override { return kCreateSQL; }
    std::string GetDeleteSQL(const TEntity& entity) const override;
    std::string GetFindSQL(const TEntity& entity) const override;
    std::string GetInsertSQL(const TEntity& entity) const override;
    std::string GetSelectAllSQL() const override { return "select * from tempshareentity"; }
    std::string GetUpdateSQL(const TEntity& entity) const override;
    void ReadRecord(TEntity& entity, const TSQLiteTable& table) const override;
};

// Start-up: creates security, tempshare and tempshareentity when installed and raises the main
// database's id counters above the stored ids.
void CreateSecurityTables();
