#include "tests/support/guithread.h"
#include "tests/support/testhome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>

namespace {

bool g_closeFailed = false;

// Gives each test its own home, whatever fixture it uses, and closes what the test opened.
class FreshHomeListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { testsupport::EnterFreshHome(); }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        try {
            testsupport::LeaveHome();
        } catch (const std::exception& e) {
            // The test itself is over; its run still fails.
            std::fprintf(stderr, "%s.%s left a service that failed to close: %s\n", test.test_suite_name(),
                         test.name(), e.what());
            g_closeFailed = true;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    // The test's main thread stands for the program's GUI thread.
    testsupport::InstallGuiThreadPump();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHomeListener);
    const int code = RUN_ALL_TESTS();
    return g_closeFailed ? 1 : code;
}
