#pragma once

#include "common/base/datetime.h"
#include "common/db/qvtable.h"

#include <cstdint>
#include <string>

class TMutex;

// A friend heard on the local network: his user id, the address he announced ("host|port", as it
// arrived) and the local time of the last successful probe of it.
class TIPInfo : public TEntity {
  public:
    void Assign(const TEntity& source) override;
    std::string Name;
    std::string Address;
    TDateTime Stamp = 0;
};

// Table ipinfo of the ip-info database QVIPInfo.db. Every text goes into SQL quoted by the table.
// Callers hold the named mutex "LocalBroadcast" around every use (LocalBroadcastMutex()).
class TIPInfoTable : public TQVIPTable {
  public:
    static constexpr const char* kCreateSQL =
        "create table ipinfo (ipinfo_id integer primary key, ipinfo_name "
        "varchar(80) not null, ipaddress varchar(15), stamp date);";
    // A LAN address counts while its stamp is younger than this (whole seconds).
    static constexpr int kFreshSeconds = 60;

    std::string GetTableName() const override { return "ipinfo"; }
    std::string GetCreateSQL() const override { return kCreateSQL; }
    std::string GetDeleteSQL(const TEntity& entity) const override;
    std::string GetFindSQL(const TEntity& entity) const override;
    std::string GetInsertSQL(const TEntity& entity) const override;
    std::string GetSelectAllSQL() const override { return "select * from ipinfo"; }
    std::string GetUpdateSQL(const TEntity& entity) const override;
    void ReadRecord(TEntity& entity, const TSQLiteTable& table) const override;

    // The stored address of the user when its stamp is less than 60 whole seconds from now (either
    // way: a stamp in the future by a minute or more does not count either); else empty.
    std::string GetFreshAddress(const std::string& userName, TDateTime now);
    std::string GetFreshAddress(const std::string& userName) { return GetFreshAddress(userName, Now()); }
    // Records the address with the stamp: the user's row is updated, or made when he has none.
    void Store(const std::string& userName, const std::string& address, TDateTime stamp);
    void Store(const std::string& userName, const std::string& address) { Store(userName, address, Now()); }
    // "delete from ipinfo".
    void Clear();
};

// The named mutex "LocalBroadcast" that guards every access to the table, made on first use.
extern const char kLocalBroadcastMutex[];
TMutex& LocalBroadcastMutex();
// Frees it (module end; tests between homes).
void FreeLocalBroadcastMutex();

// Start-up: makes the table when the program is installed and it is missing.
void CreateIPInfoTable();

// What the rest of the core asks the LAN module.
class TQueryBroadcast {
  public:
    // Under the mutex: the user's fresh LAN address ("host|port"), else empty. Never raises: a
    // failure is logged and gives an empty address.
    static bool GetAddress(const std::string& userName, std::string& address);
};
