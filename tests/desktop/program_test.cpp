// The program itself, started as a real process: how it refuses to start and what it says.
#include "tests/support/helperprocess.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;
using testsupport::HelperProcess;

namespace {

struct ProgramRun {
    std::string output; // standard output and error, in order
    int exitCode = -1;
};

// Runs the program without a display (so it answers on its standard error rather than in a
// message box), or on the given Qt platform, and collects what it says.
ProgramRun RunProgram(const char* platform = nullptr) {
    std::string saved[3];
    bool had[3] = {};
    const char* display[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    for (int i = 0; i < 3; ++i) {
        if (const char* v = std::getenv(display[i])) {
            had[i] = true;
            saved[i] = v;
        }
        unsetenv(display[i]);
    }
    if (platform != nullptr)
        setenv("QT_QPA_PLATFORM", platform, 1);
    ProgramRun run;
    {
        HelperProcess program =
            HelperProcess::Program({"/bin/sh", "-c", "exec \"$0\" 2>&1", QV_PROGRAM_PATH});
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
    }
    unsetenv("QT_QPA_PLATFORM");
    for (int i = 0; i < 3; ++i)
        if (had[i])
            setenv(display[i], saved[i].c_str(), 1);
    return run;
}

std::string Root() {
    return std::string(std::getenv("XDG_DATA_HOME")) + "/Quorvel";
}

TEST(Program, StartsAndSaysWhereTheDataLives) {
    ProgramRun first = RunProgram();
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(first.output,
              "Quorvel: data root " + Root() + " (not installed for this user: no folders made)\n");
    EXPECT_FALSE(fs::exists(Root()));

    testsupport::MarkInstalled();
    ProgramRun second = RunProgram();
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(second.output, "Quorvel: data root " + Root() + " (installed for this user)\n");
    EXPECT_TRUE(fs::is_directory(Root() + "/System/GUI"));
}

TEST(Program, RefusesASecondCopy) {
    HelperProcess running({"sem", "DoesGUIExist"});
    ASSERT_EQ(running.ReadLine(), "created");
    ProgramRun run = RunProgram();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(
        run.output,
        "Another copy of Quorvel is still running.\nYou must close this copy before running another.\n");
}

// On a headless Qt platform nobody could answer a message box: the program says why on its
// standard error and ends instead of waiting forever.
TEST(Program, RefusesASecondCopyOnAHeadlessPlatformWithoutWaiting) {
    HelperProcess running({"sem", "DoesGUIExist"});
    ASSERT_EQ(running.ReadLine(), "created");
    ProgramRun run = RunProgram("offscreen");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Another copy of Quorvel is still running.\nYou must close this copy before "
                              "running another.\n"),
              std::string::npos)
        << run.output;
}

// Data folders that cannot be made are raised to the program, which ends with a clear message
// instead of being asked to terminate from below.
TEST(Program, EndsWithAMessageWhenTheDataFoldersCannotBeMade) {
    testsupport::MarkInstalled();
    fs::create_directories(std::getenv("XDG_DATA_HOME"));
    { std::ofstream(Root()) << "a file in the way"; }
    ProgramRun run = RunProgram();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "Quorvel cannot start: Cannot create the data folders below " + Root() + "\n");
}

} // namespace
