// Named mutex enter/leave and debug-log lines, each beside the plain facility it stands on.
#include "bench/benchhome.h"
#include "common/base/debuglog.h"
#include "common/base/namedmutex.h"
#include "platform/registry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

// Benchmarks run in a home of their own, with the debug log switched on.
struct BenchHome : qvbench::TBenchHome {
    BenchHome() {
        platform::Registry::WriteString(platform::Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged",
                                        "");
    }
};

BenchHome& Home() {
    static BenchHome home;
    return home;
}

void BM_NamedMutexEnterLeave(benchmark::State& state) {
    Home();
    TMutex m("BenchMutex");
    for (auto _ : state) {
        m.Enter();
        m.Leave();
    }
}
BENCHMARK(BM_NamedMutexEnterLeave);

void BM_StdMutexLockUnlock(benchmark::State& state) {
    std::mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StdMutexLockUnlock);

void BM_WriteLogLine(benchmark::State& state) {
    Home();
    const std::string text = "Exception in TQVCustomTable.Insert database is locked";
    for (auto _ : state)
        WriteLog(text);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLogLine);

void BM_FwriteLine(benchmark::State& state) {
    Home();
    const std::string path = Home().Dir() + "/plain.log";
    const std::string line =
        "02/03/2007 09:05:03:007 1234 Exception in TQVCustomTable.Insert database is locked\r\n";
    // Open, append and close per line, as the log does, so the two measure the same work.
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "ab");
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FwriteLine);

} // namespace
