#include "common/db/userinfo.h"

#include "common/base/pathinfo.h"
#include "common/db/qvsqlitedb.h"
#include "common/db/sqlitedatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <optional>

void TUserInfo::Assign(const TEntity& source) {
    TEntity::Assign(source);
    Name = EntityAs<TUserInfo>(source).Name;
}

std::string TUserInfoTable::GetDeleteSQL(const TEntity& entity) const {
    return "delete from userinfo where userinfo_id = " + std::to_string(entity.Id);
}

std::string TUserInfoTable::GetFindSQL(const TEntity&) const {
    return "select userinfo_id from userinfo where userinfo_id = 1";
}

std::string TUserInfoTable::GetInsertSQL(const TEntity& entity) const {
    const auto& u = EntityAs<TUserInfo>(entity);
    return "insert into userinfo(userinfo_id,userinfo_name) values (" + std::to_string(u.Id) + "," +
           SQLString(u.Name) + ")";
}

std::string TUserInfoTable::GetUpdateSQL(const TEntity& entity) const {
    const auto& u = EntityAs<TUserInfo>(entity);
    return "update userinfo set userinfo_name = " + SQLString(u.Name) +
           " where userinfo_id = " + std::to_string(u.Id);
}

void TUserInfoTable::ReadRecord(TEntity& entity, const TSQLiteTable& table) const {
    EntityAs<TUserInfo>(entity).Name = table.FieldAsString(1);
}

namespace {

// The local user's id changes only at log-on, yet it is asked for on every message a peer sends
// or receives: it is kept with a stamp of the database file, the file's identity, size and change
// time and SQLite's change counter (bytes 24-27 of its header, raised by every committed write in
// the rollback journal mode the program uses). A write by any process, or another file in its
// place, makes the next call read the table again.
struct TFileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t changedNs = 0; // the inode's change time
    std::uint32_t changes = 0;
    bool operator==(const TFileStamp&) const = default;
};

std::optional<TFileStamp> StampOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    unsigned char header[28] = {};
    const bool read = ::fstat(fd, &st) == 0 && ::pread(fd, header, sizeof header, 0) == sizeof header;
    ::close(fd);
    if (!read)
        return std::nullopt;
    TFileStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.changedNs = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    stamp.changes = (std::uint32_t{header[24]} << 24) | (std::uint32_t{header[25]} << 16) |
                    (std::uint32_t{header[26]} << 8) | std::uint32_t{header[27]};
    return stamp;
}

struct TKeptUserId {
    std::mutex lock;
    std::string path;
    std::optional<TFileStamp> stamp; // none: nothing kept
    std::string userId;
};

TKeptUserId& KeptUserId() {
    static TKeptUserId kept;
    return kept;
}

} // namespace

TLocalUserData GetLocalUserId() {
    TLocalUserData data;
    if (!IsInstalled())
        return data;
    const std::string path = PathInfo().GetInfoDBPath();
    // The stamp is taken before the read: a write in between makes the kept stamp old, never the id.
    const std::optional<TFileStamp> stamp = StampOf(path);
    TKeptUserId& kept = KeptUserId();
    if (stamp) {
        std::lock_guard<std::mutex> guard(kept.lock);
        if (kept.stamp && kept.path == path && *kept.stamp == *stamp) {
            data.UserId = kept.userId;
            return data;
        }
    }
    auto table = OpenTable<TUserInfoTable>();
    auto t = table->RunQuery("select * from userinfo where userinfo_id = 1");
    if (t->Count() > 0)
        data.UserId = t->FieldByName("userinfo_name");
    if (stamp) {
        std::lock_guard<std::mutex> guard(kept.lock);
        kept.path = path;
        kept.stamp = stamp;
        kept.userId = data.UserId;
    }
    return data;
}

void SetLocalUserId(const TLocalUserData& data) {
    if (!IsInstalled())
        return;
    auto table = OpenTable<TUserInfoTable>();
    // The check and the write are one transaction, so two processes storing the id at once never
    // both insert row 1.
    TSQLiteTransaction transaction(table->DB().Database());
    {
        auto t = table->RunQuery("select userinfo_id from userinfo where userinfo_id = 1");
        if (t->Count() == 0)
            table->RunStatement("insert into userinfo (userinfo_id,userinfo_name) values (1," +
                                SQLString(data.UserId) + ")");
        else
            table->RunStatement("update userinfo set userinfo_name = " + SQLString(data.UserId) +
                                " where userinfo_id = 1");
    }
    transaction.Commit();
    std::lock_guard<std::mutex> guard(KeptUserId().lock);
    KeptUserId().stamp.reset();
}

void CreateUserInfoTable() {
    StartUpTables<TUserInfoTable>();
}
