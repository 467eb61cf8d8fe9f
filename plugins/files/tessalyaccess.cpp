#include "plugins/files/tessalyaccess.h"

#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/qvtable.h"
#include "common/db/sharequeries.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userstable.h"
#include "common/settings/transportsettings.h"
#include "network/nodeinformation.h"
#include "platform/exception.h"
#include "platform/filewatch.h"
#include "platform/requestscope.h"
#include "plugins/files/filestream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxUniqueTries = 100000;
constexpr char kPendingSuffix[] = ".qvpart";

// A file (?2) or folder id granted to the friend named ?1, directly or through one of his groups
// (entry type 0). Fixed texts with bound values, prepared once per kept connection.
#define QV_GRANTED_TO_FRIEND                                                                                 \
    "(select security.filedir_id from security,users where ((users.users_name = ?1 and "                     \
    "security.isgroup = 0 and security.entity_id = users.users_id) or (security.isgroup <> 0 and "           \
    "security.entity_id in (select groupuser.groups_id from groupuser,users where users.users_name = "       \
    "?1 and groupuser.users_id = users.users_id))) and security.entry_type=0)"
constexpr char kFriendSql[] = "select users_id from users where users_name = ?";
constexpr char kFileGrantedSql[] =
    "select file_id from file where file_id = ?2 and file_id in " QV_GRANTED_TO_FRIEND;
constexpr char kFolderGrantedSql[] =
    "select directory_id from directory where directory_id = ?2 and directory_id in " QV_GRANTED_TO_FRIEND;
#undef QV_GRANTED_TO_FRIEND
// The file (?1) offered in the conversation ?2 by an offer that lasts.
constexpr char kOfferedInSql[] =
    "select tempshare.file_id from tempshare,tempshareentity where tempshare.file_id = ?1 and "
    "tempshare.count > 0 and tempshareentity.tempshare_id = tempshare.tempshare_id and "
    "tempshareentity.conversation_guid = ?2";

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace

TSQLiteDatabase& ShareDatabase() {
    struct TKept {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
        std::unique_ptr<TSQLiteDatabase> db;
        std::uint64_t checkedIn = 0;       // the request scope that looked at the path last
        platform::FileWatch::TStamp stamp; // taken before that look
    };
    thread_local TKept kept;
    const std::string path = PathInfo().GetDBPath();
    // One look at the path per request scope: a command asks for this several times. A later scope
    // trusts that look while no name in the file's folder changed.
    const std::uint64_t point = platform::RequestScope::Current();
    if (kept.db && point != 0 && kept.checkedIn != 0 && kept.path == path &&
        (kept.checkedIn == point || platform::FileWatch::Unchanged(kept.stamp))) {
        kept.checkedIn = point;
        return *kept.db;
    }
    const platform::FileWatch::TStamp stamp =
        platform::FileWatch::Before(path, platform::FileWatch::TKind::Name);
    struct stat st {};
    const bool present = ::stat(path.c_str(), &st) == 0;
    kept.checkedIn = 0;
    if (!kept.db || kept.path != path || !present || st.st_dev != kept.device || st.st_ino != kept.inode) {
        kept.db.reset();
        // Makes the file and the file table when they are missing, as every look-up here always did.
        OpenTable<TFileTable>();
        kept.db = std::make_unique<TSQLiteDatabase>(path);
        kept.path = path;
        if (::stat(path.c_str(), &st) == 0) {
            kept.device = st.st_dev;
            kept.inode = st.st_ino;
        }
    }
    kept.checkedIn = point;
    kept.stamp = stamp;
    return *kept.db;
}

bool IsFriendRequester(const std::string& user) {
    if (user.empty() || user == TTransportSettings::GetUserId())
        return false;
    return ShareDatabase().QueryKeptInt(kFriendSql, {user}).has_value();
}

bool IsFileSharedWith(std::int32_t fileId, const std::string& user, const std::string& conversation) {
    if (!IsFriendRequester(user))
        return false;
    TSQLiteDatabase& db = ShareDatabase();
    if (db.QueryKeptInt(kFileGrantedSql, {user, std::int64_t{fileId}}))
        return true;
    // A file offered in a one-to-one chat is served in that chat's conversation only, to its bound
    // peer, while the offer lasts: never through another conversation of his (another chat, a
    // file-share conversation), and never to a participant a join notice added.
    TNodeInformation nodes;
    if (!conversation.empty() && conversation != kAnyConversation &&
        db.QueryKeptInt(kOfferedInSql, {std::int64_t{fileId}, conversation}))
        return nodes.IsBoundNode(conversation, user);
    // A group chat's own conversation serves no file, even once it is down to one participant:
    // its participants share its keys, so none of them is proven there. A participant whose
    // identity is bound in it therefore fetches its offers in a conversation where he is the one
    // proven peer (the caller has checked that).
    auto offers = db.GetTable(
        "select tempshareentity.conversation_guid from tempshare,tempshareentity where tempshare.file_id = " +
        std::to_string(fileId) +
        " and tempshare.count > 0 and tempshareentity.tempshare_id = tempshare.tempshare_id");
    for (; !offers->Eof(); offers->Next()) {
        const std::string guid = GetStringColumn(*offers, "conversation_guid");
        if (!guid.empty() && guid != kAnyConversation && guid != conversation &&
            nodes.WasGroupConversation(guid) && nodes.IsBoundNode(guid, user))
            return true;
    }
    return false;
}

bool IsFolderSharedWith(std::int32_t folderId, const std::string& user) {
    if (!IsFriendRequester(user))
        return false;
    return ShareDatabase().QueryKeptInt(kFolderGrantedSql, {user, std::int64_t{folderId}}).has_value();
}

bool CanPush(const std::string& user) {
    try {
        auto t = OpenTable<TUsersTable>()->RunQuery("select canpush from users where users_name = " +
                                                    SQLString(user));
        if (t->Count() == 0)
            return false;
        return GetBooleanColumn(*t, "canpush");
    } catch (const std::exception& e) {
        LogException("TTessalyServer.CanPush", e);
        throw;
    }
}

bool IsPlainDropboxName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name[0] == '.')
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    return true;
}

std::string PendingUploadPath(const std::string& folder, const std::string& name) {
    return Join(folder, "." + name + kPendingSuffix);
}

std::string GetUniqueFilename(const std::string& folder, const std::string& name) {
    auto taken = [&](const std::string& candidate) {
        return Exists(Join(folder, candidate)) || Exists(PendingUploadPath(folder, candidate));
    };
    if (!taken(name))
        return name;
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    for (int n = 1; n <= kMaxUniqueTries; ++n) {
        const std::string candidate = stem + "[" + std::to_string(n) + "]" + ext;
        if (!taken(candidate))
            return candidate;
    }
    throw Exception("No free name for " + name);
}

TFileStream* CreatePendingUpload(const std::string& folder, std::string& name) {
    const std::string wanted = name;
    for (int attempt = 0; attempt < kMaxUniqueTries; ++attempt) {
        const std::string candidate = GetUniqueFilename(folder, wanted);
        const std::string pending = PendingUploadPath(folder, candidate);
        const int fd = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            name = candidate;
            return new TFileStream(fd);
        }
        if (errno != EEXIST)
            throw Exception("Cannot create file " + Join(folder, candidate) + ": " + std::strerror(errno));
        // Another upload took the name between the look-up and the creation: take the next.
    }
    throw Exception("No free name for " + wanted);
}

void RemoveLeftoverUploads(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return; // no drop box yet: nothing left over
    const std::string suffix = kPendingSuffix;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > suffix.size() + 1 && name[0] == '.' &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = Join(folder, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.c_str());
    }
}

std::string CompleteUpload(const std::string& folder, const std::string& name, const TFileStream& stream) {
    if (::fsync(stream.Descriptor()) != 0)
        throw Exception(std::string("Cannot write the file: ") + std::strerror(errno));
    const std::string pending = PendingUploadPath(folder, name);
    std::string final = name;
    for (int attempt = 0; attempt < kMaxUniqueTries; ++attempt) {
        // link() never replaces: a file that took the name meanwhile is kept and the upload moves on.
        if (::link(pending.c_str(), Join(folder, final).c_str()) == 0) {
            ::unlink(pending.c_str());
            const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
            return final;
        }
        if (errno != EEXIST)
            throw Exception("Cannot complete file " + Join(folder, final) + ": " + std::strerror(errno));
        final = GetUniqueFilename(folder, name);
        if (final == name) // the pending file itself is gone: nothing left to complete
            throw Exception("Cannot complete file " + Join(folder, name));
    }
    throw Exception("No free name for " + name);
}
