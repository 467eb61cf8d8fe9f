// The small routines of the windows: texts cut to a width, the information box, the autostart
// entries, special folders, the program of a file type, opening links, and the member check.
#include "desktop/dialogs/qvutils.h"

#include "common/settings/guisettings.h"
#include "desktop/contacts/qvinviteuser.h"
#include "desktop/dialogs/skindatamodule.h"
#include "tests/desktop/desktopapp.h"
#include "tests/network/discoveryfixture.h"
#include "tests/sharing/xdgfixture.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Every character 10 pixels wide.
int TenEach(const QString& s) {
    return 10 * static_cast<int>(s.size());
}

TEST(TruncateTextToWidth, CutsFourThenTrimsAndShortens) {
    struct Case {
        QString Text;
        int Width;
        QString Expected;
    };
    const Case cases[] = {
        {"abcdef", 60, "abcdef"},              // fits: unchanged
        {"abcdefghij", 90, "abcdef..."},       // four go, then the rest fits with the dots
        {"abcdefghij", 70, "abcd..."},         // further characters go one by one
        {"abc   defghij", 90, "abc..."},       // blanks before the dots are trimmed
        {"  abcdefghij", 120, "  abcdefghij"}, // fits as it is, blanks and all
        {"abcdefghij", 30, ""},                // not even one character fits beside the dots
        {"abcdef", 40, "a..."},                // "ab..." is 50 wide, "a..." fits
        {"ab", 10, ""},                        // shorter than the four cut characters
        {"", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TruncateTextToWidth(TenEach, c.Text, c.Width), c.Expected)
            << c.Text.toStdString() << " " << c.Width;

    // A character outside the basic plane is never split.
    const QString emoji = QString::fromUtf8("ab\xF0\x9F\x98\x80\xF0\x9F\x98\x80xyzw");
    const QString cut = TruncateTextToWidth(TenEach, emoji, 70);
    EXPECT_FALSE(cut.isEmpty());
    EXPECT_FALSE(cut.at(cut.size() - 4).isHighSurrogate());

    DesktopApp();
    const QFontMetrics metrics(QApplication::font());
    const QString text = "A rather long description of an action in the list";
    const QString shortened = TruncateTextToWidth(metrics, text, 120);
    EXPECT_TRUE(shortened.endsWith("..."));
    EXPECT_LE(metrics.horizontalAdvance(shortened), 120);
}

TEST(SmallUtilities, InformationBoxWithOneOkButton) {
    DesktopApp();
    QString shown;
    int buttons = 0;
    WhenModalShows([&](QWidget* box) {
        for (QLabel* label : box->findChildren<QLabel*>())
            shown += label->text();
        const auto list = box->findChildren<QAbstractButton*>();
        for (QAbstractButton* button : list) {
            if (button->isVisible())
                ++buttons;
        }
        for (QAbstractButton* button : list) {
            if (button->isVisible()) {
                button->click();
                break;
            }
        }
    });
    ShowInfoMessage("Unable to create new share dialog");
    EXPECT_TRUE(shown.contains("Unable to create new share dialog"));
    EXPECT_EQ(buttons, 1);
    FreeDataModule1();
}

TEST(SmallUtilities, RemovesTheAutostartEntriesAndFindsSpecialFolders) {
    const std::string system = testsupport::TestHome() + "/etc-xdg";
    setenv("XDG_CONFIG_DIRS", (system + ":/etc/xdg").c_str(), 1);
    const std::string user = TGUISettings::AutostartPath();
    const std::string common = system + "/autostart/quorvel.desktop";
    for (const std::string& entry : {user, common}) {
        fs::create_directories(fs::path(entry).parent_path());
        std::ofstream(entry) << "[Desktop Entry]\n";
    }
    const std::string other = system + "/autostart/other.desktop";
    std::ofstream(other) << "[Desktop Entry]\n";
    RemoveStartupShortcuts();
    EXPECT_FALSE(fs::exists(user));
    EXPECT_FALSE(fs::exists(common));
    EXPECT_TRUE(fs::exists(other));
    RemoveStartupShortcuts(); // nothing left to remove: no error
    // With "run at start-up" on, the program's own entry is never removed.
    std::ofstream(user) << "[Desktop Entry]\n";
    std::ofstream(common) << "[Desktop Entry]\n";
    TGUISettings::SetRunAtStartup(true);
    RemoveStartupShortcuts();
    TGUISettings::SetRunAtStartup(false);
    EXPECT_TRUE(fs::exists(user));
    EXPECT_FALSE(fs::exists(common));

    std::string path = "unchanged";
    GetSpecialFolderPath(0x7777, path);
    EXPECT_EQ(path, "unchanged");
    GetSpecialFolderPath(specialfolder::kStartup, path);
    EXPECT_EQ(path, fs::path(user).parent_path().string());
    GetSpecialFolderPath(specialfolder::kCommonStartup, path);
    EXPECT_EQ(path, system + "/autostart");
    GetSpecialFolderPath(specialfolder::kLocalAppData, path);
    EXPECT_EQ(path, std::getenv("XDG_DATA_HOME"));
    unsetenv("XDG_CONFIG_DIRS");
}

class BrowserTest : public XdgFixture {
  protected:
    void SetUp() override {
        XdgFixture::SetUp();
        DesktopApp();
        record_ = testsupport::TestHome() + "/record";
    }
    std::string record_;
};

TEST_F(BrowserTest, TheProgramOfAFileTypeAndLinksOpenedInTheBrowser) {
    WriteEntry("org.example.Browser.desktop",
               "Name=Browser\n" + RecorderExec(record_, "%u") + "MimeType=text/html;\n");
    WriteMimeApps("[Default Applications]\ntext/html=org.example.Browser.desktop;\n");
    EXPECT_EQ(GetAssociatedProgram("htm"), fs::path(QV_HELPER_PATH).string());
    EXPECT_EQ(GetAssociatedProgram("qv-no-such-type"), "");

    // An address that is no address is never handed to the browser, where it could be an option.
    EXPECT_FALSE(OpenURLNow("--remote-debugging-port=9222"));
    EXPECT_FALSE(OpenURLNow("://x"));
    // Only web pages and mail: no local files, shares, scripts or other handlers.
    for (const char* url : {"file:///etc/passwd", "smb://host/share", "javascript:alert(1)", "FILE:/x",
                            "ms-settings:x", "qvint://x", "data:text/html,x", "ftp://host/x"})
        EXPECT_FALSE(OpenURLNow(url)) << url;
    EXPECT_FALSE(fs::exists(record_));

    // The address reaches the browser as one argument; OpenURL returns at once and opens it.
    const std::string url = "https://example.org/release notes?a=1&b=$(id)";
    OpenURL(url);
    const auto recorded = WaitForRecord(record_);
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[2], url);
    ASSERT_TRUE(TFPThread::WaitForAll(5000));
}

class InviteTest : public discoverytest::DiscoveryTest {};

bool Connected() {
    return true;
}

TEST_F(InviteTest, IsMemberAnswersTheMembersId) {
    SetDiscoveryConnectionCheck(Connected);
    TQVInviteUser invite;
    EXPECT_EQ(invite.IsMember("bob@example.org"), "bob");
    EXPECT_EQ(invite.IsMember("nobody@example.org"), "");
}

} // namespace
