// The fixture every test runs in: a fresh home of its own, so tests run side by side (ctest -j)
// never meet in a folder, a hive or a named object.
#include "tests/support/testhome.h"

#include "platform/folders.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(TestHome, EveryFolderPointsIntoAFreshHomeOfThisTest) {
    const std::string home = testsupport::TestHome();
    ASSERT_FALSE(home.empty());
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
                            "QUORVEL_MACHINE_HIVE"}) {
        const char* value = std::getenv(var);
        ASSERT_NE(value, nullptr) << var;
        EXPECT_EQ(std::string(value).rfind(home + "/", 0), 0u) << var << "=" << value;
    }
    EXPECT_EQ(platform::RuntimeDir().rfind(home + "/", 0), 0u);
    // Nothing of an earlier test is left: no hive, no key.
    EXPECT_FALSE(fs::exists(platform::Registry::HivePath(platform::Hive::CurrentUser)));
    EXPECT_FALSE(fs::exists(platform::Registry::HivePath(platform::Hive::LocalMachine)));
    EXPECT_FALSE(platform::Registry::KeyExists(platform::Hive::CurrentUser, "Software\\Quorvel"));
    // Leave something behind for the next test's home to be without.
    platform::Registry::CreateKey(platform::Hive::CurrentUser, "Software\\Quorvel");
}

TEST(TestHome, HomesAreRemovedAndNeverShared) {
    const std::string first = testsupport::TestHome();
    testsupport::LeaveHome();
    EXPECT_FALSE(fs::exists(first));
    testsupport::EnterFreshHome();
    EXPECT_NE(testsupport::TestHome(), first);
    EXPECT_FALSE(platform::Registry::KeyExists(platform::Hive::CurrentUser, "Software\\Quorvel"));
}

} // namespace
