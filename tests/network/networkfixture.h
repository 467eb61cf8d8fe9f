#pragma once

#include "common/base/debuglog.h"
#include "common/services/urldirectory.h"
#include "common/settings/transportsettings.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "tests/support/standinhome.h"
#include "tests/support/testhome.h"
#include "tools/standin/standin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace networktest {

// Installed, debug log on, the stand-in of the operator's services running, and the transport
// block finding every service through the stand-in's URL directory, as the program does.
class NetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        platform::Registry::WriteString(platform::Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged",
                                        "");
        testsupport::UseStandin(standin);
    }
    void TearDown() override {
        // Closed while the stand-in still answers: a closing service may still call it.
        SetUrlDirectoryRefreshHook(nullptr);
        platform::CloseServices();
        standin.Stop();
    }

    // Replaces one entry of the directory's answer (before the first URL read of the test).
    void SetDirectoryUrl(const std::string& id, const std::string& url) {
        ArrayOfUrlsType urls = standin.Directory().GetUrlsAnswer();
        bool found = false;
        for (UrlType& entry : urls) {
            if (entry.id == id) {
                entry.url = url;
                found = true;
            }
        }
        if (!found)
            urls.push_back(UrlType{id, url});
        standin.Directory().SetUrls(urls);
    }

    static std::string Log() {
        std::string text;
        platform::ReadWholeFile(DebugLogPath(), text);
        return text;
    }
    static int CountInLog(const std::string& text) {
        const std::string log = Log();
        int count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
            ++count;
        return count;
    }

    // A loopback port on which nothing listens (bound, then closed again).
    static std::uint16_t ClosedPort();

    TStandin standin;
};

} // namespace networktest
