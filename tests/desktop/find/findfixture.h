#pragma once

// The friend "bob" in a helper process with a home of his own shares a folder of real files with
// the local user "alice" through the share engine, and serves it with the real file-serving
// plug-in behind his peer server on the loopback.
#include "common/base/fpthread.h"
#include "common/settings/usersettings.h"
#include "network/tessalypool.h"
#include "tests/desktop/desktopapp.h"
#include "tests/network/conversationfixture.h"
#include "tests/support/helperprocess.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace findtest {

using testsupport::WaitUntil;

// The bytes of a file (empty when it can't be read).
inline std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class FriendShareTest : public conversationtest::ConversationTest {
  protected:
    void SetUp() override {
        DesktopApp();
        ConversationTest::SetUp();
        TUserSettings::SetLoggedOn(true);
        TUserSettings::SetConsoleLocked(false);
        TTransportSettings::SetPingTime(100);
        WriteLockbox("2000000000", "0"); // no transfer allowance limit
    }
    void TearDown() override {
        EXPECT_TRUE(TFPThread::WaitForAll(30000));
        QCoreApplication::processEvents();
        FreeTessalyPool();
        if (bob) {
            bob->CloseInput();
            EXPECT_EQ(bob->Wait(), 0);
            bob.reset();
        }
        TUserSettings::SetLoggedOn(false);
        ConversationTest::TearDown();
    }

    // Bob's shared folder "bobshare": a picture, a text, a song-sized binary and a sub-folder
    // "Beach" with a second picture. The pictures are written by Qt's own image writers.
    std::string MakeShare() {
        namespace fs = std::filesystem;
        const std::string root = testsupport::TestHome() + "/bobshare";
        fs::create_directories(root + "/Beach");
        QImage gradient(64, 48, QImage::Format_RGB32);
        for (int y = 0; y < gradient.height(); ++y)
            for (int x = 0; x < gradient.width(); ++x)
                gradient.setPixelColor(x, y, QColor(255 - y * 5, x * 3, y * 5));
        EXPECT_TRUE(gradient.save(QString::fromStdString(root + "/pic.jpg"), "JPG"));
        QImage sea(40, 30, QImage::Format_RGB32);
        sea.fill(QColor(0, 128, 0));
        EXPECT_TRUE(sea.save(QString::fromStdString(root + "/Beach/sea.png"), "PNG"));
        std::ofstream(root + "/notes.txt") << "shopping: bread, milk\n";
        std::string data(300000, '\0');
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i * 7) % 253);
        std::ofstream(root + "/data.bin", std::ios::binary) << data;
        return root;
    }

    // Starts bob sharing the folder with alice; his node goes into alice's node cache.
    void StartBob(const std::string& folder) {
        bob = std::make_unique<testsupport::HelperProcess>(
            std::vector<std::string>{"share-folder-friend", testsupport::TestHome() + "/bob", "bob", "alice",
                                     vectors::kPublic512, QV_TESSALY_PATH, folder});
        std::istringstream ready(bob->ReadLine());
        std::string word, key;
        int port = 0;
        ready >> word >> port >> key;
        ASSERT_EQ(word, "ready");
        TTransportSettings::StoreNodeInfo({"bob", "127.0.0.1", port, 0, "Online", key, kNodeFlagOnline});
    }

    std::unique_ptr<testsupport::HelperProcess> bob;
};

} // namespace findtest
