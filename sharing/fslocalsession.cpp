// The share routines' steps on one session, shared by their files (sharing/fslocalsession.h).
#include "sharing/fslocalsession.h"

#include "common/base/debuglog.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/sharedentity.h"
#include "common/db/sharequeries.h"
#include "common/db/sqlitedatabase.h"
#include "sharing/props/fillfileprops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace {

using fslocal::SysText;

// Levels PropagateGrantsUp climbs at most.
constexpr int kMaxPropagateLevels = 100;

// A new row is only made for a plain file that can be opened for reading: a path that names
// nothing (or a folder, a pipe, a device) would otherwise become a row that friends are offered
// and can never fetch.
void CheckRegistrable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw EShareError("Cannot find the file \"" + path + "\" : " + SysText(errno));
    if (!S_ISREG(st.st_mode))
        throw EShareError("Not a plain file: \"" + path + "\"");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw EShareError("Cannot read the file \"" + path + "\" : " + SysText(errno));
    ::close(fd);
}

} // namespace

namespace fslocal {

std::string Num(std::int64_t v) {
    return std::to_string(v);
}

void LogError(const char* routine, const std::exception& e) {
    LogException(routine, e);
}

void EnsureShareIndexes(TShareSession& s) {
    try {
        s.EnsureIndexes();
    } catch (const std::exception& e) {
        // The indexes only save time: sharing goes on without them.
        LogError("EnsureShareIndexes", e);
    }
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The share path of a folder found below another: the parts are joined with "\".
std::string JoinSharePath(const std::string& sharePath, const std::string& name) {
    return sharePath + "\\" + name;
}

std::string SysText(int error) {
    return std::strerror(error);
}

// Rows hold absolute paths only: a relative one would name a different file in every process that
// serves or shows it.
void CheckAbsolute(const std::string& path) {
    if (path.empty() || path[0] != '/')
        throw EShareError("Not an absolute path: \"" + path + "\"");
}

// --- grant primitives on a session ---

void AddDescriptor(TShareSession& s, bool isGroup, std::int32_t entityId, std::int32_t fileDirId,
                   std::uint8_t entryType) {
    TSecurity grant;
    grant.IsGroup = isGroup;
    grant.EntityId = entityId;
    grant.FileDirId = fileDirId;
    grant.EntryType = entryType;
    s.Grants().InsertEntity(grant);
}

void RemoveDescriptor(TShareSession& s, bool isGroup, std::int32_t entityId, std::int32_t fileDirId) {
    TSecurity grant;
    grant.IsGroup = isGroup;
    grant.EntityId = entityId;
    grant.FileDirId = fileDirId;
    if (s.Grants().FindEntity(grant))
        s.Grants().DeleteEntity(grant);
}

void ChangeGrants(TShareSession& s, bool isGroup, bool add, const TNameList& names, std::int32_t fileDirId) {
    for (const std::string& name : names) {
        const std::int32_t id = isGroup ? s.GroupId(name) : s.UserId(name);
        if (id == -1)
            continue;
        if (add)
            AddDescriptor(s, isGroup, id, fileDirId, 0);
        else
            RemoveDescriptor(s, isGroup, id, fileDirId);
    }
}

void ApplyRemovals(TShareSession& s, const TGrantChanges& g, std::int32_t fileDirId) {
    ChangeGrants(s, true, false, g.RemoveGroups, fileDirId);
    ChangeGrants(s, false, false, g.RemoveUsers, fileDirId);
}

void ApplyAdditions(TShareSession& s, const TGrantChanges& g, std::int32_t fileDirId) {
    ChangeGrants(s, true, true, g.AddGroups, fileDirId);
    ChangeGrants(s, false, true, g.AddUsers, fileDirId);
}

// --- rows on a session ---

std::int32_t EnsureDirectoryIn(TShareSession& s, const std::string& path, std::string& sharePath,
                               std::int32_t& parentId, bool& existed) {
    TDirectory folder;
    folder.FullPath = ShareTrimPath(path);
    folder.DirectoryName = ShareNameOf(folder.FullPath);
    folder.ParentId = parentId;
    folder.SharePath = sharePath;
    existed = !s.Folders().InsertEntity(folder);
    parentId = folder.ParentId;
    sharePath = folder.SharePath;
    return folder.Id;
}

std::int32_t EnsureFileIn(TShareSession& s, const std::string& path, std::int32_t directoryId,
                          bool& existed) {
    TFile file;
    file.FileName = ShareNameOf(path);
    file.DirectoryId = directoryId;
    if (s.Files().FindEntity(file)) {
        existed = true;
        s.Files().TouchShared(file.Id);
        return file.Id;
    }
    CheckRegistrable(path);
    FillFileProps(path, file);
    file.FileName = ShareNameOf(path);
    file.DirectoryId = directoryId;
    // Another connection may have made the row meanwhile: the insert then hands back its id.
    existed = !s.Files().InsertEntity(file);
    return file.Id;
}

TSharedFileRows RegisterSharedFileIn(TShareSession& s, const std::string& path) {
    const std::string folder = ShareFolderOf(path);
    std::string sharePath = ShareNameOf(folder);
    std::int32_t parentId = 1;
    bool folderExisted = false;
    TSharedFileRows rows;
    rows.FolderId = EnsureDirectoryIn(s, folder, sharePath, parentId, folderExisted);
    rows.FileId = EnsureFileIn(s, path, rows.FolderId, rows.FileExisted);
    return rows;
}

// Gives the additions to a folder and to every ancestor of it in the share tree. A parent chain
// that comes back to a folder already seen (a damaged table) ends the climb.
void GrantUpward(TShareSession& s, std::int32_t id, const TGrantChanges& g, TShareBatch& batch,
                 const std::string& reportPath) {
    std::set<std::int32_t> seen;
    while (id > 1 && seen.insert(id).second) {
        ApplyAdditions(s, g, id);
        id = s.Folders().GetParentId(id);
        batch.Report(reportPath, kShareDone);
    }
}

void FetchSecurityById(TShareSession& s, std::int32_t id, TNameList& groups, TNameList& users) {
    auto g = s.Query("select groups.group_name from groups,security where security.filedir_id = " + Num(id) +
                     " and security.isgroup = 1 and groups.groups_id = security.entity_id");
    for (; !g->Eof(); g->Next())
        groups.push_back(g->FieldAsString(0));
    auto u = s.Query("select users.users_name from users,security where security.filedir_id = " + Num(id) +
                     " and security.isgroup = 0 and users.users_id = security.entity_id");
    for (; !u->Eof(); u->Next())
        users.push_back(u->FieldAsString(0));
}

void SortUnique(TNameList& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

void PropagateGrantsUpIn(TShareSession& s, bool existed, std::int32_t directoryId) {
    if (!existed)
        return;
    TNameList groups, users;
    FetchSecurityById(s, directoryId, groups, users);
    SortUnique(groups);
    SortUnique(users);
    const TNameList none;
    const TGrantChanges g{groups, users, none, none};
    std::int32_t id = directoryId;
    for (int level = 0; level < kMaxPropagateLevels && id > 1; ++level) {
        ApplyAdditions(s, g, id);
        id = s.Folders().GetParentId(id);
    }
}

bool DirectoryInUseIn(TShareSession& s, std::int32_t id) {
    return s.Query("select file_id from file where directory_id = " + Num(id))->Count() > 0 ||
           s.Query("select directory_id from directory where parent_id = " + Num(id))->Count() > 0;
}

// Removes the folder and then each emptied ancestor, bottom-up.
bool PruneDirectoryIn(TShareSession& s, std::int32_t id) {
    bool removed = false;
    std::set<std::int32_t> seen;
    while (id > 1 && seen.insert(id).second) {
        if (DirectoryInUseIn(s, id))
            break;
        s.Exec("delete from security where filedir_id = " + Num(id));
        auto parent = s.Query("select parent_id from directory where directory_id = " + Num(id));
        const std::optional<std::int32_t> parentId =
            parent->Count() > 0 ? std::optional<std::int32_t>(parent->FieldAsInteger(0)) : std::nullopt;
        s.Exec("delete from directory where directory_id = " + Num(id));
        if (seen.size() == 1)
            removed = true;
        if (!parentId)
            break;
        id = *parentId;
    }
    return removed;
}

std::int32_t FindDirectoryIn(TShareSession& s, const std::string& path) {
    auto t =
        s.Query("select directory_id from directory where full_path = " + SQLString(ShareTrimPath(path)));
    return t->Count() > 0 ? t->FieldAsInteger(0) : -1;
}

std::int32_t FindFileIn(TShareSession& s, const std::string& path, std::int32_t directoryId) {
    TFile file;
    file.FileName = ShareNameOf(path);
    file.DirectoryId = directoryId;
    return s.Files().FindEntity(file) ? file.Id : -1;
}

void FetchGrantEntriesIn(TShareSession& s, std::int32_t fileDirId, TEntryArray& entries) {
    auto t = s.Query("select entity_id,isGroup from security where filedir_id = " + Num(fileDirId) +
                     " and entry_type = 0");
    entries.clear();
    for (; !t->Eof(); t->Next())
        entries.push_back(TEntry{t->FieldAsInteger(0), t->FieldAsBoolean(1)});
}

void RewriteGrantsIn(TShareSession& s, std::int32_t fileDirId, const TEntryArray& entries) {
    InTransaction(s, [&] {
        // Only the grants the entries were read from (entry type 0) are replaced: grants of other
        // types are not in the array and would otherwise be lost.
        s.Exec("Delete from security where filedir_id = " + Num(fileDirId) + " and entry_type = 0");
        for (const TEntry& e : entries)
            AddDescriptor(s, e.IsGroup, e.EntityId, fileDirId, 0);
    });
}

bool FileHasGrants(TShareSession& s, std::int32_t fileId) {
    return s.Query("select security_id from security where filedir_id = " + Num(fileId))->Count() > 0;
}

} // namespace fslocal
