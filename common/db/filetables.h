#pragma once

#include "common/base/datetime.h"
#include "common/db/qvtable.h"

#include <cstdint>
#include <string>

// A shared file: one row of table file.
class TFile : public TEntity {
  public:
    void Assign(const TEntity& source) override;

    std::string FileName; // without folder
    std::int32_t DirectoryId = 0;
    std::int64_t FileSize = 0;
    std::string FileType;
    TDateTime Created = 0;
    TDateTime Modified = 0;
    TDateTime Accessed = 0;
    bool Protected = false;
    std::int32_t BitRate = 0;
    std::int32_t Height = 0;
    std::int32_t BitDepth = 0;
    std::string Resolution;
    std::int32_t SampleRate = 0;
    std::int32_t Year = 0;
    std::int32_t Width = 0;
    std::string Album;
    std::string SongTitle;
    std::string Artist;
    std::string Author;
    std::int32_t Duration = 0;
    TDateTime Shared = 0;
};

// A shared folder: one row of table directory.
class TDirectory : public TEntity {
  public:
    void Assign(const TEntity& source) override;

    std::string DirectoryName;
    std::string FullPath;      // the natural key
    std::int32_t ParentId = 0; // 1: no parent row
    std::string SharePath;
};

// The text stored in the shared column: local time, always "yyyy-mm-dd hh:mm:ss".
std::string SharedTimeText(TDateTime value);

// Table file of the main database. Files and folders draw their ids from the one counter
// "filedir", so an access grant names either by one number. Every text is quoted by the table.
class TFileTable : public TQVTable {
  public:
    static constexpr const char* kCreateSQL =
        "create table file (file_id integer primary key, file_name varchar(260) not null, directory_id "
        "integer not "
        "null, file_size int64, file_type varchar(40), created date, modified date, accessed date, shared "
        "date "
        "default current_timestamp, song_title varchar(80), artist varchar(80), album varchar(80), year "
        "integer, "
        "duration integer, bitrate integer, samplerate integer, protected boolean, width integer, height "
        "integer, "
        "resolution varchar[20], bitdepth integer, author varchar(80));";
    // A friend's count of one kind of file (all pictures, all music) reads the kind's entries of
    // this index, in file order, instead of every row of the table. Made with the table, and at
    // start-up in a database of an earlier version.
    static constexpr const char* kKindIndex = "file_kind";
    static constexpr const char* kKindIndexSQL = "create index if not exists file_kind on file (file_type)";
    // A friend's listing of a folder reads the folder's entries of this index, not every file.
    static constexpr const char* kFolderIndex = "file_directory";
    static constexpr const char* kFolderIndexSQL =
        "create index if not exists file_directory on file (directory_id, file_name)";
    // A friend's page of a search walks the files newest first; the kind, size and name are in the
    // index, so a file that does not match is passed over without reading its row.
    static constexpr const char* kModifiedIndex = "file_modified_props";
    static constexpr const char* kModifiedIndexSQL =
        "create index if not exists file_modified_props on file (modified, file_type, file_size, file_name)";
    // The copy the upgrade keeps the rows in while the table is made again.
    static constexpr const char* kUpgradeCopy = "file_189284281";

    std::int32_t GetNextId() override;
    void AfterCreate() override;
    std::string GetTableName() const override { return "file"; }
    std::string GetCreateSQL() const override { return kCreateSQL; }
    std::string GetDeleteSQL(const TEntity& entity) const override;
    // A file is identified by its name and folder.
    std::string GetFindSQL(const TEntity& entity) const override;
    std::string GetInsertSQL(const TEntity& entity) const override;
    std::string GetSelectAllSQL() const override { return "select * from file"; }
    std::string GetUpdateSQL(const TEntity& entity) const override;
    // Reads every file column the result has, by name, so joins with other tables read too.
    void ReadRecord(TEntity& entity, const TSQLiteTable& table) const override;
    // The stored definition lacks "file_size int64", a copy of an interrupted upgrade is left, or
    // one of the indexes of a friend's reads (kind, folder, modified) is missing.
    bool NeedsUpgrade() override;
    void Upgrade() override;

    // Marks an already shared file as shared again now.
    void TouchShared(std::int32_t fileId);
};

// Table directory of the main database.
class TDirectoryTable : public TQVTable {
  public:
    static constexpr const char* kCreateSQL =
        "create table directory (directory_id integer primary key, directory_name varchar(260) not null, "
        "full_path "
        "varchar(260) not null, share_path varchar(260) not null, parent_id integer);";

    std::int32_t GetNextId() override;
    std::string GetTableName() const override { return "directory"; }
    std::string GetCreateSQL() const override { return kCreateSQL; }
    std::string GetDeleteSQL(const TEntity& entity) const override;
    // A folder is identified by its full path.
    std::string GetFindSQL(const TEntity& entity) const override;
    std::string GetInsertSQL(const TEntity& entity) const override;
    // A friend's listing of a folder's children, and sharing's look-up of a folder by its path.
    static constexpr const char* kParentIndex = "directory_parent";
    static constexpr const char* kParentIndexSQL =
        "create index if not exists directory_parent on directory (parent_id)";
    static constexpr const char* kPathIndex = "directory_full_path";
    static constexpr const char* kPathIndexSQL =
        "create index if not exists directory_full_path on directory (full_path)";

    std::string GetSelectAllSQL() const override { return "select * from directory"; }
    std::string GetUpdateSQL(const TEntity& entity) const override;
    void ReadRecord(TEntity& entity, const TSQLiteTable& table) const override;
    // Made with the table, and at start-up in a database of an earlier version: its two indexes.
    void AfterCreate() override;
    bool NeedsUpgrade() override;
    void Upgrade() override;
    // A stored folder keeps its id; shared again as a root (parent 1) it also keeps its place in
    // the stored tree, and with another parent its row is rewritten. True when a row was added.
    bool InsertEntity(TEntity& entity) override;

    // The folder's parent id; 0 when the folder has no row.
    std::int32_t GetParentId(std::int32_t folderId);
};

// Start-up: creates (or upgrades) file and directory when installed and raises the main
// database's id counters above the stored ids.
void CreateFileTables();
