/*
 * Stores the last known LAN address of each friend in an SQLite table and hands it out only while
 * its stamp is fresh. Store writes one row per user name; TQueryBroadcast::GetAddress reads it
 * back under a named mutex and turns any failure into an empty address. That mutex is made on
 * first use and freed with the process-wide services.
 */
#include "network/ipinfotable.h"

#include "common/base/debuglog.h"
#include "common/base/namedmutex.h"
#include "common/db/sqlitedatabase.h"
#include "platform/services.h"

#include <cmath>
#include <memory>
#include <mutex>

const char kLocalBroadcastMutex[] = "LocalBroadcast";

namespace {

std::string Num(std::int32_t v) {
    return std::to_string(v);
}

struct Module {
    std::mutex lock;
    std::unique_ptr<TMutex> mutex;
};

Module& M() {
    // Never deleted, so it stays valid for FreeLocalBroadcastMutex however late in the process
    // that runs.
    static auto* m = new Module();
    return *m;
}

// Whole seconds between two times, either way; through whole milliseconds, so a stamp read back
// from its text is not a hair short.
std::int64_t SecondsBetween(TDateTime a, TDateTime b) {
    // Times are in days. A minute apart may come out as 59999.9999 ms; rounding gives 60000 and so
    // 60 seconds, where cutting off would give 59. A true 59999 ms still gives 59.
    const auto ms = std::llround(std::fabs(a - b) * 86400000.0);
    return ms / 1000;
}

} // namespace

void TIPInfo::Assign(const TEntity& source) {
    TEntity::Assign(source);
    const auto& i = EntityAs<TIPInfo>(source);
    Name = i.Name;
    Address = i.Address;
    Stamp = i.Stamp;
}

std::string TIPInfoTable::GetDeleteSQL(const TEntity& entity) const {
    return "delete from ipinfo where ipinfo_id = " + Num(entity.Id);
}

std::string TIPInfoTable::GetFindSQL(const TEntity& entity) const {
    return "select ipinfo_id from ipinfo where ipinfo_name = " + SQLString(EntityAs<TIPInfo>(entity).Name);
}

std::string TIPInfoTable::GetInsertSQL(const TEntity& entity) const {
    const auto& i = EntityAs<TIPInfo>(entity);
    return "insert into ipinfo (ipinfo_id,ipinfo_name,ipaddress, stamp) values (" + Num(i.Id) + "," +
           SQLString(i.Name) + "," + SQLString(i.Address) + "," + SQLString(DateTimeToYMDText(i.Stamp)) + ")";
}

std::string TIPInfoTable::GetUpdateSQL(const TEntity& entity) const {
    const auto& i = EntityAs<TIPInfo>(entity);
    return "update ipinfo set ipinfo_name = " + SQLString(i.Name) + ",ipaddress = " + SQLString(i.Address) +
           ",stamp = " + SQLString(DateTimeToYMDText(i.Stamp)) + " where ipinfo_id = " + Num(i.Id);
}

// Fields are read by position, so this depends on the column order in kCreateSQL; column 0 is the
// id.
void TIPInfoTable::ReadRecord(TEntity& entity, const TSQLiteTable& table) const {
    auto& i = EntityAs<TIPInfo>(entity);
    i.Name = table.FieldAsString(1);
    i.Address = table.FieldAsString(2);
    i.Stamp = YMDTextToDateTime(table.FieldAsString(3));
}

std::string TIPInfoTable::GetFreshAddress(const std::string& userName, TDateTime now) {
    auto t = RunQuery("select ipaddress,stamp from ipinfo where ipinfo_name = " + SQLString(userName));
    if (t->Eof())
        return {};
    TDateTime stamp = 0;
    try {
        stamp = YMDTextToDateTime(t->FieldAsString(1));
    } catch (const Exception&) {
        return {}; // a stamp that is no date is not fresh
    }
    // A stamp 59 seconds away in either direction still counts, one 60 seconds away does not. A
    // zero stamp is treated as none.
    if (stamp == 0 || SecondsBetween(now, stamp) >= kFreshSeconds)
        return {};
    return t->FieldAsString(0);
}

void TIPInfoTable::Store(const std::string& userName, const std::string& address, TDateTime stamp) {
    TIPInfo info;
    info.Name = userName;
    info.Address = address;
    info.Stamp = stamp;
    // The look-up and the write are one transaction, so a row is never added twice.
    TSQLiteTransaction transaction(DB().Database());
    // Rows are matched by name, as the new info carries no id of its own yet.
    if (FindEntity(info))
        UpdateEntity(info);
    else
        InsertEntity(info);
    transaction.Commit();
}

void TIPInfoTable::Clear() {
    RunStatement("delete from ipinfo");
}

// The inner lock covers only making the object; callers still have to take the returned mutex. The
// reference is valid until FreeLocalBroadcastMutex, after which the next call makes a new one.
TMutex& LocalBroadcastMutex() {
    Module& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    if (!m.mutex)
        m.mutex = std::make_unique<TMutex>(kLocalBroadcastMutex);
    return *m.mutex;
}

void FreeLocalBroadcastMutex() {
    Module& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    m.mutex.reset();
}

void CreateIPInfoTable() {
    StartUpTables<TIPInfoTable>();
}

bool TQueryBroadcast::GetAddress(const std::string& userName, std::string& address) {
    address.clear();
    try {
        // Declared before the table, so the table is closed before the mutex is released.
        TMutexLock lock(LocalBroadcastMutex());
        // This throw lands in the catch below: a mutex that cannot be had is logged and reported
        // as no address.
        if (!lock.Held())
            throw Exception(std::string("The mutex ") + kLocalBroadcastMutex + " could not be taken");
        auto table = OpenTable<TIPInfoTable>();
        address = table->GetFreshAddress(userName);
    } catch (const std::exception& e) {
        LogException("TQueryBroadcast.GetAddress", e);
        address.clear();
    }
    return !address.empty();
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeLocalBroadcast(platform::TService::LocalBroadcast, "LocalBroadcast",
                                                  &FreeLocalBroadcastMutex);
} // namespace
