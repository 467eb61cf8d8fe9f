#include "tests/support/guithread.h"
#include "tests/support/testhome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Gives each test its own home, whatever fixture it uses.
class FreshHomeListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { testsupport::EnterFreshHome(); }
    void OnTestEnd(const ::testing::TestInfo&) override { testsupport::LeaveHome(); }
};

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    // The test's main thread stands for the program's GUI thread.
    testsupport::InstallGuiThreadPump();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHomeListener);
    return RUN_ALL_TESTS();
}
