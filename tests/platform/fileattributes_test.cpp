/*
 * Makes a handful of real files, folders and links under the test home, then compares the
 * attribute bits and write time that FindFileInfo gives for each with a table of expected values.
 * An entry that should not be found is expected to give no value at all.
 */
#include "platform/fileattributes.h"

#include "tests/support/testhome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace platform;

namespace {

TEST(FileAttributes, MadeFromTheLinuxFileSystem) {
    const std::string home = testsupport::TestHome();
    fs::create_directories(home + "/dir");
    fs::create_directories(home + "/.hiddendir");
    std::ofstream(home + "/plain.txt") << "x";
    std::ofstream(home + "/.hidden") << "x";
    std::ofstream(home + "/readonly.txt") << "x";
    ::chmod((home + "/readonly.txt").c_str(), 0444);
    // Expected to report the plain file's own attributes: the link is followed to its target, so
    // the dangling one made next counts as not found.
    fs::create_symlink(home + "/plain.txt", home + "/link");
    fs::create_symlink(home + "/gone", home + "/dangling");

    struct Case {
        const char* name;
        std::optional<std::uint32_t> attributes;
    } cases[] = {
        {"plain.txt", kFileAttributeArchive},
        {".hidden", kFileAttributeArchive | kFileAttributeHidden},
        {"readonly.txt", kFileAttributeArchive | kFileAttributeReadOnly},
        {"dir", kFileAttributeDirectory},
        {"dir/", kFileAttributeDirectory},
        {".hiddendir", kFileAttributeDirectory | kFileAttributeHidden},
        {"link", kFileAttributeArchive},
        {"dangling", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const Case& c : cases) {
        auto info = FindFileInfo(home + "/" + c.name);
        // Asserted first, so that a wrong presence ends the test before the bits are compared.
        ASSERT_EQ(info.has_value(), c.attributes.has_value()) << c.name;
        if (info) {
            EXPECT_EQ(info->Attributes, *c.attributes) << c.name;
        }
    }
    EXPECT_FALSE(FindFileInfo(""));

    // The first entry is the access time, the second the modification time; the microseconds are
    // zero, so whole seconds compare exactly.
    const timeval times[2] = {{1136171045, 0}, {1136171045, 0}};
    ASSERT_EQ(::utimes((home + "/plain.txt").c_str(), times), 0);
    EXPECT_EQ(FindFileInfo(home + "/plain.txt")->LastWriteTime, 1136171045);
}

} // namespace
