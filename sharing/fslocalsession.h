#pragma once

// The steps the share routines of sharing/fslocalutils.h share between their files. Each works on
// the caller's session (one transaction); none opens one of its own. For sharing/ only.

#include "sharing/fslocalutils.h"
#include "sharing/sharesession.h"

#include <cstdint>
#include <exception>
#include <string>

namespace fslocal {

std::string Num(std::int64_t v);
// "Exception in <routine> <message>" in the log.
void LogError(const char* routine, const std::exception& e);
// The share tables' indexes; a failure is logged and sharing goes on without them.
void EnsureShareIndexes(TShareSession& s);

// Runs fn; an exception is logged under the routine's name and raised again.
template <class F> auto Logged(const char* routine, F&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const std::exception& e) {
        LogError(routine, e);
        throw;
    }
}

// The four lists of one share request.
struct TGrantChanges {
    const TNameList& AddGroups;
    const TNameList& AddUsers;
    const TNameList& RemoveGroups;
    const TNameList& RemoveUsers;
};

std::string JoinPath(const std::string& folder, const std::string& name);
// The share path of a folder found below another: the parts are joined with "\".
std::string JoinSharePath(const std::string& sharePath, const std::string& name);
std::string SysText(int error);
// Rows hold absolute paths only: raises EShareError for any other.
void CheckAbsolute(const std::string& path);

// Grants.
void AddDescriptor(TShareSession& s, bool isGroup, std::int32_t entityId, std::int32_t fileDirId,
                   std::uint8_t entryType);
void RemoveDescriptor(TShareSession& s, bool isGroup, std::int32_t entityId, std::int32_t fileDirId);
void ChangeGrants(TShareSession& s, bool isGroup, bool add, const TNameList& names, std::int32_t fileDirId);
void ApplyRemovals(TShareSession& s, const TGrantChanges& g, std::int32_t fileDirId);
void ApplyAdditions(TShareSession& s, const TGrantChanges& g, std::int32_t fileDirId);
// Gives the additions to a folder and to every ancestor of it in the share tree.
void GrantUpward(TShareSession& s, std::int32_t id, const TGrantChanges& g, TShareBatch& batch,
                 const std::string& reportPath);
void FetchSecurityById(TShareSession& s, std::int32_t id, TNameList& groups, TNameList& users);
void SortUnique(TNameList& names);
void PropagateGrantsUpIn(TShareSession& s, bool existed, std::int32_t directoryId);
void FetchGrantEntriesIn(TShareSession& s, std::int32_t fileDirId, TEntryArray& entries);
void RewriteGrantsIn(TShareSession& s, std::int32_t fileDirId, const TEntryArray& entries);
bool FileHasGrants(TShareSession& s, std::int32_t fileId);

// Rows.
std::int32_t EnsureDirectoryIn(TShareSession& s, const std::string& path, std::string& sharePath,
                               std::int32_t& parentId, bool& existed);
// A new row only for a plain file that can be opened for reading (EShareError otherwise).
std::int32_t EnsureFileIn(TShareSession& s, const std::string& path, std::int32_t directoryId, bool& existed);
// The rows of one shared file: its folder's, registered as a share of its own (made when missing),
// and the file's below it (EnsureFileIn).
struct TSharedFileRows {
    std::int32_t FolderId = 0;
    std::int32_t FileId = 0;
    bool FileExisted = false;
};
TSharedFileRows RegisterSharedFileIn(TShareSession& s, const std::string& path);
bool DirectoryInUseIn(TShareSession& s, std::int32_t id);
// Removes the folder and then each emptied ancestor, bottom-up.
bool PruneDirectoryIn(TShareSession& s, std::int32_t id);
std::int32_t FindDirectoryIn(TShareSession& s, const std::string& path);
std::int32_t FindFileIn(TShareSession& s, const std::string& path, std::int32_t directoryId);

} // namespace fslocal
