/*
 * Checks where the platform layer puts its folders, how it makes them, and which thread may run
 * the message pump. The folder tests steer the code through environment variables, changed for one
 * block at a time by EnvVar, and then look at the paths returned and at the modes on disk. The
 * pump test installs a counting hook and watches whether its counter moves.
 */
#include "platform/folders.h"

#include "platform/exception.h"
#include "platform/pump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the scope of a test and puts the old value back.
class EnvVar {
  public:
    // A null value removes the variable. The old value is copied first, because the pointer from
    // getenv may not survive the setenv or unsetenv that follows.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    std::string name_, old_;
    // Tells a variable that was unset from one that was set to an empty text, so that each is
    // restored as it was.
    bool had_ = false;
};

// Keeps the permission bits and drops the file type. If stat fails, the zeroed struct gives 0 and
// the test is marked failed with the path.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST(Folders, XdgFoldersAndTheirDefaults) {
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(platform::DataHome(), std::getenv("XDG_DATA_HOME"));
    EXPECT_EQ(platform::ConfigHome(), std::getenv("XDG_CONFIG_HOME"));
    EXPECT_EQ(platform::StateHome(), std::getenv("XDG_STATE_HOME"));
    {
        // Unset, and relative paths (which the XDG rules ignore), fall back below the home folder.
        EnvVar data("XDG_DATA_HOME", nullptr), config("XDG_CONFIG_HOME", "relative/config"),
            state("XDG_STATE_HOME", "");
        // The three variables cover one case each: unset, a relative path and an empty text.
        EXPECT_EQ(platform::DataHome(), home + "/.local/share");
        EXPECT_EQ(platform::ConfigHome(), home + "/.config");
        EXPECT_EQ(platform::StateHome(), home + "/.local/state");
    }
}

TEST(Folders, RuntimeFolderIsPrivate) {
    const std::string xdg = std::getenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::RuntimeDir(), xdg + "/quorvel");
    EXPECT_EQ(ModeOf(xdg + "/quorvel"), 0700u);
    {
        // Left with loose permissions: tightened before use.
        chmod((xdg + "/quorvel").c_str(), 0755);
        EXPECT_EQ(platform::RuntimeDir(), xdg + "/quorvel");
        EXPECT_EQ(ModeOf(xdg + "/quorvel"), 0700u);
    }
    {
        // Without XDG_RUNTIME_DIR (as on these machines): /tmp/quorvel-<uid>, this user's, 0700.
        EnvVar none("XDG_RUNTIME_DIR", nullptr);
        // For user id 1000 this is /tmp/quorvel-1000.
        const std::string dir = "/tmp/quorvel-" + std::to_string(getuid());
        EXPECT_EQ(platform::RuntimeDir(), dir);
        struct stat st {};
        // Uses lstat, which does not follow links, so a link to a good folder would not pass the
        // checks below.
        ASSERT_EQ(lstat(dir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    {
        // A symbolic link in its place is not taken for the folder.
        const std::string base = std::string(std::getenv("HOME")) + "/linked-run";
        fs::create_directories(base);
        // The link leads to an existing folder, so a check that followed it would find a directory
        // there; RuntimeDir has to throw instead.
        fs::create_directory_symlink(std::getenv("HOME"), base + "/quorvel");
        EnvVar linked("XDG_RUNTIME_DIR", base.c_str());
        EXPECT_THROW(platform::RuntimeDir(), Exception);
    }
}

TEST(Folders, ForceDirectories) {
    const std::string home = std::getenv("HOME");
    EXPECT_TRUE(platform::ForceDirectories(home + "/a/b/c"));
    EXPECT_TRUE(fs::is_directory(home + "/a/b/c"));
    EXPECT_TRUE(platform::ForceDirectories(home + "/a/b/c")); // already there
    // An ordinary file in the way: it can be neither taken for a folder nor given folders below
    // it.
    std::FILE* f = std::fopen((home + "/file").c_str(), "w");
    std::fclose(f);
    EXPECT_FALSE(platform::ForceDirectories(home + "/file"));
    EXPECT_FALSE(platform::ForceDirectories(home + "/file/below"));
    EXPECT_FALSE(platform::ForceDirectories(""));
}

// Global because the hook is a plain function with no state of its own, and atomic because a
// worker thread also calls PumpMessages.
std::atomic<int> g_pumped{0};
std::atomic<int> g_pumpedWithInput{0};
void CountPump(platform::TPumpInput input) {
    ++g_pumped;
    if (input == platform::TPumpInput::Include)
        ++g_pumpedWithInput;
}

TEST(PumpHook, RunsOnlyOnTheGuiThreadAndOnlyWhenInstalled) {
    g_pumped = 0;
    // Makes the test's own thread the GUI thread; the worker started below is then the other kind.
    platform::SetGuiThread();
    // The hook found here is put back at the end, so later tests in the same process keep it.
    const platform::PumpHook previous = platform::SetPumpHook(nullptr);
    platform::PumpMessages(); // no hook: nothing
    platform::SetPumpHook(&CountPump);
    platform::PumpMessages();
    EXPECT_EQ(g_pumped, 1);
    std::thread worker([] {
        EXPECT_FALSE(platform::IsGuiThread());
        platform::PumpMessages(); // a worker never pumps the GUI's messages
    });
    worker.join();
    // Still 1 from the call on the GUI thread: the hook was installed while the worker called, so
    // the thread alone made the difference.
    EXPECT_EQ(g_pumped, 1);
    EXPECT_TRUE(platform::IsGuiThread());
    platform::SetPumpHook(nullptr);
    platform::PumpMessages();
    EXPECT_EQ(g_pumped, 1);
    platform::SetPumpHook(previous);
}

} // namespace
