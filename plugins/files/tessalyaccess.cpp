#include "plugins/files/tessalyaccess.h"

#include "common/base/debuglog.h"
#include "common/db/filetables.h"
#include "common/db/qvtable.h"
#include "common/db/sharequeries.h"
#include "common/db/sqlitedatabase.h"
#include "common/settings/transportsettings.h"
#include "common/db/userstable.h"
#include "network/nodeinformation.h"
#include "platform/exception.h"
#include "plugins/files/filestream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxUniqueTries = 100000;
constexpr char kPendingSuffix[] = ".qvpart";

// The ids granted to the friend directly or through one of his groups (entry type 0).
std::string GrantedTo(const std::string& user) {
    const std::string name = SQLString(user);
    return "(select security.filedir_id from security,users where ((users.users_name = " + name +
           " and security.isgroup = 0 and security.entity_id = users.users_id) or (security.isgroup <> 0 and "
           "security.entity_id in (select groupuser.groups_id from groupuser,users where users.users_name "
           "= " +
           name + " and groupuser.users_id = users.users_id))) and security.entry_type=0)";
}

bool HasRow(const std::string& query) {
    return OpenTable<TFileTable>()->RunQuery(query)->Count() > 0;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace

bool IsFriendRequester(const std::string& user) {
    if (user.empty() || user == TTransportSettings::GetUserId())
        return false;
    return HasRow("select users_id from users where users_name = " + SQLString(user));
}

bool IsFileSharedWith(std::int32_t fileId, const std::string& user) {
    if (!IsFriendRequester(user))
        return false;
    const std::string id = std::to_string(fileId);
    if (HasRow("select file_id from file where file_id = " + id + " and file_id in " + GrantedTo(user)))
        return true;
    // A file offered in a chat is shared with that conversation's participants while it lasts;
    // a participant whose identity is not bound there (added by a join notice) gets nothing.
    auto offers = OpenTable<TFileTable>()->RunQuery(
        "select tempshareentity.conversation_guid from tempshare,tempshareentity where tempshare.file_id = " +
        id + " and tempshare.count > 0 and tempshareentity.tempshare_id = tempshare.tempshare_id");
    for (; !offers->Eof(); offers->Next()) {
        const std::string guid = GetStringColumn(*offers, "conversation_guid");
        if (!guid.empty() && guid != kAnyConversation && TNodeInformation().IsBoundNode(guid, user))
            return true;
    }
    return false;
}

bool IsFolderSharedWith(std::int32_t folderId, const std::string& user) {
    if (!IsFriendRequester(user))
        return false;
    return HasRow("select directory_id from directory where directory_id = " + std::to_string(folderId) +
                  " and directory_id in " + GrantedTo(user));
}

bool CanPush(const std::string& user) {
    try {
        auto t = OpenTable<TUsersTable>()->RunQuery("select canpush from users where users_name = " +
                                                    SQLString(user));
        if (t->Count() == 0)
            return false;
        return GetBooleanColumn(*t, "canpush");
    } catch (const std::exception& e) {
        WriteLog(std::string("Exception in TTessalyServer.CanPush : ") + e.what());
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
