#pragma once

#include "common/base/datetime.h"
#include "common/db/sharedentity.h"

#include <cstdint>
#include <memory>
#include <string>

class TSQLiteTable;

// The queries that list what the local user shares with a friend or a group: the file and folder
// tables filtered by the access grants of table security. Each opens its own table object on the
// main database, runs its query and hands the whole result to the caller. A user or group name is
// quoted by the query itself (callers pass plain names). On an error each writes "Exception in
// <routine> <message>" to the debug log and raises again.

// The files of one folder: all of them for an empty user name; with byGroup, those granted to any
// group the user belongs to; otherwise those granted to the user directly or through a group.
std::unique_ptr<TSQLiteTable> FetchFiles(std::int32_t folderId, const std::string& userName, bool byGroup);
// As FetchFiles, but without the groups the friend is in: a name and not byGroup gives the folder's
// files granted to the friend directly (entry type 0); with byGroup the name is a group's name, and
// a folder id below 2 lists the group's files of every folder.
std::unique_ptr<TSQLiteTable> FetchFilesNoAllFriends(std::int32_t folderId, const std::string& name,
                                                     bool byGroup);
// The child folders of a folder, filtered as FetchFiles filters files.
std::unique_ptr<TSQLiteTable> FetchFolders(std::int32_t parentId, const std::string& userName, bool byGroup);
// The child folders granted to the named group (byGroup) or to the friend directly.
std::unique_ptr<TSQLiteTable> FetchFoldersNoAllFriends(std::int32_t parentId, const std::string& name,
                                                       bool byGroup);

// The file type most of the folder's files have; "general" for a folder without files.
std::string GetFolderType(std::int32_t folderId);

// Readers of the current row by column name (any case); a column the result lacks gives the empty
// value.
std::string GetStringColumn(const TSQLiteTable& table, const std::string& name);
std::int32_t GetIntegerColumn(const TSQLiteTable& table, const std::string& name);
std::int64_t GetInt64Column(const TSQLiteTable& table, const std::string& name);
bool GetBooleanColumn(const TSQLiteTable& table, const std::string& name);
TDateTime GetDateTimeColumn(const TSQLiteTable& table, const std::string& name);

// The file of the query's first row (the file columns with directory.directory_name and
// directory.full_path), looked up on disk for its attributes; nothing when there is no row. Without
// a full path the file counts as missing from the disk.
std::unique_ptr<TFileRecord> DoFetchFileInfo(const std::string& query);
// The folder of the query's first row (all directory columns in table order), looked up on disk:
// found, its attributes, last-write time and Online; missing, attributes 16, date 0, not Online.
std::unique_ptr<TDirectoryRecord> DoFetchDirectoryInfo(const std::string& query);

// Local time of a file-system time stamp (seconds since 1970, UTC).
TDateTime FileTimeToDateTime(std::int64_t unixSeconds);

// The text with every single quote doubled, for SQL written by hand. Table classes quote their own
// values: never store what this returns in an entity.
std::string EscapeQuote(const std::string& text);
