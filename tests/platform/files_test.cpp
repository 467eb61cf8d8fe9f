#include "platform/files.h"

#include "platform/exception.h"
#include "tests/support/helperprocess.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>
#include <vector>

namespace {

int FilesIn(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

TEST(AtomicWrite, ReplacesWholeFilesPrivatelyAndLeavesNoTemporaries) {
    const std::string dir = std::getenv("HOME");
    const std::string path = dir + "/Users.txt";
    platform::AtomicWriteFile(path, "old content");
    platform::AtomicWriteFile(path, std::string("new\0content", 11));
    std::string back;
    ASSERT_TRUE(platform::ReadWholeFile(path, back));
    EXPECT_EQ(back, std::string("new\0content", 11));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(FilesIn(dir), 1);
}

TEST(AtomicWrite, AFailedWriteKeepsTheOldFile) {
    const std::string dir = std::getenv("HOME");
    const std::string path = dir + "/kept.txt";
    platform::AtomicWriteFile(path, "old content");
    // The target is a folder: the rename fails after the temporary file was written.
    mkdir((dir + "/folder").c_str(), 0700);
    EXPECT_THROW(platform::AtomicWriteFile(dir + "/folder", "x"), Exception);
    EXPECT_THROW(platform::AtomicWriteFile(dir + "/missing/file", "x"), Exception);
    std::string back;
    ASSERT_TRUE(platform::ReadWholeFile(path, back));
    EXPECT_EQ(back, "old content");
    EXPECT_EQ(FilesIn(dir), 2); // kept.txt and folder: no temporary left behind
}

std::vector<std::string> NamesIn(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void Touch(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

// Writers killed mid-save (kill -9, many times) leave no temporary behind: whatever an earlier
// version left, or a writer left in the instant between naming and renaming, goes at the next
// save of that file and at start; a temporary of a writer that still runs is never removed.
TEST(AtomicWrite, TemporariesOfKilledWritersAreRemovedAndThoseOfLiveWritersKept) {
    const std::string dir = std::string(std::getenv("HOME")) + "/saves";
    mkdir(dir.c_str(), 0700);
    const std::string users = dir + "/Users.txt";
    for (int i = 0; i < 20; ++i) {
        testsupport::HelperProcess writer({"atomic-write-loop", users, "200000"});
        ASSERT_TRUE(writer.WaitFor("saving"));
        usleep(static_cast<useconds_t>(1000 * (i % 5)));
        writer.Kill(SIGKILL);
        writer.Wait();
    }
    // Leftovers of dead writers as an older build made them (named at once, never renamed), one of
    // another file, and a file that only looks alike.
    Touch(users + ".tmpAb12Cd", "old keys");
    Touch(users + ".tmpZZZZZZ", "old keys");
    Touch(dir + "/Gui.ini.tmpQwErTy", "settings");
    Touch(dir + "/notes.tmp", "mine");
    Touch(dir + "/Users.txt.tmpTooLong1", "mine");
    // A writer of Users.txt that is alive in the middle of its save.
    const std::string live = users + ".tmpLive01";
    testsupport::HelperProcess holder({"hold-temp", live});
    ASSERT_TRUE(holder.WaitFor("held"));

    platform::AtomicWriteFile(users, "new keys");
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"Gui.ini.tmpQwErTy", "Users.txt", "Users.txt.tmpLive01",
                                                      "Users.txt.tmpTooLong1", "notes.tmp"}));
    platform::RemoveDeadWritersTemporaries(dir);
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"Users.txt", "Users.txt.tmpLive01",
                                                      "Users.txt.tmpTooLong1", "notes.tmp"}));

    holder.Kill(SIGKILL);
    holder.Wait();
    platform::RemoveDeadWritersTemporaries(dir);
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"Users.txt", "Users.txt.tmpTooLong1", "notes.tmp"}));
    std::string back;
    ASSERT_TRUE(platform::ReadWholeFile(users, back));
    EXPECT_EQ(back, "new keys");
}

TEST(RandomBytes, FillsAndDiffers) {
    std::string a = platform::RandomBytes(32), b = platform::RandomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(platform::RandomBytes(0), "");
}

} // namespace

// Conversation ids and profile instance ids: braced, upper-case, version 4, never repeated.
TEST(NewGuidText, IsABracedVersionFourGuidAndDiffers) {
    const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string guid = platform::NewGuidText();
        EXPECT_TRUE(std::regex_match(guid, form)) << guid;
        EXPECT_TRUE(seen.insert(guid).second) << guid;
    }
}

// A session's soft limit of 1024 descriptors would run out before the files friends may hold open
// here: the program raises it to the hard limit (at most 65536) and then holds them all.
TEST(RaiseOpenFileLimit, RaisesTheSoftLimitToTheHardOne) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    const unsigned long raised = platform::RaiseOpenFileLimit();
    const rlim_t wanted = saved.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(saved.rlim_max, 65536);
    EXPECT_EQ(raised, static_cast<unsigned long>(wanted));
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, wanted);
    EXPECT_EQ(now.rlim_max, saved.rlim_max) << "the hard limit is the system's";
    // A limit already at the top stays.
    EXPECT_EQ(platform::RaiseOpenFileLimit(), raised);

    if (wanted > 1400) {
        std::vector<int> held;
        for (int i = 0; i < 1300; ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            held.push_back(fd);
        }
        EXPECT_EQ(held.size(), 1300u);
        for (const int fd : held)
            ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}
