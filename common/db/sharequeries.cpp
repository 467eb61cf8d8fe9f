/*
 * Lists files and folders filtered by access grants and turns single rows into records. The
 * listing functions append conditions to a fixed column list, and Run opens a table object,
 * executes the text and hands the rows back. The column readers then pick values out of the
 * current row by name and convert them according to the column's type. The two record builders use
 * a query's first row and add what the disk says about the file or folder. Errors are logged under
 * the routine's name and raised again, so a caller sees the exception too.
 */
#include "common/db/sharequeries.h"

#include "common/base/debuglog.h"
#include "common/db/filetables.h"
#include "common/db/qvtable.h"
#include "common/db/sqlitedatabase.h"
#include "platform/fileattributes.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// The start of every file listing.
constexpr const char* kFileColumns =
    "select file.file_name, directory.directory_name, directory.full_path, file.file_id, "
    "file.file_size,file.file_type, file.created, file.modified, file.accessed, file.song_title, "
    "file.artist, file.album, file.year, file.duration, file.bitrate, file.samplerate, file.protected, "
    "file.width, file.height, file.resolution, file.bitdepth, file.author from file,directory where ";

// The start of every folder listing; the parent id and a blank follow.
constexpr const char* kFolderColumns =
    "select directory.directory_id, directory.directory_name,directory.full_path from directory where "
    "directory.parent_id = ";

// The grants of a user's groups, found by the user's name.
std::string GroupsOfUser(const std::string& userName) {
    // Gives a bracketed subselect of group ids, ready to stand after "in". SQLString supplies the
    // quotes around the name, so the text around it must have none.
    return "(select groupuser.groups_id from groupuser,users where users.users_name = " +
           SQLString(userName) + " and groupuser.users_id = users.users_id)";
}

// The ids granted to the user directly or through any of the user's groups.
std::string GrantedToUserOrGroups(const std::string& userName) {
    // Two ways to match: a grant to the user's own id, or a grant to a group from GroupsOfUser.
    // The isgroup test belongs to both, because entity_id holds a user id or a group id and the
    // same number can occur as either. The group branch sets no condition on users, so an id can
    // come back several times, which makes no difference inside "in".
    return "( select security.filedir_id from security,users where ((users.users_name = " +
           SQLString(userName) +
           " and security.isgroup = 0 and security.entity_id = users.users_id) or (security.isgroup <> 0 and "
           "security.entity_id in " +
           GroupsOfUser(userName) + " )))";
}

// The ids granted to any group the user is in.
std::string GrantedToGroupsOfUser(const std::string& userName) {
    // The group half of GrantedToUserOrGroups alone: a file granted to the user directly but to
    // none of the user's groups is left out.
    return "(select security.filedir_id from security,users where ((security.isgroup <> 0 and "
           "security.entity_id in " +
           GroupsOfUser(userName) + " )))";
}

// The ids granted to the named group.
std::string GrantedToNamedGroup(const std::string& groupName) {
    // Here the name is matched against groups.group_name, not against a user. If several groups
    // bear the name, the grants of all of them count.
    return "(select security.filedir_id from security,users where ((security.isgroup <> 0 and "
           "security.entity_id in (select groups.groups_id from groups where groups.group_name = " +
           SQLString(groupName) + ") )))";
}

void LogError(const char* routine, const std::exception& e) {
    LogException(routine, e);
}

// The table object ends with this call, yet the result can be handed on: a TSQLiteTable holds its
// own copy of the rows. The routine name is what appears in the log.
template <class Table> std::unique_ptr<TSQLiteTable> Run(const char* routine, const std::string& query) {
    try {
        auto table = OpenTable<Table>();
        return table->RunQuery(query);
    } catch (const std::exception& e) {
        LogError(routine, e);
        throw;
    }
}

std::string Num(std::int64_t v) {
    return std::to_string(v);
}

// "/music" and "a.mp3" give "/music/a.mp3"; the root "/" gives "/a.mp3" without a second slash. An
// empty folder also gives "/a.mp3", so callers check the folder first.
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace

std::unique_ptr<TSQLiteTable> FetchFiles(std::int32_t folderId, const std::string& userName, bool byGroup) {
    // The condition that ties directory to file is needed because both tables stand in the "from"
    // list; without it each file would be paired with every folder.
    std::string q = std::string(kFileColumns) + "file.directory_id = " + Num(folderId) +
                    " and directory.directory_id = file.directory_id";
    // With an empty name no grant filter is added, and byGroup has no effect.
    if (!userName.empty()) {
        if (byGroup)
            q += " and file.file_id in " + GrantedToGroupsOfUser(userName);
        else
            q += " and file.file_id in " + GrantedToUserOrGroups(userName);
    }
    return Run<TFileTable>("FetchFiles", q);
}

std::unique_ptr<TSQLiteTable> FetchFilesNoAllFriends(std::int32_t folderId, const std::string& name,
                                                     bool byGroup) {
    std::string q = kFileColumns;
    if (name.empty()) {
        q += "file.directory_id = " + Num(folderId) + " and directory.directory_id = file.directory_id";
    } else if (!byGroup) {
        // Direct grants only: isgroup = 0 keeps out a group whose id happens to equal the
        // friend's, and the entry type must be 0.
        q += "file.directory_id = " + Num(folderId) +
             " and directory.directory_id = file.directory_id and file.file_id in ( select "
             "security.filedir_id "
             "from security,users where ((users.users_name = " +
             SQLString(name) +
             " and security.isgroup = 0 and security.entity_id = users.users_id)) and security.entry_type = "
             "0)";
    } else if (folderId < 2) {
        // For folder ids 0, 1 and below there is no folder condition, so the group's files come
        // from everywhere; the join to directory stays, to give each file its folder's name and
        // path.
        q += "directory.directory_id = file.directory_id  and file.file_id in " + GrantedToNamedGroup(name);
    } else {
        q += "directory.directory_id = file.directory_id and file.directory_id = " + Num(folderId) +
             " and file.file_id in " + GrantedToNamedGroup(name);
    }
    return Run<TFileTable>("FetchFilesNoAllFriends", q);
}

std::unique_ptr<TSQLiteTable> FetchFolders(std::int32_t parentId, const std::string& userName, bool byGroup) {
    // The blank after the number keeps it apart from the next word: parent 12 with a filter reads
    // "parent_id = 12 and directory...".
    std::string q = kFolderColumns + Num(parentId) + " ";
    if (!userName.empty()) {
        if (byGroup)
            q += "and directory.directory_id in " + GrantedToGroupsOfUser(userName);
        else
            q += "and directory.directory_id in " + GrantedToUserOrGroups(userName);
    }
    return Run<TDirectoryTable>("FetchFolders", q);
}

std::unique_ptr<TSQLiteTable> FetchFoldersNoAllFriends(std::int32_t parentId, const std::string& name,
                                                       bool byGroup) {
    std::string q = kFolderColumns + Num(parentId) + " ";
    if (!name.empty()) {
        if (byGroup) {
            q += "and directory.directory_id in " + GrantedToNamedGroup(name);
        } else {
            // Folders whose entry type is at least that of the friend's own grant (the inner select
            // yields the first matching row).
            q += "and directory.directory_id in ( select security.filedir_id from security,users where "
                 "((users.users_name = " +
                 SQLString(name) +
                 " and security.isgroup = 0 and security.entity_id = users.users_id)) and "
                 "security.entry_type >= "
                 "(select security.entry_type from security inner join users on "
                 "security.entity_id=users.users_id where users.users_name=" +
                 SQLString(name) + " ))";
        }
    }
    return Run<TDirectoryTable>("FetchFoldersNoAllFriends", q);
}

// Groups the files by type and takes the first row, the type with the highest count: three files
// of one type and one of another give the first. count(file_type) skips NULL, so files without a
// type form a group counted as 0 that sorts behind the others; a folder holding nothing else gives
// an empty text. Between equal counts the query sets no order.
std::string GetFolderType(std::int32_t folderId) {
    auto t =
        Run<TFileTable>("GetFolderType", "select count (file_type) as countft, file_type from file where "
                                         "directory_id = " +
                                             Num(folderId) + " group by file_type order by countft desc");
    if (t->Count() == 0)
        return "general";
    return GetStringColumn(*t, "file_type");
}

// --- column readers ---

std::string GetStringColumn(const TSQLiteTable& table, const std::string& name) {
    // The table must stand on a row, since FieldIsNull raises at the end. An absent column is
    // noticed before that and gives the empty text even there.
    const int i = table.FindField(name);
    if (i < 0 || table.FieldIsNull(i))
        return {};
    switch (table.GetColumnType(i)) {
    case TSQLiteTable::ColumnType::Integer:
    case TSQLiteTable::ColumnType::Int64:
        return std::to_string(table.FieldAsInt64(i));
    case TSQLiteTable::ColumnType::Numeric: {
        char buf[32];
        // Fifteen significant digits drop binary noise: 0.1 prints as "0.1" and 3.0 as "3". The
        // longest result, with sign, point and exponent, fits the 32 bytes.
        std::snprintf(buf, sizeof buf, "%.15g", table.FieldAsDouble(i));
        return buf;
    }
    case TSQLiteTable::ColumnType::Blob:
        // The pointer is not null here: NULL was handled above, and TSQLiteTable stores an empty
        // blob as NULL.
        return *table.FieldAsBlob(i);
    default:
        // Text columns come back unchanged, boolean ones as "1" or "0".
        return table.FieldAsString(i);
    }
}

std::int64_t GetInt64Column(const TSQLiteTable& table, const std::string& name) {
    const int i = table.FindField(name);
    if (i < 0 || table.FieldIsNull(i))
        return 0;
    // The type is checked first because FieldAsInt64 raises for boolean, blob and text values; a
    // blob simply counts as 0. For text, strtoll reads the leading digits: "12 kbps" gives 12 and
    // "abc" gives 0.
    switch (table.GetColumnType(i)) {
    case TSQLiteTable::ColumnType::Integer:
    case TSQLiteTable::ColumnType::Int64:
    case TSQLiteTable::ColumnType::Numeric:
        return table.FieldAsInt64(i);
    case TSQLiteTable::ColumnType::Boolean:
        return table.FieldAsBoolean(i) ? 1 : 0;
    case TSQLiteTable::ColumnType::Blob:
        return 0;
    default:
        // A number kept in a text column.
        return std::strtoll(table.FieldAsString(i).c_str(), nullptr, 10);
    }
}

std::int32_t GetIntegerColumn(const TSQLiteTable& table, const std::string& name) {
    const int i = table.FindField(name);
    if (i < 0)
        return 0;
    // NULL needs no test of its own, as FieldAsInteger gives 0 for it. An Int64 column is cut to
    // its low 32 bits, so 4294967297 gives 1.
    if (table.GetColumnType(i) == TSQLiteTable::ColumnType::Integer ||
        table.GetColumnType(i) == TSQLiteTable::ColumnType::Int64)
        return table.FieldAsInteger(i);
    return static_cast<std::int32_t>(GetInt64Column(table, name));
}

bool GetBooleanColumn(const TSQLiteTable& table, const std::string& name) {
    const int i = table.FindField(name);
    if (i < 0 || table.FieldIsNull(i))
        return false;
    if (table.GetColumnType(i) == TSQLiteTable::ColumnType::Boolean)
        return table.FieldAsBoolean(i);
    // A column not declared boolean counts as true when its number is not 0, so a text column is
    // judged by its leading digits.
    return GetInt64Column(table, name) != 0;
}

TDateTime GetDateTimeColumn(const TSQLiteTable& table, const std::string& name) {
    // Dates are read through their text; an absent or NULL column reaches the parser as an empty
    // text.
    return YMDTextToDateTime(GetStringColumn(table, name));
}

// --- records ---

TDateTime FileTimeToDateTime(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    // localtime_r fills this local structure, whereas localtime would use one shared by all
    // threads. If the time cannot be converted, the result is 0.
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return 0;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 stand for January 2024.
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec);
}

std::unique_ptr<TFileRecord> DoFetchFileInfo(const std::string& query) {
    try {
        auto table = OpenTable<TFileTable>();
        auto t = table->RunQuery(query);
        // No row is an ordinary outcome, reported as a null pointer; an exception means that the
        // query or a conversion failed.
        if (t->Count() == 0)
            return nullptr;
        auto r = std::make_unique<TFileRecord>();
        // The columns are found by name, so their order in the query is free, and one that the
        // query leaves out gives 0, false or an empty text instead of an error.
        r->EntityId = GetIntegerColumn(*t, "file_id");
        r->Directory = GetStringColumn(*t, "directory_name");
        r->Path = GetStringColumn(*t, "full_path");
        r->EntityName = GetStringColumn(*t, "file_name");
        r->Size = GetInt64Column(*t, "file_size");
        r->EntityType = GetStringColumn(*t, "file_type");
        r->CreationDate = GetDateTimeColumn(*t, "created");
        r->LastAccessed = GetDateTimeColumn(*t, "accessed");
        r->ModificationDate = GetDateTimeColumn(*t, "modified");
        r->Title = GetStringColumn(*t, "song_title");
        r->Artist = GetStringColumn(*t, "artist");
        r->Album = GetStringColumn(*t, "album");
        r->Year = GetIntegerColumn(*t, "year");
        r->Duration = GetIntegerColumn(*t, "duration");
        r->BitRate = GetIntegerColumn(*t, "bitrate");
        r->SampleRate = GetIntegerColumn(*t, "samplerate");
        r->IsProtected = GetBooleanColumn(*t, "protected");
        r->Width = GetIntegerColumn(*t, "width");
        r->Height = GetIntegerColumn(*t, "height");
        r->Resolution = GetStringColumn(*t, "resolution");
        r->BitDepth = GetIntegerColumn(*t, "bitdepth");
        r->Author = GetStringColumn(*t, "author");
        // Without the folder's path the name alone would be looked up at the root of the disk.
        std::optional<platform::FileInfo> info;
        if (!r->Path.empty() && !r->EntityName.empty())
            info = platform::FindFileInfo(JoinPath(r->Path, r->EntityName));
        // A file not found on disk still gives a full record from the database, with no attribute
        // bits and not Online.
        r->Attributes = info ? info->Attributes : 0;
        r->Online = info.has_value();
        return r;
    } catch (const std::exception& e) {
        LogError("DoFetchFileInfo", e);
        throw;
    }
}

std::unique_ptr<TDirectoryRecord> DoFetchDirectoryInfo(const std::string& query) {
    try {
        auto table = OpenTable<TDirectoryTable>();
        // Unlike DoFetchFileInfo, this loads typed TDirectory entities rather than reading columns
        // by name, which is why the query must deliver the directory columns in table order.
        auto list = TEntities::Of<TDirectory>();
        if (table->SelectInto(query, list) == 0)
            return nullptr;
        const auto& d = list.Item<TDirectory>(0);
        auto r = std::make_unique<TDirectoryRecord>();
        r->EntityName = d.DirectoryName;
        r->EntityId = d.Id;
        r->Fullpath = d.FullPath;
        std::optional<platform::FileInfo> info;
        if (!d.FullPath.empty())
            info = platform::FindFileInfo(d.FullPath);
        if (info) {
            r->Attributes = info->Attributes;
            // The record's creation date is taken from the folder's last-write time on disk, not
            // from the database.
            r->CreationDate = FileTimeToDateTime(info->LastWriteTime);
            r->Online = true;
        } else {
            // The directory bit is set even when nothing was found on disk, so the record can
            // still be told from a file by its attributes.
            r->Attributes = platform::kFileAttributeDirectory;
            r->CreationDate = 0;
            r->Online = false;
        }
        return r;
    } catch (const std::exception& e) {
        LogError("DoFetchDirectoryInfo", e);
        throw;
    }
}

std::string EscapeQuote(const std::string& text) {
    try {
        // "it's" becomes "it''s". The enclosing quotes are not added, so the caller's SQL has to
        // write them.
        return QuoteSQL(text);
    } catch (const std::exception& e) {
        LogError("EscapeQuote", e);
        throw;
    }
}
