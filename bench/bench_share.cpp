// Sharing a folder of a few thousand small files with two friends and a group: the first share of
// the folder (every file registered), and sharing it again (every file found and touched).
#include "bench/benchhome.h"
#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/qvtable.h"
#include "common/db/securitytables.h"
#include "common/db/userstable.h"
#include "platform/registry.h"
#include "sharing/fslocalutils.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 150;

// Benchmarks run in a home of their own, installed for the user, with a folder tree to share.
struct BenchHome : qvbench::TBenchHome {
    std::string tree;
    BenchHome() {
        tree = Dir() + "/Shared";
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = tree + "/Folder " + std::to_string(f);
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i)
                std::ofstream(folder + "/note " + std::to_string(i) + ".txt") << "a small file " << i;
        }
    }
    // A fresh main database with the friends and the group.
    void FreshDatabase() {
        std::error_code ec;
        for (const char* f : {"/Quorvel.db", "/Quorvel.key", "/Quorvel.db-journal"})
            std::filesystem::remove(PathInfo().Root() + "/System" + f, ec);
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        auto users = OpenTable<TUsersTable>();
        for (const char* name : {"ann", "o'brien"}) {
            TUser u;
            u.Name = name;
            u.Status = "Offline";
            users->InsertEntity(u);
        }
        TGroup g;
        g.Name = "All Users";
        OpenTable<TGroupsTable>()->InsertEntity(g);
    }
};

BenchHome& Home() {
    static BenchHome home;
    return home;
}

const TNameList kGroups{"All Users"};
const TNameList kUsers{"ann", "o'brien"};
const TNameList kNone;

void BM_ShareFolderFirstTime(benchmark::State& state) {
    Home();
    int reports = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Home().FreshDatabase();
        state.ResumeTiming();
        ShareDirectory(Home().tree, kGroups, kUsers, kNone, kNone,
                       [&](const std::string&, int) { ++reports; });
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
    benchmark::DoNotOptimize(reports);
}
BENCHMARK(BM_ShareFolderFirstTime)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ShareFolderAgain(benchmark::State& state) {
    Home().FreshDatabase();
    ShareDirectory(Home().tree, kGroups, kUsers, kNone, kNone);
    for (auto _ : state)
        ShareDirectory(Home().tree, kGroups, kUsers, kNone, kNone);
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_ShareFolderAgain)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
