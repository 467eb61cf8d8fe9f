// The program itself, started as a real process: its first run, how it refuses to start and what
// it says, its command line, and its end on SIGTERM.
#include "common/base/pathinfo.h"
#include "common/base/programversion.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userstable.h"
#include "platform/broadcast.h"
#include "platform/registry.h"
#include "tests/support/helperprocess.h"
#include "tests/support/sharedb.h"
#include "tests/support/testhome.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using testsupport::HelperProcess;

namespace {

struct ProgramRun {
    std::string output; // standard output and error, in order
    int exitCode = -1;
};

// Environment of a run: no display, or the given Qt platform, and a short splash.
class ProgramEnvironment {
  public:
    explicit ProgramEnvironment(const char* platform) {
        for (int i = 0; i < 3; ++i) {
            if (const char* v = std::getenv(kNames[i])) {
                had_[i] = true;
                saved_[i] = v;
            }
            unsetenv(kNames[i]);
        }
        if (platform != nullptr)
            setenv("QT_QPA_PLATFORM", platform, 1);
        setenv("QUORVEL_SPLASH_MS", "0", 1);
    }
    ~ProgramEnvironment() {
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("QUORVEL_SPLASH_MS");
        for (int i = 0; i < 3; ++i)
            if (had_[i])
                setenv(kNames[i], saved_[i].c_str(), 1);
    }

  private:
    static constexpr const char* kNames[3] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::string saved_[3];
    bool had_[3] = {};
};

HelperProcess StartProgram(const std::vector<std::string>& args) {
    std::string line = "exec \"$0\"";
    for (std::size_t i = 0; i < args.size(); ++i)
        line += " \"$" + std::to_string(i + 1) + "\"";
    std::vector<std::string> command = {"/bin/sh", "-c", line + " 2>&1", QV_PROGRAM_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return HelperProcess::Program(command);
}

// Runs the program to its end and collects what it says.
ProgramRun RunProgram(const char* platform, const std::vector<std::string>& args = {}) {
    ProgramEnvironment environment(platform);
    ProgramRun run;
    HelperProcess program = StartProgram(args);
    bool ok = true;
    for (;;) {
        std::string line = program.ReadLine(60000, &ok);
        if (!ok)
            break;
        run.output += line + "\n";
    }
    const int status = program.Wait(60000);
    if (status != -1 && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

// Waits at most timeoutMs until the program's main window shows: the program answers a second
// start's message only from then on (its message loop then runs at once).
bool MainWindowShown(int timeoutMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (platform::Broadcast("QuorvelShowWindow", "", 2000) == 0) {
        if (clock.elapsed() > timeoutMs)
            return false;
        usleep(50000);
    }
    return true;
}

std::string Root() {
    return std::string(std::getenv("XDG_DATA_HOME")) + "/Quorvel";
}

// On a fresh home the program marks itself installed before it prepares the data root, so its
// folders and tables are made; SIGTERM ends it the session's way, with its settings saved.
TEST(Program, FirstRunMarksItselfInstalledAndEndsOnSigtermWithItsSettingsSaved) {
    using platform::Hive;
    using platform::Registry;
    ASSERT_FALSE(Registry::KeyExists(Hive::CurrentUser, "Software\\Quorvel"));
    ProgramEnvironment environment("offscreen");
    HelperProcess program = StartProgram({"--debug-log"});
    ASSERT_EQ(program.ReadLine(60000).rfind("Quorvel: debug log ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(Root() + "/System/GUI"));
    EXPECT_TRUE(fs::exists(Root() + "/System/Quorvel.db"));
    // The sign-up wizard waits for the user; the end of the session ends it.
    ASSERT_TRUE(MainWindowShown());
    program.Kill(SIGTERM);
    const int status = program.Wait(60000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Registry::ResetCache();
    auto installed = Registry::ReadValue(Hive::CurrentUser, "Software\\Quorvel", "Installed");
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->text, fs::path(QV_PROGRAM_PATH).parent_path().string() + "/");
    auto height = Registry::ReadValue(Hive::CurrentUser, "Software\\Quorvel\\GUI", "mainformHeight");
    ASSERT_TRUE(height.has_value());
    EXPECT_GT(height->number, 0);
    // The first run stores the version as the installed one.
    auto version = Registry::ReadValue(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Version");
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->text, kProgramVersion);
}

// The day's first start cleans the database behind the splash with the housekeeper's own run:
// what that run meets is logged once, in its own words, and the program starts all the same.
TEST(Program, StartsWhenTheDailyCleaningFailsAndLogsWhyOnce) {
    testsupport::MarkInstalled();
    PathInfo();
    CreateUserTables();
    CreateFileTables();
    CreateSecurityTables();
    testsupport::AddFolderRow(testsupport::TestHome() + "/gone", 1); // granted to nobody: cleaned
    TSQLiteDatabase(PathInfo().GetDBPath())
        .ExecSQL("create trigger keep_folders before delete on directory begin select raise(abort, "
                 "'folders are kept'); end");

    ProgramEnvironment environment("offscreen");
    HelperProcess program = StartProgram({"--debug-log"});
    const std::string said = program.ReadLine(60000);
    ASSERT_EQ(said.rfind("Quorvel: debug log ", 0), 0u) << said;
    const std::string logPath = said.substr(std::string("Quorvel: debug log ").size());
    auto log = [&logPath] {
        std::ifstream in(logPath);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // The cleaning runs behind the splash, before the main window shows.
    EXPECT_TRUE(MainWindowShown()) << "the start went on";
    EXPECT_EQ(program.Wait(0), -1) << "still running";
    program.Kill(SIGTERM);
    const int status = program.Wait(60000);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    const std::string text = log();
    const std::string logged = "Exception in procedure RunStartupHousekeeping ";
    const std::size_t line = text.find(logged);
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_NE(text.find("folders are kept", line), std::string::npos) << text;
    EXPECT_EQ(text.find("Housekeeping", line + logged.size()), std::string::npos) << "logged once: " << text;
    EXPECT_EQ(text.find("Exception in Exception in"), std::string::npos) << text;
}

TEST(Program, SaysWhatItNeedsWithoutADisplay) {
    ProgramRun run = RunProgram(nullptr);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "Quorvel needs a graphical desktop: neither DISPLAY nor WAYLAND_DISPLAY is set.\n");
}

// On a headless Qt platform nobody could answer a message box: the program says why on its
// standard error and ends instead of waiting forever.
TEST(Program, RefusesASecondCopyWithoutWaiting) {
    HelperProcess running({"sem", "DoesGUIExist"});
    ASSERT_EQ(running.ReadLine(), "created");
    ProgramRun run = RunProgram("offscreen");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Another copy of Quorvel is still running.\nYou must close this copy before "
                              "running another.\n"),
              std::string::npos)
        << run.output;
}

// A second start in the same home is refused with the message, and the running copy brings its
// window to the front (it stays running).
TEST(Program, SecondStartShowsTheRunningWindow) {
    ProgramEnvironment environment("offscreen");
    HelperProcess first = StartProgram({"--debug-log"});
    const std::string said = first.ReadLine(60000);
    ASSERT_EQ(said.rfind("Quorvel: debug log ", 0), 0u) << said;
    const std::string logPath = said.substr(std::string("Quorvel: debug log ").size());
    auto shown = [&logPath] {
        std::ifstream log(logPath);
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        return text.find("Shown by a second start") != std::string::npos;
    };
    // The first copy listens once its main window shows; until then a second start is only refused.
    bool refused = true;
    for (int i = 0; i < 40 && !shown(); ++i) {
        ProgramRun second = RunProgram("offscreen");
        refused = refused && second.exitCode == 1 &&
                  second.output.find("Another copy of Quorvel is still running.") != std::string::npos;
        usleep(250000);
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(shown());
    EXPECT_EQ(first.Wait(0), -1); // still running
    first.Kill(SIGTERM);
    const int status = first.Wait(60000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Data folders that cannot be made are raised to the program, which ends with a clear message
// instead of being asked to terminate from below.
TEST(Program, EndsWithAMessageWhenTheDataFoldersCannotBeMade) {
    fs::create_directories(std::getenv("XDG_DATA_HOME"));
    { std::ofstream(Root()) << "a file in the way"; }
    ProgramRun run = RunProgram("offscreen");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("Quorvel cannot start: Cannot create the data folders below " + Root() + "\n"),
              std::string::npos)
        << run.output;
}

// --version prints the installed version: this build's own until one is stored, then the stored
// one; printing it stores nothing.
TEST(Program, CommandLine) {
    using platform::Hive;
    using platform::Registry;
    struct Case {
        std::vector<std::string> args;
        const char* storedVersion; // nullptr: none stored
        int exitCode;
        std::string startsWith;
    } cases[] = {
        {{"--help"}, nullptr, 0, "Usage: quorvel [--debug-log] [--version] [--help]\n"},
        {{"--version"}, nullptr, 0, std::string("Quorvel ") + kProgramVersion + "\n"},
        {{"--version"}, "7.25", 0, "Quorvel 7.25\n"},
        {{"--bogus"}, nullptr, 2, "quorvel: unknown argument --bogus\n"},
    };
    for (const Case& c : cases) {
        Registry::DeleteValue(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Version");
        if (c.storedVersion != nullptr)
            Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Version",
                                  c.storedVersion);
        ProgramRun run = RunProgram(nullptr, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0];
        EXPECT_EQ(run.output.rfind(c.startsWith, 0), 0u) << run.output;
        Registry::ResetCache();
        auto version = Registry::ReadValue(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Version");
        EXPECT_EQ(version.has_value(), c.storedVersion != nullptr) << c.args[0];
    }
}

} // namespace
