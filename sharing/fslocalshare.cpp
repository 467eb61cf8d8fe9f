// Sharing: files and folders registered with their grants, and the walk through a shared folder.
#include "common/base/debuglog.h"
#include "common/base/traceswitch.h"
#include "common/db/filetables.h"
#include "common/db/qvsqlitedb.h"
#include "common/db/securitytables.h"
#include "common/db/sharedentity.h"
#include "common/db/sharequeries.h"
#include "common/db/sqlitedatabase.h"
#include "platform/fileattributes.h"
#include "sharing/fslocalsession.h"
#include "sharing/fslocalutils.h"
#include "sharing/props/fillfileprops.h"
#include "sharing/sharesession.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

using namespace fslocal;

namespace {

// --- the folder walk ---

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

// One folder of the walk: its entries as listed, and how far the walk has come through them.
struct TFolderFrame {
    std::string Path;
    std::string SharePath;
    std::int32_t Id = 0;
    std::vector<std::string> Names;
    std::size_t Next = 0;
};

// The folder's entry names ("." and ".." left out). A folder that cannot be listed (unreadable
// set), or that the walk has already been through (a loop made by a mount), gives none and a log
// line.
std::vector<std::string> ListFolder(const std::string& path, std::set<std::pair<dev_t, ino_t>>& visited,
                                    bool& unreadable) {
    std::vector<std::string> names;
    unreadable = false;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        WriteLog("Cannot list the shared folder \"" + path + "\" : " + SysText(errno));
        unreadable = true;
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
        bool unreadable = false;
        frame.Names = ListFolder(path, visited_, unreadable);
        // The user hears of it: the folder looks shared, and nothing in it is.
        if (unreadable)
            batch_.Report(path, kShareUnreadable);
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
            const int error = errno;
            WriteLog("Skipped \"" + path + "\" while sharing : " + SysText(error));
            // Listed a moment ago and gone now: there is nothing to share. Anything else (a name
            // the system cannot reach) is not shared, and the user hears of it.
            if (error != ENOENT) {
                batch_.Begin();
                batch_.Report(path, kShareFailed);
                batch_.Step();
            }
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

} // namespace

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
        const TSharedFileRows rows = RegisterSharedFileIn(s, path);
        ApplyRemovals(s, g, rows.FileId);
        ApplyAdditions(s, g, rows.FileId);
        const TNameList none;
        GrantUpward(s, rows.FolderId, TGrantChanges{addGroups, addUsers, none, none}, batch, path);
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
