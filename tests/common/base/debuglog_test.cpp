/*
 * Drives the debug log through its real file and its registry switch, then reads the file back and
 * compares bytes. Both outlive a single test, so state carries over within a run: some tests count
 * or compare the whole file and need it empty at their start, while others look only at what they
 * added or at its end. The later tests cover failures, an unwritable path and rotation at a size
 * limit.
 */
#include "common/base/debuglog.h"

#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

using platform::Hive;
using platform::Registry;

namespace {

// A log that does not exist reads as an empty string, so callers cannot tell it from an empty
// file.
std::string ReadLog() {
    std::ifstream f(DebugLogPath(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The presence of the value is the switch: its data is empty, and switching off deletes it.
void SwitchLog(bool on) {
    if (on)
        Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged", "");
    else
        Registry::DeleteValue(Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged");
}

// Day 2 and month index 2 (March) print as 02/03, which pins the day-first order; 7 ms is padded
// to 007.
TEST(DebugLog, LineFormat) {
    std::tm t{};
    t.tm_year = 2007 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 2;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    EXPECT_EQ(FormatLogLine(t, 7, 1234, "x"), "02/03/2007 09:05:03:007 1234 x\r\n");
}

TEST(DebugLog, WrittenOnlyWhileSwitchedOn) {
    EXPECT_EQ(DebugLogPath(), std::string(std::getenv("XDG_STATE_HOME")) + "/quorvel/common_tests.log");
    WriteLog("before");
    EXPECT_EQ(ReadLog(), "");

    SwitchLog(true);
    WriteLog("first line");
    const std::string log = ReadLog();
    const std::string tid = std::to_string(syscall(SYS_gettid));
    // "DD/MM/YYYY HH:NN:SS:ZZZ " is 24 characters.
    ASSERT_GE(log.size(), 24u);
    // The digits depend on the clock, so only the separators at their fixed places are compared.
    EXPECT_EQ(log.substr(2, 1) + log.substr(5, 1) + log.substr(13, 1) + log.substr(16, 1) + log.substr(19, 1),
              "//:::");
    EXPECT_EQ(log.substr(24), tid + " first line\r\n");

    SwitchLog(false);
    WriteLog("after");
    EXPECT_EQ(ReadLog(), log);
}

TEST(DebugLog, LinesFromManyThreadsNeverInterleave) {
    SwitchLog(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // The long tail makes a line torn by another thread show up: its run of 200 would be
            // broken or not meet the line end.
            for (int i = 0; i < 50; ++i)
                WriteLog("thread " + std::to_string(t) + " line " + std::to_string(i) +
                         std::string(200, 'x'));
        });
    for (auto& t : threads)
        t.join();
    std::istringstream in(ReadLog());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_EQ(line.back(), '\r');
        EXPECT_NE(line.find(std::string(200, 'x') + "\r"), std::string::npos) << line;
    }
    // 8 threads of 50 lines each.
    EXPECT_EQ(count, 400);
}

// A failure raised and a failure described write the same form of line.
TEST(DebugLog, ExceptionLinesHaveOneForm) {
    SwitchLog(true);
    const std::size_t mark = ReadLog().size();
    LogException("TWidget.Load", std::runtime_error("disk full"));
    LogException("procedure Save", std::string("no program opened"));
    std::istringstream in(ReadLog().substr(mark));
    std::vector<std::string> texts;
    // The search starts at 24, past the spaces inside the time, so it finds the one after the
    // thread id.
    for (std::string line; std::getline(in, line);)
        texts.push_back(line.substr(line.find(' ', 24) + 1)); // after the time and the thread id
    EXPECT_EQ(texts, (std::vector<std::string>{"Exception in TWidget.Load disk full\r",
                                               "Exception in procedure Save no program opened\r"}));
}

TEST(DebugLog, AnUnwritableLogLosesTheLineQuietly) {
    SwitchLog(true);
    // A folder where the log file should be.
    std::string path = DebugLogPath();
    std::system(("mkdir -p '" + path + "'").c_str());
    EXPECT_NO_THROW(WriteLog("lost"));
}

} // namespace

namespace {

std::size_t FileSize(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    return f ? static_cast<std::size_t>(f.tellg()) : 0;
}

// A log left switched on never grows past its cap: the full log becomes the one rotated copy, the
// older copy goes, and the newest lines are always in the log itself.
TEST(DebugLog, ACappedLogKeepsOneRotatedCopy) {
    SwitchLog(true);
    SetDebugLogLimit(4000);
    const std::string text(60, 'x');
    // Lines are under 100 bytes but total about 90 KB, so the 4000-byte limit is reached many
    // times.
    for (int i = 0; i < 1000; ++i)
        WriteLog(text + std::to_string(i));
    SetDebugLogLimit(0);
    SwitchLog(false);
    EXPECT_LE(FileSize(DebugLogPath()), 4000u);
    EXPECT_LE(FileSize(RotatedDebugLogPath()), 4000u);
    EXPECT_GT(FileSize(RotatedDebugLogPath()), 3000u);
    const std::string log = ReadLog();
    EXPECT_NE(log.find(text + "999\r\n"), std::string::npos);
    std::ifstream rotated(RotatedDebugLogPath(), std::ios::binary);
    std::stringstream ss;
    ss << rotated.rdbuf();
    // Only the very first line matches this, since "10" has a 1 before its 0; finding it would
    // mean old copies pile up.
    EXPECT_EQ(ss.str().find(text + "0\r\n"), std::string::npos);
    // Each file holds whole lines only.
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    EXPECT_EQ(ss.str().substr(ss.str().size() - 2), "\r\n");
    // A line end at the very start would be the remains of a split line.
    EXPECT_EQ(ReadLog().rfind("\r\n", 0), std::string::npos);
}

} // namespace
