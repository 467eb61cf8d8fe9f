/*
 * Puts the public share routines on top of the steps in fslocal: a routine opens a TShareSession,
 * on the caller's db or on nullptr, and hands the work to the matching step, mostly inside
 * InTransaction. Paths and names are first turned into row ids, and grants, pruning and temporary
 * offers then work on those ids. RemoveUserShare fetches a list of entries, cuts one out and
 * writes the list back. Temporary shares keep a count of offering conversations, and unsharing a
 * file and ending a chat meet in the is_temp mark, which decides whether the file row goes with
 * the last offer.
 */
#include "sharing/fslocalutils.h"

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
#include "sharing/props/fillfileprops.h"
#include "sharing/sharesession.h"

#include <utility>

using namespace fslocal;

// --- path helpers ---

std::string ShareTrimPath(const std::string& path) {
    const auto end = path.find_last_not_of('/');
    // Nothing but slashes, or nothing at all: "///" becomes "/", while "" stays "".
    if (end == std::string::npos)
        return path.empty() ? path : "/";
    // For "/a/b//" the last other character is at index 3, so the first 4 characters, "/a/b", are
    // kept.
    return path.substr(0, end + 1);
}

std::string ShareFolderOf(const std::string& path) {
    // Trimming comes first, or "/a/b/" would give "/a/b" instead of "/a".
    const std::string p = ShareTrimPath(path);
    const auto slash = p.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // Covers "/x" and "/" itself; the cut below would give an empty string for both.
    if (slash == 0)
        return "/";
    return p.substr(0, slash);
}

std::string ShareNameOf(const std::string& path) {
    const std::string p = ShareTrimPath(path);
    // Without this the root would end as an empty name, because its only slash is also its last
    // character.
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

// The two flags of ChangeGrants are isGroup and then add; this routine and the next three differ
// in nothing else. One transaction spans the whole list, so others see the change for all its
// names or for none.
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

// Runs on its own session, so rows that a caller has written on another connection and not yet
// committed are not found. Code that already holds a session uses FindDirectoryIn.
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

// --- unsharing ---

bool RemoveFileIfUnshared(const std::string& path) {
    TShareSession s(nullptr);
    return InTransaction(s, [&] {
        // Matches name and folder in one query: "/a/b.txt" looks for file_name "b.txt" under
        // full_path "/a". The folder id is fetched now because the file row that holds it is
        // deleted before the pruning.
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
            // With is_temp set, RemoveTemporaryTessaly deletes the file row when the last
            // conversation's offer ends, even if the row was there before the chat.
            s.Exec("update tempshare set is_temp = 1 where file_id = " + Num(fileId));
            return false;
        }
        s.Exec("delete from file where file_id = " + Num(fileId));
        // filedir_id holds file ids and folder ids alike and nothing here tells them apart, so the
        // two kinds must not share a number.
        s.Exec("delete from security where filedir_id = " + Num(fileId));
        // Must follow the delete of the file row: a folder that still holds a file counts as in
        // use and would stay.
        PruneDirectoryIn(s, folderId);
        return true;
    });
}

bool PruneDirectory(std::int32_t directoryId) {
    // Not for use inside another session's write transaction: SQLite allows one writer at a time,
    // so this second connection could not get the lock. Such code calls PruneDirectoryIn.
    TShareSession s(nullptr);
    return InTransaction(s, [&] { return PruneDirectoryIn(s, directoryId); });
}

bool DirectoryInUse(std::int32_t directoryId) {
    TShareSession s(nullptr);
    return DirectoryInUseIn(s, directoryId);
}

// An unknown name gives -1 and nothing is deleted. The isgroup condition spares a group whose id
// happens to equal the friend's.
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
                // A file is found in two steps, its folder's row and then its name in that folder;
                // if either is missing, id stays -1 and nothing changes.
                const std::int32_t folderId = FindDirectoryIn(s, ShareFolderOf(path));
                if (folderId != -1)
                    id = FindFileIn(s, path, folderId);
            }
            if (id == -1)
                return;
            TEntryArray entries;
            FetchGrantEntriesIn(s, id, entries);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                // With friend 7 and entries group 7, friend 7, friend 9, the first is passed over
                // for its kind, the second is cut out, and group 7 and friend 9 are written back.
                // Without a match the table is not rewritten.
                if (!entries[i].IsGroup && entries[i].EntityId == userId) {
                    DeleteEntry(entries, static_cast<int>(i));
                    RewriteGrantsIn(s, id, entries);
                    // Leaves at once, since the erase has shifted the entries the loop was
                    // counting through.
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
    // An index outside the list is ignored and leaves the entries as they are.
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size())
        return;
    entries.erase(entries.begin() + index);
}

// --- temporary shares ---

std::int32_t AddTemporaryTessaly(const std::string& path, const std::string& conversationGuid) {
    return Logged("AddTemporaryTessaly", [&] {
        CheckAbsolute(path);
        TShareSession s(nullptr);
        EnsureShareIndexes(s);
        return InTransaction(s, [&] {
            const TSharedFileRows rows = RegisterSharedFileIn(s, path);

            TTempShare share;
            // The share is looked up by its file here, so only FileId is filled;
            // RemoveTemporaryTessaly fills Id instead.
            share.Id = 0;
            share.FileId = rows.FileId;
            TTempShareEntity offer;
            offer.ConversationGuid = conversationGuid;
            if (s.TempShares().LoadShare(share)) {
                offer.TempShareId = share.Id;
                // The count rises only when the offer is a new row. If conversation A repeated its
                // offer and were counted twice, ending A would take off just one and the share
                // would never reach 0.
                if (s.TempEntities().InsertEntity(offer)) {
                    share.Count += 1;
                    s.TempShares().UpdateEntity(share);
                }
            } else {
                share.Count = 1;
                // True only when this offer created the file row; a file registered earlier must
                // outlive the chat.
                share.IsTemp = !rows.FileExisted;
                s.TempShares().InsertEntity(share);
                // Read after the insert, because share.Id is still 0 before it.
                offer.TempShareId = share.Id;
                s.TempEntities().InsertEntity(offer);
            }
            return rows.FileId;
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
                // An offer whose share is gone is passed over; its own row still goes with the
                // delete after the loop.
                if (!s.TempShares().LoadShare(share))
                    continue;
                share.Count -= 1;
                // Other conversations still offer the file: from 2 the count drops to 1 and the
                // share stays; from 1 it drops to 0 and the clean-up below runs.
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
            // Comes last, since the loop finds the shares to count down through these rows.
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
