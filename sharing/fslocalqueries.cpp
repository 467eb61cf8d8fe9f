// What is shared, and with whom: the grants of a file or folder and the listings a friend is shown.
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

#include <optional>

using namespace fslocal;

namespace {

// --- listings ---

void FillFiles(TSQLiteTable& t, TFileCollection& files) {
    // Walks on from the table's current row and adds one record per row. Nothing is cleared here,
    // so records already in the collection stay and an empty result adds none.
    for (; !t.Eof(); t.Next()) {
        TFileRecord& r = files.Add();
        r.Directory = GetStringColumn(t, "directory_name");
        // The separator is added only where the folder lacks one: "/music" and "a.mp3" give
        // "/music/a.mp3", while "/" gives "/a.mp3".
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
        // The row may be older than the disk, so each path is looked up once per listing. A file
        // that is not found is still listed, with Attributes 0 and Online false; its size and
        // dates come from the row either way.
        const auto info = platform::FindFileInfo(r.Path);
        r.Attributes = info ? info->Attributes : 0;
        r.Online = info.has_value();
    }
}

// Same walk as for files, but attributes, date and Online come from the disk, not from the row.
void FillFolders(TSQLiteTable& t, TDirectoryCollection& folders) {
    for (; !t.Eof(); t.Next()) {
        TDirectoryRecord& r = folders.Add();
        r.EntityId = GetIntegerColumn(t, "directory_id");
        r.EntityName = GetStringColumn(t, "directory_name");
        r.Fullpath = GetStringColumn(t, "full_path");
        r.EntityType = GetFolderType(r.EntityId);
        // A row without a path skips the disk lookup and is treated like a folder that was not
        // found.
        const auto info = r.Fullpath.empty() ? std::nullopt : platform::FindFileInfo(r.Fullpath);
        if (info) {
            r.Attributes = info->Attributes;
            r.CreationDate = FileTimeToDateTime(info->LastWriteTime);
            r.Online = true;
        } else {
            // A folder that is not found stays in the listing and keeps the directory attribute,
            // so it can still be told from a file; date 0 stands for no date.
            r.Attributes = platform::kFileAttributeDirectory;
            r.CreationDate = 0;
            r.Online = false;
        }
    }
}

// Common body of the friend and the group listing, which differ only in the listing kind and the
// names used for logging.
bool FetchSharedWith(const char* routine, const std::string& traceName, TShareListing listing,
                     const std::string& name, std::int32_t folderId, TFileCollection* files,
                     TDirectoryCollection* folders, bool flag) {
    if (TraceEnabled())
        TraceLog(traceName + " in");
    const bool result = Logged(routine, [&] {
        // Folder id 0 stands for the top of the share tree, which has id 1: 0 becomes 1, while 7
        // stays 7. Top-level shares are registered with parent 1 as well.
        const std::int32_t id = folderId == 0 ? 1 : folderId;
        // Both collections are required. The test comes before the clearing, so a refused call
        // leaves the one that was passed untouched.
        if (files == nullptr || folders == nullptr)
            return false;
        // GetFiles and GetFoldersFor only append, so results of an earlier listing would remain
        // without this.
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

// --- queries ---

bool FetchDirectorySecurityById(std::int32_t directoryId, TNameList& groups, TNameList& users) {
    // Names are appended to both lists. The result is true even when the folder has no grants, and
    // grants of every entry type are included.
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
        // False means that no row has this path, and the lists are left as they were; true with
        // nothing added means a registered folder without grants.
        if (id == -1)
            return false;
        FetchSecurityById(s, id, groups, users);
        return true;
    });
}

bool FetchFileSecurity(const std::string& path, TNameList& groups, TNameList& users) {
    return Logged("FetchFileSecurity", [&] {
        TShareSession s(nullptr);
        // The file is matched on folder path and file name together, because the same name may
        // occur in several folders.
        auto t =
            s.Query("select file.file_id from file,directory where file.directory_id = "
                    "directory.directory_id and directory.full_path = " +
                    SQLString(ShareFolderOf(path)) + " and file.file_name = " + SQLString(ShareNameOf(path)));
        if (t->Count() == 0)
            return false;
        const std::string id = Num(t->FieldAsInteger(0));
        // The isgroup test is needed because entity_id holds group and user ids alike: without it
        // a grant to user 5 would also show group 5. Only entry type 0 is read, the type
        // ChangeGrants writes.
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

// Appends the files of one folder to the collection; a caller that wants a fresh listing clears it
// first.
void GetFiles(std::int32_t folderId, const std::string& name, TFileCollection& files, bool flag,
              TShareListing listing) {
    Logged("GetFiles", [&] {
        // The group listing asks for the named group's grants whatever the flag says: read as a
        // friend's name, a group's name would list nothing.
        auto t = FetchFilesNoAllFriends(folderId, name, listing == TShareListing::Group ? true : flag);
        FillFiles(*t, files);
    });
}

// Must choose the flag by the same rule as GetFiles, or one listing would read the name as a group
// for its files and as a friend for its folders.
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

// The flag has no effect on this listing, since both queries behind it are given true for a group.
bool FetchFilesandFoldersSharedWithGroup(const std::string& name, std::int32_t folderId,
                                         TFileCollection* files, TDirectoryCollection* folders, bool flag) {
    return FetchSharedWith("TTessalyUtils.FetchFilesandFoldersSharedWithGroup",
                           "FetchFilesandFoldersSharedWithGroup", TShareListing::Group, name, folderId, files,
                           folders, flag);
}

// The caller owns the returned record.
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
        // The test is for a row, not for grants. Registering "/music/a.mp3" also makes a row for
        // "/music", so that folder counts as shared even when only the file was granted to
        // someone.
        return FindDirectoryIn(s, path) != -1;
    });
}
