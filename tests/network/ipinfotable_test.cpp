// The ipinfo table of friends heard on the local network, and the 60-second rule of its look-ups.
#include "network/ipinfotable.h"

#include "common/db/sqlitedatabase.h"
#include "platform/registry.h"
#include "tests/network/lanfixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class IPInfoTableTest : public networktest::LanTest {};

// The table object is built directly rather than through OpenTable, because only the statement
// texts are compared.
TEST_F(IPInfoTableTest, StatementsQuoteEveryText) {
    TIPInfoTable table;
    TIPInfo info;
    info.Id = 7;
    info.Name = "o'brien";
    // The quote would end the SQL literal early if it were copied as is; doubled to '' it keeps
    // the whole text, drop statement included, inside one value.
    info.Address = "10.0.0.2|80'; drop table ipinfo; --";
    info.Stamp = EncodeDateTime(2026, 3, 4, 5, 6, 7);
    EXPECT_EQ(table.GetCreateSQL(),
              "create table ipinfo (ipinfo_id integer primary key, ipinfo_name varchar(80) "
              "not null, ipaddress varchar(15), stamp date);");
    EXPECT_EQ(table.GetTableName(), "ipinfo");
    EXPECT_EQ(table.GetSelectAllSQL(), "select * from ipinfo");
    EXPECT_EQ(table.GetDeleteSQL(info), "delete from ipinfo where ipinfo_id = 7");
    // The look-up goes by name, not by id, so a caller that knows only the friend's name can find
    // the row.
    EXPECT_EQ(table.GetFindSQL(info), "select ipinfo_id from ipinfo where ipinfo_name = 'o''brien'");
    EXPECT_EQ(
        table.GetInsertSQL(info),
        "insert into ipinfo (ipinfo_id,ipinfo_name,ipaddress, stamp) values (7,'o''brien','10.0.0.2|80''; "
        "drop table ipinfo; --','2026-03-04 05:06:07')");
    EXPECT_EQ(table.GetUpdateSQL(info),
              "update ipinfo set ipinfo_name = 'o''brien',ipaddress = '10.0.0.2|80''; "
              "drop table ipinfo; --',stamp = '2026-03-04 05:06:07' where ipinfo_id = 7");
}

TEST_F(IPInfoTableTest, StoreAddsOnceThenRefreshes) {
    auto table = OpenTable<TIPInfoTable>();
    EXPECT_TRUE(std::filesystem::exists(PathInfo().GetIPDBPath()));
    const TDateTime first = EncodeDateTime(2026, 1, 2, 3, 4, 5);
    const TDateTime second = EncodeDateTime(2026, 1, 2, 3, 4, 35);
    table->Store("o'brien", "192.168.1.20|8080", first);
    table->Store("carol", "192.168.1.21|80", first);
    // Storing a known name again replaces its address and stamp, so three calls leave two rows.
    // The name with a quote also has to match itself for this to work.
    table->Store("o'brien", "192.168.1.22|8081", second);
    TEntities rows = TEntities::Of<TIPInfo>();
    ASSERT_EQ(table->LoadAll(rows), 2);
    const auto& r = rows.Item<TIPInfo>(0);
    EXPECT_EQ(r.Name, "o'brien");
    EXPECT_EQ(r.Address, "192.168.1.22|8081");
    EXPECT_EQ(DateTimeToYMDText(r.Stamp), "2026-01-02 03:04:35");
    EXPECT_EQ(rows.Item<TIPInfo>(1).Name, "carol");
    table->Clear();
    TEntities none = TEntities::Of<TIPInfo>();
    EXPECT_EQ(table->LoadAll(none), 0);
}

TEST_F(IPInfoTableTest, AddressIsFreshForLessThanSixtySeconds) {
    auto table = OpenTable<TIPInfoTable>();
    // Thirty seconds before midnight at a month's end: 59 seconds later is 00:00:29 on 1 July, so
    // the age must come from the whole date and time, not from the clock fields.
    const TDateTime stamp = EncodeDateTime(2026, 6, 30, 23, 59, 30);
    table->Store("bob", "10.1.1.1|80", stamp);
    // A TDateTime counts days, so one second is 1/86400 of a unit.
    const double second = 1.0 / 86400;
    struct Case {
        double offsetSeconds;
        bool fresh;
    };
    // The limit is exclusive on both sides: 59.999 is still fresh and 60 is not. Negative offsets
    // ask at a time before the stamp, as when the clock was set back, and the same limit applies
    // to them.
    for (const Case& c : {Case{0, true}, Case{59, true}, Case{59.999, true}, Case{60, false},
                          Case{3600, false}, Case{-59, true}, Case{-60, false}}) {
        SCOPED_TRACE(c.offsetSeconds);
        EXPECT_EQ(table->GetFreshAddress("bob", stamp + c.offsetSeconds * second),
                  c.fresh ? "10.1.1.1|80" : "");
    }
    // An unknown name gives the same empty string as an address that is too old, so callers cannot
    // tell the two apart.
    EXPECT_EQ(table->GetFreshAddress("nobody", stamp), "");
    EXPECT_EQ(table->GetFreshAddress("b'ob", stamp), "");
    // A stamp that is not a date is not fresh.
    table->RunStatement("update ipinfo set stamp = 'garbage'");
    EXPECT_EQ(table->GetFreshAddress("bob", stamp), "");
}

TEST_F(IPInfoTableTest, QueryBroadcastReadsUnderTheMutex) {
    // Store without a time must stamp the row close to the present, since the look-up below takes
    // no time either and still finds the address.
    OpenTable<TIPInfoTable>()->Store("bob", "10.1.1.1|80");
    std::string address = "stale";
    EXPECT_TRUE(TQueryBroadcast::GetAddress("bob", address));
    EXPECT_EQ(address, "10.1.1.1|80");
    // The variable still holds bob's address here, so the empty string afterwards shows that a
    // miss clears the output.
    EXPECT_FALSE(TQueryBroadcast::GetAddress("carol", address));
    EXPECT_EQ(address, "");
}

TEST_F(IPInfoTableTest, StartUpMakesTheTableOnlyWhenInstalled) {
    CreateIPInfoTable();
    {
        // The inner block ends this object's life before the file is removed below.
        TSQLiteDatabase db(PathInfo().GetIPDBPath());
        EXPECT_TRUE(db.TableExists("ipinfo"));
    }
    // The file has to go first, or the last check would find the one made by the first call.
    std::filesystem::remove(PathInfo().GetIPDBPath());
    platform::Registry::DeleteKey(platform::Hive::CurrentUser, "Software\\Quorvel");
    CreateIPInfoTable();
    EXPECT_FALSE(std::filesystem::exists(PathInfo().GetIPDBPath()));
}

} // namespace
