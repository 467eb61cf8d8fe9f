#include "common/db/qvsqlitedb.h"

#include "common/db/qvinforecord.h"
#include "common/db/sqlitedatabase.h"

#include <algorithm>
#include <climits>
#include <vector>

TQVSQLiteDB::TQVSQLiteDB(const std::string& path, const std::string& counterList,
                         const std::string& firstValues)
    : path_(path), db_(std::make_unique<TSQLiteDatabase>(path)) {
    info_ = std::make_unique<TQVInfoRecord>(
        path, counterList, firstValues, [this](const std::string& counter) { return CounterFloor(counter); });
}

TQVSQLiteDB::~TQVSQLiteDB() {
    info_.reset();
    db_.reset();
}

void TQVSQLiteDB::Exec(const std::string& sql) {
    db_->ExecSQL(sql);
}

std::unique_ptr<TSQLiteTable> TQVSQLiteDB::Query(const std::string& sql) {
    return db_->GetTable(sql);
}

std::unique_ptr<TSQLiteTable> TQVSQLiteDB::QueryCached(const std::string& sql) {
    return db_->GetTableCached(sql);
}

std::int32_t TQVSQLiteDB::NextId(const std::string& counter) {
    if (!db_->InTransaction()) {
        reserved_.clear();
        return info_->NextId(counter);
    }
    Reserved& r = reserved_[counter];
    if (r.next == r.end) {
        constexpr std::int32_t kLongestRun = 256;
        r.run = r.run == 0 ? 1 : std::min(r.run * 2, kLongestRun);
        r.next = info_->NextIds(counter, r.run);
        r.end = r.next + r.run;
    }
    return r.next++;
}

std::int32_t TQVSQLiteDB::CounterFloor(const std::string& counter) {
    // The files and folders share one counter; every other counter is named after its table.
    const std::vector<std::string> tables = counter == "filedir"
                                                ? std::vector<std::string>{"file", "directory"}
                                                : std::vector<std::string>{counter};
    std::int64_t largest = 0;
    for (const std::string& table : tables) {
        if (!db_->TableExists(table))
            continue;
        // The id is the first column of every table of the system.
        auto columns = db_->GetTable("pragma table_info(\"" + table + "\")");
        if (columns->Count() == 0)
            continue;
        std::string idColumn = columns->FieldByName("name");
        std::string quotedColumn;
        for (char c : idColumn) {
            quotedColumn += c;
            if (c == '"')
                quotedColumn += '"';
        }
        auto max = db_->GetTable("select max(\"" + quotedColumn + "\") from \"" + table + "\"");
        if (max->Count() > 0)
            largest = std::max(largest, max->FieldAsInt64(0));
    }
    if (largest <= 0)
        return 0;
    return static_cast<std::int32_t>(std::min<std::int64_t>(largest + 1, INT32_MAX));
}

void TQVSQLiteDB::RaiseCounters() {
    for (const std::string& counter : info_->CounterNames()) {
        // The floor is read before the mutex is taken: rows added meanwhile took their ids from
        // the counter, which is then already above them.
        // Also with no rows: a counter missing from a key file cut short is made again.
        info_->RaiseCounter(counter, CounterFloor(counter));
    }
}
