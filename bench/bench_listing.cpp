// A friend's listing of one shared folder of 10,000 and 30,000 files ("FSLfl" through the file
// plug-in's server, from the request to the reply's text), beside two references measured in the
// same run on the same database: the same SELECT run bare through the SQLite C API in this process
// (prepared, every row stepped, every column read as text), and the same SELECT in the sqlite3
// shell (its own timer, its rows printed into a pipe). Three interleaved rounds; each reports its
// time per row, so a listing that grows faster than its folder shows.
#include "bench/benchhome.h"
#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/qvtable.h"
#include "common/db/securitytables.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userstable.h"
#include "common/settings/transportsettings.h"
#include "network/nodeinformation.h"
#include "plugins/files/fslisting.h"
#include "plugins/files/tessalyserver.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr char kConversation[] = "{C-ann}";

struct ListingHome : qvbench::TBenchHome {
    explicit ListingHome(int files) {
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        CreateConversationTables();
        TTransportSettings::Open();
        TTransportSettings::SetUserId("me");
        TNodeInformation nodes;
        nodes.InsertConversation(kConversation, "k1", "k2", 2);
        nodes.InsertActiveNode(kConversation, "127.0.0.2", "ann", "", "Online", 80);
        nodes.SetNodeBound(kConversation, "ann");
        folderPath = Dir() + "/shares/Big folder";
        std::filesystem::create_directories(folderPath);
        auto table = OpenTable<TFileTable>();
        TSQLiteDatabase& db = table->DB().Database();
        TSQLiteTransaction transaction(db);
        db.ExecSQL("insert into users (users_id,users_name,status,pending,flags,canpush) values "
                   "(1,'ann','Offline',0,0,0), (2,'bob','Offline',0,0,0)");
        db.ExecSQL("insert into groups (groups_id,group_name,colour) values (3,'Family',0)");
        db.ExecSQL("insert into groupuser (groupuser_id,groups_id,users_id) values (4,3,1)");
        db.ExecSQL(
            "insert into directory (directory_id,directory_name,full_path,share_path,parent_id) values "
            "(10, 'Big folder', " +
            SQLString(folderPath) + ", 'Big folder', 1)");
        static const char* const kinds[] = {"audio", "video", "image", "officedoc", "general"};
        for (int f = 1; f <= files; ++f) {
            const std::string name = "track " + std::to_string(f) + (f % 10 == 0 ? " & more" : "") + ".mp3";
            const int fd = ::open((folderPath + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
            const std::string id = std::to_string(100 + f);
            db.ExecSQL(
                "insert into file (file_id,file_name,directory_id,file_size,file_type,created,modified,"
                "accessed,song_title,artist,album,year,duration,bitrate,samplerate,protected,width,"
                "height,resolution,bitdepth,author,shared) values (" +
                id + "," + SQLString(name) + ",10," + std::to_string(1000003LL * f) + ",'" + kinds[f % 5] +
                "','2019-03-04 05:06:07','2020-01-02 03:04:05','2021-02-03 00:00:00'," + "'Song " +
                std::to_string(f) + "','The Band','The Album',2001,215,320000,44100,0,0,0," +
                "'',16,'','2022-01-01 10:00:00')");
            // Granted to ann directly or through her group.
            db.ExecSQL("insert into security (security_id,filedir_id,entity_id,isgroup,entry_type) values (" +
                       std::to_string(100000 + f) + "," + id + "," + (f % 3 == 0 ? "3,-1" : "1,0") + ",0)");
        }
        transaction.Commit();
        server = MakeComObject<TTessalyServer>(nullptr);
    }

    std::string folderPath;
    TComPtr<TTessalyServer> server;
};

// One home per size, made on first use and kept while that size runs.
ListingHome& UseHome(int files) {
    static std::unique_ptr<ListingHome> home;
    static int current = 0;
    if (current != files) {
        home.reset(); // one home (its environment) at a time
        home = std::make_unique<ListingHome>(files);
        current = files;
    }
    return *home;
}

void PerRow(benchmark::State& state, int files) {
    state.counters["us_per_row"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * files / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Listing(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    ListingHome& home = UseHome(files);
    const std::string request = "<VXMessage><user>ann</user><folder>10</folder></VXMessage>";
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string response;
        if (!home.server->Dispatch(kConversation, "FSLfl", request, "ann", response))
            state.SkipWithError("the listing was refused");
        bytes = response.size();
        benchmark::DoNotOptimize(response);
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    PerRow(state, files);
}

// The same SELECT through the C API: prepared, stepped, every column read as text.
void BM_CApiSelect(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    UseHome(files);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(PathInfo().GetDBPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the share database");
        sqlite3_close(db);
        return;
    }
    const std::string sql = FileListQuery(10, "ann");
    std::size_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        rows = 0;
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
    }
    sqlite3_close(db);
    if (rows != static_cast<std::size_t>(files))
        state.SkipWithError("the SELECT did not list every file");
    PerRow(state, files);
}

// The times (ms) the sqlite3 shell gives for the statement run five times; empty when the shell
// is missing.
std::vector<double> ShellTimes(const std::string& statement) {
    const std::string script = PathInfo().Root() + "/listing.sql";
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        if (f == nullptr)
            return {};
        std::fputs(".timer on\n", f);
        for (int i = 0; i < 5; ++i)
            std::fprintf(f, "%s;\n", statement.c_str());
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
    return times;
}

void BM_ShellSelect(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    UseHome(files);
    std::vector<double> all;
    for (auto _ : state) {
        const std::vector<double> times = ShellTimes(FileListQuery(10, "ann"));
        if (times.size() != 5) {
            state.SkipWithError("the sqlite3 shell did not run every statement");
            return;
        }
        all.insert(all.end(), times.begin(), times.end());
    }
    std::sort(all.begin(), all.end());
    const double median = all[all.size() / 2];
    state.counters["shell_p50_ms"] = median;
    state.counters["us_per_row"] = median * 1000 / files;
}

const bool kRegistered = [] {
    for (const int files : {10000, 30000}) {
        for (int round = 1; round <= 3; ++round) {
            const std::string suffix = "/round" + std::to_string(round);
            // Wall time: the listing looks its files up on disk on a second thread.
            benchmark::RegisterBenchmark(("Listing" + suffix).c_str(), BM_Listing)
                ->Arg(files)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("CApiSelect" + suffix).c_str(), BM_CApiSelect)
                ->Arg(files)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0);
            benchmark::RegisterBenchmark(("ShellSelect" + suffix).c_str(), BM_ShellSelect)
                ->Arg(files)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(2);
        }
    }
    return true;
}();

} // namespace
