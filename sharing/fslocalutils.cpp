#include "sharing/fslocalutils.h"

#include "common/base/debuglog.h"
#include "common/db/filetables.h"
#include "common/db/qvsqlitedb.h"
#include "common/db/securitytables.h"
#include "common/db/sharedentity.h"
#include "common/db/sharequeries.h"
#include "common/db/sqlitedatabase.h"
#include "common/base/traceswitch.h"
#include "platform/fileattributes.h"
#include "sharing/props/fillfileprops.h"
#include "sharing/sharesession.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Levels PropagateGrantsUp climbs at most.
constexpr int kMaxPropagateLevels = 100;

std::string Num(std::int64_t v) {
    return std::to_string(v);
}

void LogError(const char* routine, const std::exception& e) {
    WriteLog(std::string("Exception in ") + routine + " : " + e.what());
}

void EnsureShareIndexes(TShareSession& s) {
    try {
        s.EnsureIndexes();
    } catch (const std::exception& e) {
        // The indexes only save time: sharing goes on without them.
        LogError("EnsureShareIndexes", e);
    }
}

// Runs fn; an exception is logged under the routine's name and raised again.
template <class F> auto Logged(const char* routine, F&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const std::exception& e) {
        LogError(routine, e);
        throw;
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

bool EndsWithLnk(const std::string& name) {
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return ext == ".LNK";
}

// Hidden entries as the platform layer sees them: a name starting with ".".
bool IsHiddenName(const std::string& name) {
    return name.size() > 1 && name[0] == '.' && name != "..";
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

// The four lists of one share request.
struct TGrantChanges {
    const TNameList& AddGroups;
    const TNameList& AddUsers;
    const TNameList& RemoveGroups;
    const TNameList& RemoveUsers;
};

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

// --- the folder walk ---

// One folder of the walk: its entries as listed, and how far the walk has come through them.
struct TFolderFrame {
    std::string Path;
    std::string SharePath;
    std::int32_t Id = 0;
    std::vector<std::string> Names;
    std::size_t Next = 0;
};

// The folder's entry names ("." and ".." left out). A folder that cannot be listed, or that the
// walk has already been through (a loop made by a mount), gives none and a log line.
std::vector<std::string> ListFolder(const std::string& path, std::set<std::pair<dev_t, ino_t>>& visited) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        WriteLog("Cannot list the shared folder \"" + path + "\" : " + SysText(errno));
        return names;
    }
    struct stat st {};
    if (::fstat(::dirfd(dir), &st) == 0 && !visited.insert({st.st_dev, st.st_ino}).second) {
        WriteLog("Shared folder \"" + path + "\" was already walked through another path; skipped");
        ::closedir(dir);
        return names;
    }
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    if (errno != 0)
        WriteLog("Listing the shared folder \"" + path + "\" stopped : " + SysText(errno));
    ::closedir(dir);
    return names;
}

class TFolderWalk {
  public:
    TFolderWalk(TShareSession& s, TShareBatch& batch, const TGrantChanges& g,
                const TShareCancelled& cancelled)
        : s_(s), batch_(batch), g_(g), cancelled_(cancelled) {}

    // False when cancelled.
    bool Run(const std::string& path, const std::string& sharePath, std::int32_t id, bool existed) {
        Enter(path, sharePath, id, existed);
        while (!stack_.empty()) {
            if (cancelled_ && cancelled_())
                return false;
            TFolderFrame& top = stack_.back();
            if (top.Next >= top.Names.size()) {
                stack_.pop_back();
                continue;
            }
            // Copies: entering a subfolder grows the stack and moves its frames.
            const std::string name = top.Names[top.Next++];
            const std::string folder = top.Path;
            const std::string share = top.SharePath;
            const std::int32_t folderId = top.Id;
            HandleEntry(folder, share, folderId, name);
        }
        return true;
    }

  private:
    // Step 1 for one folder, then its listing goes on the stack.
    void Enter(const std::string& path, const std::string& sharePath, std::int32_t id, bool existed) {
        batch_.Begin();
        ApplyRemovals(s_, g_, id);
        PropagateGrantsUpIn(s_, existed, id);
        ApplyAdditions(s_, g_, id);
        TFolderFrame frame;
        frame.Path = path;
        frame.SharePath = sharePath;
        frame.Id = id;
        frame.Names = ListFolder(path, visited_);
        stack_.push_back(std::move(frame));
        batch_.Step();
    }

    void HandleEntry(const std::string& folder, const std::string& share, std::int32_t folderId,
                     const std::string& name) {
        if (IsHiddenName(name))
            return;
        const std::string path = JoinPath(folder, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            // Listed a moment ago and gone now (or never readable): there is nothing to share.
            WriteLog("Skipped \"" + path + "\" while sharing : " + SysText(errno));
            return;
        }
        if (S_ISDIR(st.st_mode))
            HandleDirectory(path, JoinSharePath(share, name), folderId);
        else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
            HandleFile(path, folderId, st);
        // Pipes, sockets and devices are the system's own entries: neither registered nor reported.
    }

    void HandleDirectory(const std::string& path, const std::string& sharePath, std::int32_t parentFolderId) {
        Logged("AddFileAndSubDirectoryEntries.HandleDirectory", [&] {
            std::string subShare = sharePath;
            std::int32_t parentId = parentFolderId;
            bool subExisted = false;
            batch_.Begin();
            const std::int32_t subId = EnsureDirectoryIn(s_, path, subShare, parentId, subExisted);
            Enter(path, subShare, subId, subExisted);
        });
    }

    void HandleFile(const std::string& path, std::int32_t folderId, const struct stat& st) {
        Logged("AddFileAndSubDirectoryEntries.HandleFile", [&] {
            batch_.Begin();
            int code = kShareDone;
            // Symbolic links stand in for shortcuts: never followed, so a link cannot lead the walk
            // out of the tree or round in a loop.
            if (S_ISLNK(st.st_mode))
                code = kShareShortcut;
            else if (st.st_size == 0)
                code = kShareEmptyFile;
            else if (EndsWithLnk(path))
                code = kShareShortcut;
            std::int32_t fileId = 0;
            if (code == kShareDone) {
                try {
                    bool existed = false;
                    fileId = EnsureFileIn(s_, path, folderId, existed);
                } catch (const ESQLiteException&) {
                    // A database failure is not the file's: the batch may be lost, so the walk ends.
                    throw;
                } catch (const std::exception& e) {
                    struct stat now {};
                    if (::lstat(path.c_str(), &now) != 0) {
                        WriteLog("Skipped \"" + path + "\" while sharing : it is gone");
                        batch_.Step();
                        return;
                    }
                    WriteLog("Could not register \"" + path + "\" : " + e.what());
                    code = kShareFailed;
                }
            }
            batch_.Report(path, code);
            if (code == kShareDone) {
                ApplyRemovals(s_, g_, fileId);
                ApplyAdditions(s_, g_, fileId);
            }
            batch_.Step();
        });
    }

    TShareSession& s_;
    TShareBatch& batch_;
    const TGrantChanges& g_;
    const TShareCancelled& cancelled_;
    std::vector<TFolderFrame> stack_;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

bool WalkIn(TShareSession& s, TShareBatch& batch, const TGrantChanges& g, const std::string& path,
            const std::string& sharePath, std::int32_t directoryId, bool existed,
            const TShareCancelled& cancelled) {
    return Logged("AddFileAndSubDirectoryEntries", [&] {
        TFolderWalk walk(s, batch, g, cancelled);
        return walk.Run(ShareTrimPath(path), sharePath, directoryId, existed);
    });
}

// --- listings ---

void FillFiles(TSQLiteTable& t, TFileCollection& files) {
    for (; !t.Eof(); t.Next()) {
        TFileRecord& r = files.Add();
        r.Directory = GetStringColumn(t, "directory_name");
        r.Path = JoinPath(GetStringColumn(t, "full_path"), GetStringColumn(t, "file_name"));
        r.EntityId = GetIntegerColumn(t, "file_id");
        r.EntityName = GetStringColumn(t, "file_name");
        r.Size = GetInt64Column(t, "file_size");
        r.EntityType = GetStringColumn(t, "file_type");
        r.CreationDate = GetDateTimeColumn(t, "created");
        r.LastAccessed = GetDateTimeColumn(t, "accessed");
        r.ModificationDate = GetDateTimeColumn(t, "modified");
        r.Title = GetStringColumn(t, "song_title");
        r.Artist = GetStringColumn(t, "artist");
        r.Album = GetStringColumn(t, "album");
        r.Year = GetIntegerColumn(t, "year");
        r.Duration = GetIntegerColumn(t, "duration");
        r.BitRate = GetIntegerColumn(t, "bitrate");
        r.SampleRate = GetIntegerColumn(t, "samplerate");
        r.IsProtected = GetBooleanColumn(t, "protected");
        r.Width = GetIntegerColumn(t, "width");
        r.Height = GetIntegerColumn(t, "height");
        r.Resolution = GetStringColumn(t, "resolution");
        r.BitDepth = GetIntegerColumn(t, "bitdepth");
        r.Author = GetStringColumn(t, "author");
        const auto info = platform::FindFileInfo(r.Path);
        r.Attributes = info ? info->Attributes : 0;
        r.Online = info.has_value();
    }
}

void FillFolders(TSQLiteTable& t, TDirectoryCollection& folders) {
    for (; !t.Eof(); t.Next()) {
        TDirectoryRecord& r = folders.Add();
        r.EntityId = GetIntegerColumn(t, "directory_id");
        r.EntityName = GetStringColumn(t, "directory_name");
        r.Fullpath = GetStringColumn(t, "full_path");
        r.EntityType = GetFolderType(r.EntityId);
        const auto info = r.Fullpath.empty() ? std::nullopt : platform::FindFileInfo(r.Fullpath);
        if (info) {
            r.Attributes = info->Attributes;
            r.CreationDate = FileTimeToDateTime(info->LastWriteTime);
            r.Online = true;
        } else {
            r.Attributes = platform::kFileAttributeDirectory;
            r.CreationDate = 0;
            r.Online = false;
        }
    }
}

bool FetchSharedWith(const char* routine, const std::string& traceName, TShareListing listing,
                     const std::string& name, std::int32_t folderId, TFileCollection* files,
                     TDirectoryCollection* folders, bool flag) {
    if (TraceEnabled())
        TraceLog(traceName + " in");
    const bool result = Logged(routine, [&] {
        const std::int32_t id = folderId == 0 ? 1 : folderId;
        if (files == nullptr || folders == nullptr)
            return false;
        files->Clear();
        folders->Clear();
        GetFiles(id, name, *files, flag, listing);
        GetFoldersFor(id, name, *folders, flag, listing);
        return true;
    });
    if (TraceEnabled())
        TraceLog(std::string(routine) + " out");
    return result;
}

} // namespace

// --- path helpers ---

std::string ShareTrimPath(const std::string& path) {
    const auto end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return path.empty() ? path : "/";
    return path.substr(0, end + 1);
}

std::string ShareFolderOf(const std::string& path) {
    const std::string p = ShareTrimPath(path);
    const auto slash = p.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    return p.substr(0, slash);
}

std::string ShareNameOf(const std::string& path) {
    const std::string p = ShareTrimPath(path);
    if (p == "/")
        return p;
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// --- grant primitives ---

void AddSecurityDescriptor(bool isGroup, std::int32_t entityId, std::int32_t fileDirId, TQVSQLiteDB* db,
                           std::uint8_t entryType) {
    Logged("AddSecurityDescriptor", [&] {
        TShareSession s(db);
        AddDescriptor(s, isGroup, entityId, fileDirId, entryType);
    });
}

void RemoveSecurityDescriptor(bool isGroup, std::int32_t entityId, std::int32_t fileDirId, TQVSQLiteDB* db) {
    Logged("RemoveSecurityDescriptor", [&] {
        TShareSession s(db);
        InTransaction(s, [&] { RemoveDescriptor(s, isGroup, entityId, fileDirId); });
    });
}

void AddGroupGrants(const TNameList& names, std::int32_t fileDirId, TQVSQLiteDB* db) {
    TShareSession s(db);
    InTransaction(s, [&] { ChangeGrants(s, true, true, names, fileDirId); });
}

void AddUserGrants(const TNameList& names, std::int32_t fileDirId, TQVSQLiteDB* db) {
    TShareSession s(db);
    InTransaction(s, [&] { ChangeGrants(s, false, true, names, fileDirId); });
}

void RemoveGroupGrants(const TNameList& names, std::int32_t fileDirId, TQVSQLiteDB* db) {
    TShareSession s(db);
    InTransaction(s, [&] { ChangeGrants(s, true, false, names, fileDirId); });
}

void RemoveUserGrants(const TNameList& names, std::int32_t fileDirId, TQVSQLiteDB* db) {
    TShareSession s(db);
    InTransaction(s, [&] { ChangeGrants(s, false, false, names, fileDirId); });
}

// --- rows ---

std::int32_t EnsureDirectory(const std::string& path, std::string& sharePath, std::int32_t& parentId,
                             TQVSQLiteDB* db, bool& existed) {
    return Logged("EnsureDirectory", [&] {
        TShareSession s(db);
        return EnsureDirectoryIn(s, path, sharePath, parentId, existed);
    });
}

std::int32_t EnsureFile(const std::string& path, std::int32_t directoryId, bool& existed, TQVSQLiteDB* db) {
    return Logged("EnsureFile", [&] {
        TShareSession s(db);
        return InTransaction(s, [&] { return EnsureFileIn(s, path, directoryId, existed); });
    });
}

std::int32_t GetParent(std::int32_t directoryId, TQVSQLiteDB* db) {
    return Logged("GetParent", [&] {
        TShareSession s(db);
        return s.Folders().GetParentId(directoryId);
    });
}

std::int32_t FindDirectory(const std::string& path) {
    return Logged("FindDirectory", [&] {
        TShareSession s(nullptr);
        return FindDirectoryIn(s, path);
    });
}

std::int32_t FindFile(const std::string& path, std::int32_t directoryId) {
    return Logged("FindFile", [&] {
        TShareSession s(nullptr);
        return FindFileIn(s, path, directoryId);
    });
}

// --- sharing ---

void ShareFile(const std::string& path, const TNameList& addGroups, const TNameList& addUsers,
               const TNameList& removeGroups, const TNameList& removeUsers,
               const TShareProgress& onProgress) {
    Logged("ShareFile", [&] {
        CheckAbsolute(path);
        TShareSession s(nullptr);
        EnsureShareIndexes(s);
        TShareBatch batch(s, onProgress);
        const TGrantChanges g{addGroups, addUsers, removeGroups, removeUsers};
        // One transaction: a file that cannot be registered leaves no folder row behind either.
        batch.Begin();
        const std::string folder = ShareFolderOf(path);
        std::string sharePath = ShareNameOf(folder);
        std::int32_t parentId = 1;
        bool folderExisted = false;
        const std::int32_t folderId = EnsureDirectoryIn(s, folder, sharePath, parentId, folderExisted);
        bool fileExisted = false;
        const std::int32_t fileId = EnsureFileIn(s, path, folderId, fileExisted);
        ApplyRemovals(s, g, fileId);
        ApplyAdditions(s, g, fileId);
        const TNameList none;
        GrantUpward(s, folderId, TGrantChanges{addGroups, addUsers, none, none}, batch, path);
        batch.Commit();
    });
}

void ShareDirectory(const std::string& path, const TNameList& addGroups, const TNameList& addUsers,
                    const TNameList& removeGroups, const TNameList& removeUsers,
                    const TShareProgress& onProgress, const TShareCancelled& cancelled) {
    Logged("ShareDirectory", [&] {
        CheckAbsolute(path);
        TShareSession s(nullptr);
        EnsureShareIndexes(s);
        TShareBatch batch(s, onProgress);
        const TGrantChanges g{addGroups, addUsers, removeGroups, removeUsers};
        const std::string folder = ShareTrimPath(path);
        std::string name = ShareNameOf(folder);
        std::int32_t parentId = 1;
        bool existed = false;
        batch.Begin();
        const std::int32_t folderId = EnsureDirectoryIn(s, folder, name, parentId, existed);
        batch.Report(path, kShareDone);
        ApplyRemovals(s, g, folderId);
        batch.Report(path, kShareDone);
        ApplyAdditions(s, g, folderId);
        batch.Report(path, kShareDone);
        const TNameList none;
        GrantUpward(s, parentId, TGrantChanges{addGroups, addUsers, none, none}, batch, path);
        // The walk applies the changes to the folder once more: both passes find what the first made.
        WalkIn(s, batch, g, folder, name, folderId, existed, cancelled);
        batch.Commit();
    });
}

bool AddFileAndSubDirectoryEntries(const std::string& path, const std::string& sharePath,
                                   std::int32_t directoryId, const TNameList& addGroups,
                                   const TNameList& addUsers, const TNameList& removeGroups,
                                   const TNameList& removeUsers, const TShareProgress& onProgress,
                                   bool existed, TQVSQLiteDB* db, const TShareCancelled& cancelled) {
    TShareSession s(db);
    EnsureShareIndexes(s);
    TShareBatch batch(s, onProgress);
    const TGrantChanges g{addGroups, addUsers, removeGroups, removeUsers};
    const bool complete = WalkIn(s, batch, g, path, sharePath, directoryId, existed, cancelled);
    batch.Commit();
    return complete;
}

void PropagateGrantsUp(bool existed, std::int32_t directoryId, TQVSQLiteDB* db) {
    TShareSession s(db);
    InTransaction(s, [&] { PropagateGrantsUpIn(s, existed, directoryId); });
}

// --- unsharing ---

bool RemoveFileIfUnshared(const std::string& path) {
    TShareSession s(nullptr);
    return InTransaction(s, [&] {
        auto t =
            s.Query("select file.file_id,file.directory_id from file, directory where file.file_name = " +
                    SQLString(ShareNameOf(path)) +
                    " and file.directory_id = directory.directory_id and directory.full_path = " +
                    SQLString(ShareFolderOf(path)));
        if (t->Count() == 0)
            return false;
        const std::int32_t fileId = t->FieldAsInteger(0);
        const std::int32_t folderId = t->FieldAsInteger(1);
        if (FileHasGrants(s, fileId))
            return false;
        // A chat still offers the file: its row stays for the conversation, and goes with the offer.
        if (s.Query("select tempshare_id from tempshare where file_id = " + Num(fileId))->Count() > 0) {
            s.Exec("update tempshare set is_temp = 1 where file_id = " + Num(fileId));
            return false;
        }
        s.Exec("delete from file where file_id = " + Num(fileId));
        s.Exec("delete from security where filedir_id = " + Num(fileId));
        PruneDirectoryIn(s, folderId);
        return true;
    });
}

bool PruneDirectory(std::int32_t directoryId) {
    TShareSession s(nullptr);
    return InTransaction(s, [&] { return PruneDirectoryIn(s, directoryId); });
}

bool DirectoryInUse(std::int32_t directoryId) {
    TShareSession s(nullptr);
    return DirectoryInUseIn(s, directoryId);
}

void RemoveAllUserShares(const std::string& userName) {
    TShareSession s(nullptr);
    const std::int32_t id = s.UserId(userName);
    if (id != -1)
        s.Exec("delete from security where entity_id = " + Num(id) + " and isgroup = 0");
}

void RemoveUserShare(const std::string& path, const std::string& userName, bool isFolder) {
    Logged("RemoveUserShare", [&] {
        TShareSession s(nullptr);
        InTransaction(s, [&] {
            const std::int32_t userId = s.UserId(userName);
            if (userId == -1)
                return;
            std::int32_t id = -1;
            if (isFolder) {
                id = FindDirectoryIn(s, path);
            } else {
                const std::int32_t folderId = FindDirectoryIn(s, ShareFolderOf(path));
                if (folderId != -1)
                    id = FindFileIn(s, path, folderId);
            }
            if (id == -1)
                return;
            TEntryArray entries;
            FetchGrantEntriesIn(s, id, entries);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (!entries[i].IsGroup && entries[i].EntityId == userId) {
                    DeleteEntry(entries, static_cast<int>(i));
                    RewriteGrantsIn(s, id, entries);
                    return;
                }
            }
        });
    });
}

void FetchGrantEntries(std::int32_t fileDirId, TEntryArray& entries) {
    TShareSession s(nullptr);
    FetchGrantEntriesIn(s, fileDirId, entries);
}

void RewriteGrants(std::int32_t fileDirId, const TEntryArray& entries) {
    TShareSession s(nullptr);
    RewriteGrantsIn(s, fileDirId, entries);
}

void DeleteEntry(TEntryArray& entries, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size())
        return;
    entries.erase(entries.begin() + index);
}

// --- queries ---

bool FetchDirectorySecurityById(std::int32_t directoryId, TNameList& groups, TNameList& users) {
    return Logged("FetchDirectorySecurityById", [&] {
        TShareSession s(nullptr);
        FetchSecurityById(s, directoryId, groups, users);
        return true;
    });
}

bool FetchDirectorySecurity(const std::string& path, TNameList& groups, TNameList& users) {
    return Logged("FetchDirectorySecurity", [&] {
        TShareSession s(nullptr);
        const std::int32_t id = FindDirectoryIn(s, path);
        if (id == -1)
            return false;
        FetchSecurityById(s, id, groups, users);
        return true;
    });
}

bool FetchFileSecurity(const std::string& path, TNameList& groups, TNameList& users) {
    return Logged("FetchFileSecurity", [&] {
        TShareSession s(nullptr);
        auto t =
            s.Query("select file.file_id from file,directory where file.directory_id = "
                    "directory.directory_id and directory.full_path = " +
                    SQLString(ShareFolderOf(path)) + " and file.file_name = " + SQLString(ShareNameOf(path)));
        if (t->Count() == 0)
            return false;
        const std::string id = Num(t->FieldAsInteger(0));
        auto g = s.Query("select groups.group_name from groups,security where security.filedir_id = " + id +
                         " and security.isgroup = 1 and security.entry_type = 0 and groups.groups_id = "
                         "security.entity_id");
        for (; !g->Eof(); g->Next())
            groups.push_back(g->FieldAsString(0));
        auto u = s.Query("select users.users_name from users,security where security.filedir_id = " + id +
                         " and security.isgroup = 0 and security.entry_type = 0 and users.users_id = "
                         "security.entity_id");
        for (; !u->Eof(); u->Next())
            users.push_back(u->FieldAsString(0));
        return true;
    });
}

void GetFiles(std::int32_t folderId, const std::string& name, TFileCollection& files, bool flag,
              TShareListing listing) {
    Logged("GetFiles", [&] {
        // The group listing asks for the named group's grants whatever the flag says: read as a
        // friend's name, a group's name would list nothing.
        auto t = FetchFilesNoAllFriends(folderId, name, listing == TShareListing::Group ? true : flag);
        FillFiles(*t, files);
    });
}

void GetFoldersFor(std::int32_t folderId, const std::string& name, TDirectoryCollection& folders, bool flag,
                   TShareListing listing) {
    Logged("GetFoldersFor", [&] {
        auto t = FetchFoldersNoAllFriends(folderId, name, listing == TShareListing::Group ? true : flag);
        FillFolders(*t, folders);
    });
}

bool FetchFilesandFoldersSharedWith(const std::string& name, std::int32_t folderId, TFileCollection* files,
                                    TDirectoryCollection* folders, bool flag) {
    return FetchSharedWith("TTessalyUtils.FetchFilesandFoldersSharedWith", "FetchFilesandFoldersSharedWith",
                           TShareListing::Friend, name, folderId, files, folders, flag);
}

bool FetchFilesandFoldersSharedWithGroup(const std::string& name, std::int32_t folderId,
                                         TFileCollection* files, TDirectoryCollection* folders, bool flag) {
    return FetchSharedWith("TTessalyUtils.FetchFilesandFoldersSharedWithGroup",
                           "FetchFilesandFoldersSharedWithGroup", TShareListing::Group, name, folderId, files,
                           folders, flag);
}

std::unique_ptr<TFileRecord> FetchFileInfo(const std::string& path) {
    return Logged("FetchFileInfo", [&] {
        return DoFetchFileInfo(
            "select file.*,directory.directory_name,directory.full_path from file,directory where "
            "file.directory_id = directory.directory_id and directory.full_path = " +
            SQLString(ShareFolderOf(path)) + " and file.file_name = " + SQLString(ShareNameOf(path)));
    });
}

std::unique_ptr<TDirectoryRecord> FetchDirectoryInfo(std::int32_t directoryId) {
    return Logged("FetchDirectoryInfo", [&] {
        return DoFetchDirectoryInfo("select directory.* from directory where directory.directory_id = " +
                                    Num(directoryId));
    });
}

bool IsDirectoryShared(const std::string& path) {
    return Logged("IsDirectoryShared", [&] {
        TShareSession s(nullptr);
        return FindDirectoryIn(s, path) != -1;
    });
}

// --- temporary shares ---

std::int32_t AddTemporaryTessaly(const std::string& path, const std::string& conversationGuid) {
    return Logged("AddTemporaryTessaly", [&] {
        CheckAbsolute(path);
        TShareSession s(nullptr);
        EnsureShareIndexes(s);
        return InTransaction(s, [&] {
            const std::string folder = ShareFolderOf(path);
            std::string sharePath = ShareNameOf(folder);
            std::int32_t parentId = 1;
            bool folderExisted = false;
            const std::int32_t folderId = EnsureDirectoryIn(s, folder, sharePath, parentId, folderExisted);
            bool fileExisted = false;
            const std::int32_t fileId = EnsureFileIn(s, path, folderId, fileExisted);

            TTempShare share;
            share.Id = 0;
            share.FileId = fileId;
            TTempShareEntity offer;
            offer.ConversationGuid = conversationGuid;
            if (s.TempShares().LoadShare(share)) {
                offer.TempShareId = share.Id;
                if (s.TempEntities().InsertEntity(offer)) {
                    share.Count += 1;
                    s.TempShares().UpdateEntity(share);
                }
            } else {
                share.Count = 1;
                share.IsTemp = !fileExisted;
                s.TempShares().InsertEntity(share);
                offer.TempShareId = share.Id;
                s.TempEntities().InsertEntity(offer);
            }
            return fileId;
        });
    });
}

void RemoveTemporaryTessaly(const std::string& conversationGuid) {
    Logged("RemoveTemporaryTessaly", [&] {
        TShareSession s(nullptr);
        InTransaction(s, [&] {
            auto offers = s.Query("select tempshare_id from tempshareentity where conversation_guid = " +
                                  SQLString(conversationGuid));
            for (; !offers->Eof(); offers->Next()) {
                TTempShare share;
                share.Id = offers->FieldAsInteger(0);
                if (!s.TempShares().LoadShare(share))
                    continue;
                share.Count -= 1;
                if (share.Count > 0) {
                    s.TempShares().UpdateEntity(share);
                    continue;
                }
                // A row made for the chat goes with it, unless the file has been shared with
                // somebody since: then it is an ordinary shared file now.
                if (share.IsTemp && !FileHasGrants(s, share.FileId))
                    s.Exec("Delete from file where file_id = " + Num(share.FileId));
                s.TempShares().DeleteEntity(share);
            }
            s.Exec("delete from tempshareentity where conversation_guid = " + SQLString(conversationGuid));
        });
    });
}

// --- shell ---

bool BrowseShellFolder(const std::string& subPath, std::uintptr_t parentWindow) {
    // The friends' folder lives in a file-manager extension that this desktop does not have.
    (void)subPath;
    (void)parentWindow;
    return false;
}
