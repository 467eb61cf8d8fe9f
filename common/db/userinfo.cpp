#include "common/db/userinfo.h"

#include "common/base/pathinfo.h"
#include "common/db/qvsqlitedb.h"
#include "common/db/sqlitedatabase.h"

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

TLocalUserData GetLocalUserId() {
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
