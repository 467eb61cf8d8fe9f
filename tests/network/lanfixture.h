#pragma once

#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/db/userinfo.h"
#include "common/settings/transportsettings.h"
#include "network/ipinfotable.h"
#include "network/logsettings.h"
#include "network/qvcorelog.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace networktest {

// Every LAN and audit-log test starts installed, with the debug log on, and leaves no block mapped and no
// process-wide object behind for the next test's home.
class LanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        ResetPathInfo();
        PathInfo();
        platform::Registry::WriteString(platform::Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged",
                                        "");
        CreateUserInfoTable();
    }
    void TearDown() override { platform::CloseServices(); }

    static std::string Log() {
        std::string text;
        platform::ReadWholeFile(DebugLogPath(), text);
        return text;
    }

    // Polls the condition until it holds or the time is up.
    static bool Eventually(const std::function<bool()>& condition, int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

} // namespace networktest
