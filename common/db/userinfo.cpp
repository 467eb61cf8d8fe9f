#include "common/db/userinfo.h"

#include "common/base/pathinfo.h"
#include "common/db/qvsqlitedb.h"
#include "common/db/sqlitedatabase.h"
#include "platform/registry.h"
#include "platform/requestscope.h"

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

TLocalUserData ReadLocalUserId() {
    TLocalUserData data;
    if (!IsInstalled())
        return data;
    // The id changes only at log-on, yet it is asked for on every message a peer sends or
    // receives: a kept connection answers it from memory while the file is unchanged (any write,
    // by any process, makes the next call read the table again).
    TDatabaseLease db = TDatabaseLease::Of<TUserInfoTable>();
    auto table = OpenTable<TUserInfoTable>(db.DB());
    auto t = table->RunCachedQuery("select * from userinfo where userinfo_id = 1");
    if (t->Count() > 0)
        data.UserId = t->FieldByName("userinfo_name");
    return data;
}

// The id this thread read within its current request scope, and this process' write counts of the
// tables and the registry when it was read.
struct TScopeUserId {
    std::uint64_t point = 0;
    std::uint64_t tableWrites = 0;
    std::uint64_t hiveWrites = 0;
    TLocalUserData data;
};
thread_local TScopeUserId t_scopeUserId;

} // namespace

TLocalUserData GetLocalUserId() {
    // A message asks for the id more than once within its request. The scope is one point in
    // time, as it is for the registry and the tables the id comes from: the first answer holds
    // for the rest of it, unless this process writes to either meanwhile. The counts are read
    // before the look-up, so a write counted during it makes the next call read again.
    const std::uint64_t point = platform::RequestScope::Current();
    const std::uint64_t tableWrites = TSQLiteDatabase::WriteCount();
    const std::uint64_t hiveWrites = platform::Registry::ChangeCount();
    TScopeUserId& kept = t_scopeUserId;
    if (point != 0 && kept.point == point && kept.tableWrites == tableWrites && kept.hiveWrites == hiveWrites)
        return kept.data;
    TLocalUserData data = ReadLocalUserId();
    if (point != 0)
        kept = TScopeUserId{point, tableWrites, hiveWrites, data};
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
}

void CreateUserInfoTable() {
    StartUpTables<TUserInfoTable>();
}
