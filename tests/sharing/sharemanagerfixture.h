#pragma once

#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/qvtable.h"
#include "common/db/securitytables.h"
#include "common/db/userstable.h"
#include "sharing/sharemanager.h"
#include "tests/network/discoveryfixture.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace sharemanagertest {

using testsupport::WaitUntil;

// What a progress window would show.
class TRecordingView : public TShareRunView {
  public:
    // Paths and counts are collected so that a test can see each step; the heading and the errors
    // keep just the last call.
    void ShowPath(const std::string& text) override { Paths.push_back(text); }
    void ShowCount(const std::string& text) override { Counts.push_back(text); }
    void ShowHeading(const std::string& text) override { Heading = text; }
    void ShowErrors(const std::string& heading, const std::vector<std::string>& lines) override {
        ErrorHeading = heading;
        ErrorLines = lines;
    }
    void CloseWindow() override { ++Closed; }

    std::vector<std::string> Paths, Counts, ErrorLines;
    std::string Heading, ErrorHeading;
    int Closed = 0;
};

// The local member alice with friends ann, bob and carol in the main database, the discovery
// service of the stand-in, an event loop, and a folder for files to share.
class ShareManagerTest : public discoverytest::DiscoveryTest {
  protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        testsupport::EnsureCoreApp();
        PathInfo();
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        for (const char* name : {"ann", "bob", "carol"}) {
            TUser u;
            u.Name = name;
            u.Status = "Offline";
            OpenTable<TUsersTable>()->InsertEntity(u);
        }
        disk_ = testsupport::TestHome() + "/disk";
        std::filesystem::create_directories(disk_);
    }
    void TearDown() override {
        // The manager goes first, while what the base fixture provides is still up.
        FreeShareManager();
        DiscoveryTest::TearDown();
    }

    std::string Write(const std::string& relative, const std::string& content = "some bytes") {
        const std::string path = disk_ + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete when the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // The announcements the service received: recipient and text.
    std::vector<std::pair<std::string, std::string>> Announcements() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& r : Service().Records("SendMessage")) {
            EXPECT_EQ(r.args.size(), 4u);
            // EXPECT_EQ does not leave the function, so this check keeps the indexing below within
            // the list.
            if (r.args.size() != 4)
                continue;
            EXPECT_EQ(r.args[1], "plain");
            EXPECT_EQ(r.args[3], "NEW_FILES_SHARED");
            out.emplace_back(r.args[0], r.args[2]);
        }
        return out;
    }

    std::string disk_;
};

} // namespace sharemanagertest
