#pragma once

#include "platform/exception.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TQVSQLiteDB;
class TFileRecord;
class TDirectoryRecord;
class TFileCollection;
class TDirectoryCollection;

// The share engine: plain routines that turn "share this file or folder with these friends and
// groups, and stop sharing it with those" into rows of the main database's tables file, directory
// and security; that walk a shared folder and register every file below it; that answer the
// windows' questions about what is shared with whom; and that offer a file for the length of a
// chat (temporary shares).
//
// Threads: no state of its own. Every routine opens its own table objects on a connection of its
// own, unless the caller hands one in (`db`), so the routines run on the share workers, the GUI
// thread and in the shell extension's process alike. A routine that writes more than one row does
// so in one write transaction ("BEGIN IMMEDIATE"), so another process sees all of it or none; a
// folder walk commits in batches, and calls its progress handler only between batches, never
// while it holds the database's write lock.
//
// Paths are local paths with "/" separators; a trailing "/" is ignored. A share path (the path
// under which friends see a folder) joins its parts with "\": it is a name shown to friends, not a
// local path.
//
// Failures: each routine writes "Exception in <routine> <message>" to the debug log and raises
// again. Names of friends and groups that are not in their tables are skipped without a word.

// Raised for a file that cannot be registered (missing, not a plain file, cannot be read).
class EShareError : public Exception {
  public:
    using Exception::Exception;
};

// Grant lists: friend user names (users.users_name) or group names (groups.group_name).
using TNameList = std::vector<std::string>;

// What the progress handler is told about a file of a share run. The values are the run's own
// codes (the share manager turns them into error lines).
enum TShareCode : int {
    kShareDone = 0,       // registered (also reported for the folders a run works on)
    kShareEmptyFile = 1,  // 0 bytes: not registered
    kShareShortcut = 2,   // a symbolic link or a ".lnk" file: not registered
    kShareFailed = 4,     // could not be registered
    kShareUnreadable = 8, // a folder that could not be listed: nothing in it was shared
};

// Called with a file (or folder) path and a TShareCode. During a folder walk the calls come in
// batches, after the rows they speak of are committed.
using TShareProgress = std::function<void(const std::string& fileName, int code)>;
// Asked between the entries of a folder walk; true stops the walk (what was done stays done).
using TShareCancelled = std::function<bool()>;

// One grant of a file or folder as RemoveUserShare rewrites them.
struct TEntry {
    std::int32_t EntityId = 0;
    bool IsGroup = false;
};
using TEntryArray = std::vector<TEntry>;

// --- grant primitives ---

// Inserts the grant unless the file or folder already has one for that entity and kind.
void AddSecurityDescriptor(bool isGroup, std::int32_t entityId, std::int32_t fileDirId,
                           TQVSQLiteDB* db = nullptr, std::uint8_t entryType = 0);
// Deletes the grant of that entity and kind when there is one.
void RemoveSecurityDescriptor(bool isGroup, std::int32_t entityId, std::int32_t fileDirId,
                              TQVSQLiteDB* db = nullptr);
// For each name of the list its id; unknown names are skipped.
void AddGroupGrants(const TNameList& names, std::int32_t fileDirId, TQVSQLiteDB* db = nullptr);
void AddUserGrants(const TNameList& names, std::int32_t fileDirId, TQVSQLiteDB* db = nullptr);
void RemoveGroupGrants(const TNameList& names, std::int32_t fileDirId, TQVSQLiteDB* db = nullptr);
void RemoveUserGrants(const TNameList& names, std::int32_t fileDirId, TQVSQLiteDB* db = nullptr);

// --- rows of files and folders ---

// The folder's row, made when missing (name = last component of the path). Asked with parent 1,
// an existing row hands back its stored parent and share path; asked with another parent that
// differs from the stored one, the row is moved there. existed: the row was there before.
std::int32_t EnsureDirectory(const std::string& path, std::string& sharePath, std::int32_t& parentId,
                             TQVSQLiteDB* db, bool& existed);
// The file's row in that folder. Found: its shared time is renewed. Missing: the row is filled from
// the file itself (times, size, type, media properties) and inserted; EShareError when the path is
// not a plain file that can be read.
std::int32_t EnsureFile(const std::string& path, std::int32_t directoryId, bool& existed,
                        TQVSQLiteDB* db = nullptr);
// The folder's parent id; 0 when the folder has no row.
std::int32_t GetParent(std::int32_t directoryId, TQVSQLiteDB* db = nullptr);
// The id of the folder row with exactly that full path; -1 when none.
std::int32_t FindDirectory(const std::string& path);
// The id of the row of the file of that path (its name) in that folder; -1 when none.
std::int32_t FindFile(const std::string& path, std::int32_t directoryId);

// --- sharing ---

// Shares one file: its folder row (parent 1 unless the folder is stored in a share tree), its own
// row, the removals and then the additions on the file, and the additions on its folder and every
// ancestor of it in the share tree, so a friend can walk down to the file.
void ShareFile(const std::string& path, const TNameList& addGroups, const TNameList& addUsers,
               const TNameList& removeGroups, const TNameList& removeUsers,
               const TShareProgress& onProgress = {});
// Shares a folder and everything below it (see AddFileAndSubDirectoryEntries); the additions also
// go to the folder's ancestors in the share tree.
void ShareDirectory(const std::string& path, const TNameList& addGroups, const TNameList& addUsers,
                    const TNameList& removeGroups, const TNameList& removeUsers,
                    const TShareProgress& onProgress = {}, const TShareCancelled& cancelled = {});
// Applies the grant changes to the folder (after carrying its present grants up to its ancestors
// when the folder was already stored) and walks everything below it: each subfolder gets a row
// under its parent (share path = parent's share path + "\" + name) and the same changes; each file
// is registered, reported, and given the same changes. Hidden entries (names starting with "."),
// and entries that are neither plain files, folders nor symbolic links are left out unreported;
// symbolic links are never followed (reported as shortcuts), and a folder that cannot be listed is
// left with a log line. False when the walk was cancelled.
bool AddFileAndSubDirectoryEntries(const std::string& path, const std::string& sharePath,
                                   std::int32_t directoryId, const TNameList& addGroups,
                                   const TNameList& addUsers, const TNameList& removeGroups,
                                   const TNameList& removeUsers, const TShareProgress& onProgress,
                                   bool existed, TQVSQLiteDB* db = nullptr,
                                   const TShareCancelled& cancelled = {});
// When the folder was already stored: its present group and friend grants are also given to it and
// to its ancestors (at most 100 levels).
void PropagateGrantsUp(bool existed, std::int32_t directoryId, TQVSQLiteDB* db = nullptr);

// --- unsharing and clean-up ---

// After a single-file share run: when the file's row has no grant left, the row goes, and so does
// every folder row above it that has become empty. True when the row was removed.
bool RemoveFileIfUnshared(const std::string& path);
// Removes the folder row, and then its emptied ancestors, unless it still holds files or folders.
// True when the folder's row was removed.
bool PruneDirectory(std::int32_t directoryId);
// The folder row holds a file row or a folder row.
bool DirectoryInUse(std::int32_t directoryId);
// Every grant made to the friend by name (file and folder rows stay).
void RemoveAllUserShares(const std::string& userName);
// The friend's own grant on one file or folder (a folder path may end with "/"); group grants,
// other friends' grants, the folder's contents and its ancestors stay.
void RemoveUserShare(const std::string& path, const std::string& userName, bool isFolder);
// The grants of entry type 0 of a file or folder, in table order.
void FetchGrantEntries(std::int32_t fileDirId, TEntryArray& entries);
// Replaces the grants of entry type 0 of a file or folder by the entries, in array order.
void RewriteGrants(std::int32_t fileDirId, const TEntryArray& entries);
// Removes one entry; later entries move down by one.
void DeleteEntry(TEntryArray& entries, int index);

// --- queries for the windows ---

// The names of the groups and friends a folder is granted to, appended to the lists. False when the
// path has no folder row.
bool FetchDirectorySecurity(const std::string& path, TNameList& groups, TNameList& users);
bool FetchDirectorySecurityById(std::int32_t directoryId, TNameList& groups, TNameList& users);
// The same for a file (grants of entry type 0). False when the file has no row.
bool FetchFileSecurity(const std::string& path, TNameList& groups, TNameList& users);

// Which listing GetFiles and GetFoldersFor make.
enum class TShareListing {
    Friend, // granted to the friend directly
    Group,  // granted to the named group
};
// The files and folders of one folder of the share trees (0 or 1: the top) granted to a friend
// (FetchFilesandFoldersSharedWith) or to a group (...WithGroup), each looked up on disk for its
// attributes and whether it is online. False (and nothing filled) when a collection is missing;
// otherwise both are cleared and filled. flag: for the friend listing, the name is a group's name.
bool FetchFilesandFoldersSharedWith(const std::string& name, std::int32_t folderId, TFileCollection* files,
                                    TDirectoryCollection* folders, bool flag);
bool FetchFilesandFoldersSharedWithGroup(const std::string& name, std::int32_t folderId,
                                         TFileCollection* files, TDirectoryCollection* folders, bool flag);
void GetFiles(std::int32_t folderId, const std::string& name, TFileCollection& files, bool flag,
              TShareListing listing);
void GetFoldersFor(std::int32_t folderId, const std::string& name, TDirectoryCollection& folders, bool flag,
                   TShareListing listing);

// The stored file of the path with its folder's name and path; nothing when it has no row.
std::unique_ptr<TFileRecord> FetchFileInfo(const std::string& path);
// The stored folder of the id; nothing when it has no row.
std::unique_ptr<TDirectoryRecord> FetchDirectoryInfo(std::int32_t directoryId);
// The path has a folder row.
bool IsDirectoryShared(const std::string& path);

// --- temporary shares ---

// Offers a file in a conversation: its folder and file rows as ShareFile makes them (no grant is
// written; the friend reads the file by its id) and the count of conversations offering it. The
// same conversation offering the same file again changes nothing. Returns the file id.
std::int32_t AddTemporaryTessaly(const std::string& path, const std::string& conversationGuid);
// The conversation's offers end: each file's count goes down, and at 0 its temporary share goes,
// with the file row when the row was made for the offer and nobody has been granted the file since.
void RemoveTemporaryTessaly(const std::string& conversationGuid);

// --- shell ---

// Opens the friends' folder of the desktop's file manager at the sub-path. This desktop has no
// such folder, so the answer is always false and nothing opens.
bool BrowseShellFolder(const std::string& subPath, std::uintptr_t parentWindow = 0);

// --- path helpers (shared with the share manager and the windows) ---

// The path without trailing "/" ("/" stays "/").
std::string ShareTrimPath(const std::string& path);
// The folder of a path ("/" for a path right below the root).
std::string ShareFolderOf(const std::string& path);
// The last component of a path ("/" for the root itself).
std::string ShareNameOf(const std::string& path);
