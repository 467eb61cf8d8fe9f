#include "platform/files.h"

#include "platform/exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <dirent.h>
#include <sys/stat.h>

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
