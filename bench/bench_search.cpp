// One page of a friend's search over the local user's shares (the file plug-in's "FSSch" query),
// over 100,000 and 1,000,000 shared files with the indexes that sharing makes. The mix: a search by
// kind, by a word that starts names and by a size range, each common enough to fill a page, and the
// next pages of each. Beside it, what may scan: a substring of a rare name, the count of a word and
// the count of one kind ("FSSct"). The references: the same SELECTs run bare through the SQLite C
// API in this process (interleaved rounds with ours), and by the sqlite3 shell on the same file in
// the same run (its own timer, so its start is not counted), and the plain primary-key read of a
// page of rows.
#include "bench/benchhome.h"
#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/qvtable.h"
#include "common/db/securitytables.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userstable.h"
#include "common/settings/transportsettings.h"
#include "platform/registry.h"
#include "plugins/files/fssearch.h"
#include "sharing/sharesession.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct SearchHome : qvbench::TBenchHome {
    explicit SearchHome(int files) {
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        TTransportSettings::Open();
        TTransportSettings::SetUserId("me");
        Fill(files);
    }

    // 50 friends in 5 groups; files in 1,000 folders; three quarters of the files granted (to the
    // friend "ann" directly, to a group she is in, or to others), a few with other entry types.
    static void Fill(int files) {
        auto table = OpenTable<TFileTable>();
        TSQLiteDatabase& db = table->DB().Database();
        TSQLiteTransaction transaction(db);
        for (int u = 1; u <= 50; ++u)
            db.ExecSQL("insert into users (users_id,users_name,status,pending,flags,canpush) values (" +
                       std::to_string(u) + ",'" + (u == 1 ? std::string("ann") : "user" + std::to_string(u)) +
                       "','Offline',0,0,0)");
        for (int g = 1; g <= 5; ++g)
            db.ExecSQL("insert into groups (groups_id,group_name,colour) values (" + std::to_string(g) +
                       ",'g" + std::to_string(g) + "',0)");
        for (int m = 1; m <= 50; ++m)
            db.ExecSQL("insert into groupuser (groupuser_id,groups_id,users_id) values (" +
                       std::to_string(m) + "," + std::to_string(1 + m % 5) + "," + std::to_string(m) + ")");
        for (int d = 1; d <= 1000; ++d)
            db.ExecSQL("insert into directory (directory_id,directory_name,full_path,share_path,parent_id) "
                       "values (" +
                       std::to_string(10000000 + d) + ",'d" + std::to_string(d) + "','/s/d" +
                       std::to_string(d) + "','d" + std::to_string(d) + "',1)");
        static const char* const kinds[] = {"audio", "video", "image", "officedoc", "general"};
        static const char* const words[] = {"holiday", "report",  "song",  "photo",
                                            "draft",   "invoice", "track", "clip"};
        std::mt19937 rng(7);
        for (int f = 1; f <= files; ++f) {
            char modified[32];
            const auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
            std::snprintf(modified, sizeof modified, "20%02u-%02u-%02u %02u:%02u:%02u", pick(20),
                          1 + pick(12), 1 + pick(28), pick(24), pick(60), pick(60));
            // One file in 20,000 has a rare name.
            const std::string name = f % 20000 == 0
                                         ? "zebracrossing" + std::to_string(f) + ".txt"
                                         : std::string(words[rng() % 8]) + " " + std::to_string(f) + ".x";
            db.ExecSQL("insert into file "
                       "(file_id,file_name,directory_id,file_size,file_type,modified,created,accessed,"
                       "year,duration,bitrate,samplerate,protected,width,height,bitdepth) values (" +
                       std::to_string(f) + ",'" + name + "'," + std::to_string(10000001 + rng() % 1000) +
                       "," + std::to_string(rng() % 10000000) + ",'" + kinds[rng() % 5] + "','" + modified +
                       "','" + modified + "','" + modified + "',2000,100,128000,44100,0,0,0,0)");
            const unsigned who = rng() % 8;
            if (who < 6) {
                // Granted to ann (0-1), to a group of hers (2-3: ann is in group 2), or to others.
                const bool group = who == 2 || who == 3 || who == 5;
                const int entity = who < 2 ? 1 : who < 4 ? 2 : group ? 3 : 7;
                db.ExecSQL(
                    "insert into security (security_id,filedir_id,entity_id,isgroup,entry_type) values (" +
                    std::to_string(f) + "," + std::to_string(f) + "," + std::to_string(entity) + "," +
                    (group ? "-1" : "0") + "," + (f % 97 == 0 ? "1" : "0") + ")");
            }
        }
        transaction.Commit();
        // The indexes as sharing makes them, and no statistics: the program never gathers any.
        TShareSession session(&table->DB());
        session.EnsureIndexes();
    }
};

// One home per size, made on first use and kept for the run.
void UseHome(int files) {
    static std::map<int, std::unique_ptr<SearchHome>> homes;
    static int current = 0;
    if (current == files)
        return;
    homes.clear(); // one home (its environment) at a time
    homes[files] = std::make_unique<SearchHome>(files);
    current = files;
}

std::string Request(const std::string& criteria, int offset) {
    return "<VXMessage><user>ann</user><nodes><searchterms>" + criteria +
           "</searchterms></nodes><limit>50</limit>"
           "<offset>" +
           std::to_string(offset) + "</offset></VXMessage>";
}

const char* const kMix[] = {
    "<searchfor/></searchterms><categories><c>image</c></categories><searchterms>",
    "<searchfor Filename=\"holiday\"/>",
    "<searchfor MinSize=\"1000000\" MaxSize=\"3000000\"/>",
};

// The median of times (ms), and the one at q; 0 when there are none.
double At(std::vector<double> times, double q) {
    if (times.empty())
        return 0;
    std::sort(times.begin(), times.end());
    return times[static_cast<std::size_t>(q * static_cast<double>(times.size() - 1))];
}

double Mean(const std::vector<double>& times) {
    double sum = 0;
    for (const double t : times)
        sum += t;
    return times.empty() ? 0 : sum / static_cast<double>(times.size());
}

void BM_SearchPageMix(benchmark::State& state) {
    UseHome(static_cast<int>(state.range(0)));
    int round = 0;
    std::vector<double> all, byKind[3];
    for (auto _ : state) {
        const std::string r = Request(kMix[round % 3], 50 * ((round / 3) % 4));
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(TFSSearch().Search(r));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        all.push_back(ms);
        byKind[round % 3].push_back(ms);
        ++round;
    }
    state.counters["p50_ms"] = At(all, 0.5);
    state.counters["p99_ms"] = At(all, 0.99);
    state.counters["mean_ms"] = Mean(all);
    state.counters["kind_p50_ms"] = At(byKind[0], 0.5);
    state.counters["word_p50_ms"] = At(byKind[1], 0.5);
    state.counters["size_p50_ms"] = At(byKind[2], 0.5);
}

void BM_SearchPageRareName(benchmark::State& state) {
    UseHome(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(TFSSearch().Search(Request("<searchfor Filename=\"zebracross\"/>", 0)));
}

// A count stopped by its step limit (TFSSearch::kStepsPerFile) would be counted here, not fatal.
void CountStopped(benchmark::State& state, const std::string& request) {
    int stopped = 0;
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(TFSSearch().Count(request));
        } catch (const ESQLiteException&) {
            ++stopped;
        }
    }
    state.counters["stopped"] = stopped;
}

void BM_SearchCount(benchmark::State& state) {
    UseHome(static_cast<int>(state.range(0)));
    CountStopped(state, Request("<searchfor Filename=\"holiday\"/>", 0));
}

const std::string kKindCount = "<searchfor/></searchterms><categories><c>image</c></categories><searchterms>";

void BM_SearchCountKind(benchmark::State& state) {
    UseHome(static_cast<int>(state.range(0)));
    CountStopped(state, Request(kKindCount, 0));
}

// The statement our search runs for a request.
std::string StatementOf(const std::string& request, bool count) {
    TFSSearch s;
    if (!s.ParseRequest(request, "me"))
        throw std::runtime_error("the request leads to no statement");
    return count ? s.CountStatement() : s.SearchStatement();
}

// The times (ms) the sqlite3 shell gives for the statements, run in order by one shell on the
// share database with its own settings; empty when the shell is missing. Its timer counts whole
// milliseconds; wallMs, when given, gets the wall time of the whole run.
std::vector<double> ShellTimes(const std::vector<std::string>& statements, double* wallMs = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    const std::string script = PathInfo().Root() + "/shell.sql";
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        if (f == nullptr)
            return {};
        std::fputs(".timer on\n", f);
        for (const std::string& s : statements)
            std::fprintf(f, "%s;\n", s.c_str());
        std::fclose(f);
    }
    const std::string command = "sqlite3 -batch '" + PathInfo().GetDBPath() + "' < '" + script + "'";
    std::FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr)
        return {};
    std::vector<double> times;
    std::array<char, 4096> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), out) != nullptr) {
        double seconds = 0;
        if (std::sscanf(line.data(), "Run Time: real %lf", &seconds) == 1)
            times.push_back(seconds * 1000);
    }
    ::pclose(out);
    if (wallMs != nullptr)
        *wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return times;
}

// The page mix of BM_SearchPageMix, statement for statement, through the shell.
void BM_ShellSearchPageMix(benchmark::State& state) {
    UseHome(static_cast<int>(state.range(0)));
    std::vector<std::string> statements;
    for (int round = 0; round < 120; ++round)
        statements.push_back(StatementOf(Request(kMix[round % 3], 50 * ((round / 3) % 4)), false));
    std::vector<double> all, byKind[3];
    double mean = 0;
    for (auto _ : state) {
        // The mean from the wall time, less a run of no statement (the shell's start and end),
        // below the timer's whole milliseconds.
        double empty = 0, wall = 0;
        ShellTimes({}, &empty);
        const std::vector<double> times = ShellTimes(statements, &wall);
        if (times.size() != statements.size()) {
            state.SkipWithError("the sqlite3 shell did not run every statement");
            return;
        }
        mean = (wall - empty) / static_cast<double>(statements.size());
        for (std::size_t i = 0; i < times.size(); ++i) {
            all.push_back(times[i]);
            byKind[i % 3].push_back(times[i]);
        }
    }
    state.counters["mean_ms"] = mean;
    state.counters["p50_ms"] = At(all, 0.5);
    state.counters["p99_ms"] = At(all, 0.99);
    state.counters["kind_p50_ms"] = At(byKind[0], 0.5);
    state.counters["word_p50_ms"] = At(byKind[1], 0.5);
    state.counters["size_p50_ms"] = At(byKind[2], 0.5);
}

// The counts of BM_SearchCount and BM_SearchCountKind through the shell, three of each.
void BM_ShellCounts(benchmark::State& state) {
    UseHome(static_cast<int>(state.range(0)));
    const std::string word = StatementOf(Request("<searchfor Filename=\"holiday\"/>", 0), true);
    const std::string kind = StatementOf(Request(kKindCount, 0), true);
    std::vector<double> words, kinds;
    for (auto _ : state) {
        const std::vector<double> times = ShellTimes({word, kind, word, kind, word, kind});
        if (times.size() != 6) {
            state.SkipWithError("the sqlite3 shell did not run every statement");
            return;
        }
        for (std::size_t i = 0; i < times.size(); ++i)
            (i % 2 == 0 ? words : kinds).push_back(times[i]);
    }
    state.counters["word_p50_ms"] = At(words, 0.5);
    state.counters["kind_p50_ms"] = At(kinds, 0.5);
}

// The same statements run bare through the SQLite C API in this process, on a connection of the
// engine's defaults opened once: prepared, stepped, every column read as text.
struct TBareConnection {
    TBareConnection() {
        if (sqlite3_open_v2(PathInfo().GetDBPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the share database");
    }
    ~TBareConnection() { sqlite3_close(db); }
    // The rows of the statement.
    int Run(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        int rows = 0;
        std::size_t chars = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ++rows;
            for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
                sqlite3_column_text(stmt, c);
                chars += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
            }
        }
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(chars);
        return rows;
    }
    sqlite3* db = nullptr;
};

// The page mix of BM_SearchPageMix, statement for statement, bare.
void BM_CApiSearchPageMix(benchmark::State& state) {
    UseHome(static_cast<int>(state.range(0)));
    std::vector<std::string> statements;
    for (int round = 0; round < 12; ++round)
        statements.push_back(StatementOf(Request(kMix[round % 3], 50 * ((round / 3) % 4)), false));
    TBareConnection bare;
    int round = 0;
    std::vector<double> all;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bare.Run(statements[static_cast<std::size_t>(round++ % 12)]);
        all.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["p50_ms"] = At(all, 0.5);
    state.counters["mean_ms"] = Mean(all);
}

// The count of BM_SearchCountKind, bare.
void BM_CApiCountKind(benchmark::State& state) {
    UseHome(static_cast<int>(state.range(0)));
    const std::string kind = StatementOf(Request(kKindCount, 0), true);
    TBareConnection bare;
    for (auto _ : state)
        bare.Run(kind);
}

// The reference: a page of the same columns read by primary key on a fresh connection.
void BM_ReferencePageByKey(benchmark::State& state) {
    UseHome(static_cast<int>(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        auto table = OpenTable<TFileTable>();
        benchmark::DoNotOptimize(
            table->RunQuery("select file.*, directory.share_path from file, directory where file.file_id > " +
                            std::to_string(1000 * (round++ % 50)) +
                            " and directory.directory_id = file.directory_id order by "
                            "file.file_id limit 50"));
    }
}

// Every benchmark over 100,000 files, then every one over 1,000,000: the home is made once per size.
const bool kRegistered = [] {
    for (const int files : {100000, 1000000}) {
        // Ours and the bare statements, in interleaved rounds.
        for (int round = 1; round <= 3; ++round) {
            const std::string suffix = "/round" + std::to_string(round);
            benchmark::RegisterBenchmark(("SearchPageMix" + suffix).c_str(), BM_SearchPageMix)
                ->Arg(files)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(2.0);
            benchmark::RegisterBenchmark(("CApiSearchPageMix" + suffix).c_str(), BM_CApiSearchPageMix)
                ->Arg(files)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(2.0);
            // Wall time: a count over many files is split over several threads.
            benchmark::RegisterBenchmark(("SearchCountKind" + suffix).c_str(), BM_SearchCountKind)
                ->Arg(files)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("CApiCountKind" + suffix).c_str(), BM_CApiCountKind)
                ->Arg(files)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark("ShellSearchPageMix", BM_ShellSearchPageMix)
            ->Arg(files)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark("ShellCounts", BM_ShellCounts)
            ->Arg(files)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark("SearchPageRareName", BM_SearchPageRareName)
            ->Arg(files)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("SearchCount", BM_SearchCount)
            ->Arg(files)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("ReferencePageByKey", BM_ReferencePageByKey)
            ->Arg(files)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
