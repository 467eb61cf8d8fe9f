/*
 * Checks memory blocks shared by name, with helper processes as the other side. The opener that
 * creates a block is told so and runs the initialiser, while later ones find the data already
 * there. A file in the runtime folder stands for the block, and the tests look for it to tell an
 * orderly end, which removes it, from a crash, which leaves it.
 */
#include "platform/sharedmemory.h"

#include "platform/folders.h"
#include "tests/support/helperprocess.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <string>

using testsupport::HelperProcess;

namespace {

bool BlockFileExists(const std::string& name) {
    struct stat st {};
    return stat((platform::RuntimeDir() + "/" + platform::EncodeObjectName("shm-", name)).c_str(), &st) == 0;
}

TEST(SharedMemory, CreatorIsToldAndOthersSeeItsData) {
    platform::SharedMemory mine;
    int initRuns = 0;
    mine.Open("QuorvelTestBlock", 256, [&](void* p) {
        ++initRuns;
        // Nine bytes are the eight letters and the terminating NUL, so the helper can read a
        // complete string.
        std::memcpy(p, "defaults", 9);
    });
    EXPECT_TRUE(mine.Created());
    EXPECT_EQ(initRuns, 1);

    HelperProcess reader({"shm-read", "QuorvelTestBlock", "256"});
    EXPECT_EQ(reader.ReadLine(), "opened");
    EXPECT_EQ(reader.ReadLine(), "defaults");

    // A second mapping in this process is not the creator either.
    platform::SharedMemory again;
    // Passes an initialiser that counts as well: it must not run, or it would overwrite data in
    // use.
    again.Open("QuorvelTestBlock", 256, [&](void*) { ++initRuns; });
    EXPECT_FALSE(again.Created());
    EXPECT_EQ(initRuns, 1);
}

TEST(SharedMemory, WrittenByOneProcessReadByAnotherGoneAfterBoth) {
    HelperProcess writer({"shm-write", "QuorvelTransportSettings", "33752", "hello from the writer"});
    ASSERT_EQ(writer.ReadLine(), "created");
    ASSERT_EQ(writer.ReadLine(), "written");
    {
        platform::SharedMemory block;
        block.Open("QuorvelTransportSettings", 33752);
        EXPECT_FALSE(block.Created());
        EXPECT_STREQ(static_cast<const char*>(block.Data()), "hello from the writer");
        // The writer leaves first; the block lives on with us.
        writer.CloseInput();
        EXPECT_EQ(writer.Wait(), 0);
        EXPECT_TRUE(BlockFileExists("QuorvelTransportSettings"));
        EXPECT_STREQ(static_cast<const char*>(block.Data()), "hello from the writer");
    }
    // The last one out removed it: the next opener starts from zeros.
    EXPECT_FALSE(BlockFileExists("QuorvelTransportSettings"));
    HelperProcess reader({"shm-read", "QuorvelTransportSettings", "33752"});
    EXPECT_EQ(reader.ReadLine(), "created");
    EXPECT_EQ(reader.ReadLine(), "");
}

TEST(SharedMemory, BlockLeftByACrashIsTreatedAsNew) {
    HelperProcess writer({"shm-write", "QuorvelLockbox", "2832", "stale secret"});
    ASSERT_EQ(writer.ReadLine(), "created");
    ASSERT_EQ(writer.ReadLine(), "written");
    // SIGKILL cannot be caught, so the helper gets no chance to clean up; the wait that follows
    // makes sure it is gone before the block is opened again.
    writer.Kill(SIGKILL);
    writer.Wait();
    EXPECT_TRUE(BlockFileExists("QuorvelLockbox")); // the crash left the file behind

    platform::SharedMemory block;
    block.Open("QuorvelLockbox", 2832);
    EXPECT_TRUE(block.Created());
    // Looks at the whole block, since a remainder of the old text anywhere would mean the leftover
    // file was reused as it was.
    const auto* p = static_cast<const unsigned char*>(block.Data());
    for (std::size_t i = 0; i < block.Size(); ++i)
        ASSERT_EQ(p[i], 0) << "byte " << i;
}

TEST(SharedMemory, NamesNeverActAsPaths) {
    platform::SharedMemory block;
    block.Open("../../escape/attempt", 16);
    EXPECT_TRUE(BlockFileExists("../../escape/attempt"));
    struct stat st {};
    EXPECT_NE(stat((platform::RuntimeDir() + "/../../escape").c_str(), &st), 0);
    // The percent sign is encoded too, which keeps names apart: a/b gives a%2Fb, while a%2Fb gives
    // a%252Fb.
    EXPECT_EQ(platform::EncodeObjectName("shm-", "a/b c.%"), "shm-a%2Fb%20c%2E%25");
}

} // namespace
