// The progress window of a share run: it follows the run, shows the files that could not be shared
// and waits for "Close", closes by itself after a clean run, and refuses to close while it runs.
#include "desktop/downloads/shareprogressfrm.h"

#include "tests/desktop/desktopapp.h"
#include "tests/sharing/sharemanagerfixture.h"
#include "tests/support/helperprocess.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using sharemanagertest::WaitUntil;

TShareProgressFrm* OpenWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frm = dynamic_cast<TShareProgressFrm*>(w); frm != nullptr && frm->isVisible())
            return frm;
    return nullptr;
}

class ShareProgressTest : public sharemanagertest::ShareManagerTest {
  protected:
    ShareProgressTest() { DesktopApp(); } // before the fixture's core application
    void SetUp() override {
        ShareManagerTest::SetUp();
        InstallShareProgressWindows(*ShareManagerInstance());
    }
};

TEST_F(ShareProgressTest, ARunWithAnEmptyFileListsItAndWaitsForClose) {
    Write("album/one.mp3");
    Write("album/two.mp3");
    const std::string empty = Write("album/empty.mp3", "");
    TShareRun* run =
        ShareManagerInstance()->ShareDroppedFiles({disk_ + "/album"}, "", {"ann"}, true, {3}, {});
    ASSERT_NE(run, nullptr);
    TShareProgressFrm* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !run->Running(); }));

    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(run->Closed());
    EXPECT_EQ(window->findChild<QLabel*>("labelSharing")->text(), "The following file was not shared.");
    EXPECT_TRUE(window->findChild<QWidget*>("panelErrors")->isVisible());
    const QString errors = window->findChild<QPlainTextEdit*>("memoErrorsList")->toPlainText();
    EXPECT_TRUE(
        errors.startsWith(QString::fromStdString("1) " + empty + "\n     => The file is empty (0kb)")))
        << errors.toStdString();
    EXPECT_EQ(window->findChild<QLabel*>("labelCount")->text(), "(3 of 3)");
    EXPECT_EQ(window->findChild<QLabel*>("labelFile")->toolTip(), "/.../album/...");
    QPushButton* button = window->findChild<QPushButton*>("btnStop");
    EXPECT_EQ(button->text(), "Close");

    // The title-bar button does not close it; "Close" does, and the friend is told of two files.
    window->close();
    EXPECT_FALSE(run->Closed());
    button->click();
    EXPECT_TRUE(run->Closed());
    ASSERT_TRUE(WaitUntil([&] { return Announcements().size() == 1; }));
    EXPECT_EQ(Announcements()[0].first, "ann");
    EXPECT_EQ(Announcements()[0].second.substr(0, 2), "2^");
    EXPECT_EQ(OpenWindow(), nullptr);
}

// A subfolder the run cannot read is listed as not shared, with why; what beside it could be read
// is shared and announced.
TEST_F(ShareProgressTest, AFolderThatCannotBeReadIsListedAsNotShared) {
    if (::geteuid() == 0) {
        // Permissions do not stop the superuser: the test runs as a user.
        std::string output;
        EXPECT_TRUE(testsupport::RunTestAsUnprivilegedUser(
            "ShareProgressTest.AFolderThatCannotBeReadIsListedAsNotShared", output))
            << output;
        return;
    }
    Write("album/one.mp3");
    Write("album/Closed/inside.mp3");
    const std::string closed = disk_ + "/album/Closed";
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    struct TReopen {
        std::string path;
        ~TReopen() { ::chmod(path.c_str(), 0700); }
    } reopen{closed};
    TShareRun* run =
        ShareManagerInstance()->ShareDroppedFiles({disk_ + "/album"}, "", {"ann"}, true, {2}, {});
    ASSERT_NE(run, nullptr);
    TShareProgressFrm* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !run->Running(); }));

    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->findChild<QWidget*>("panelErrors")->isVisible());
    EXPECT_EQ(window->findChild<QPlainTextEdit*>("memoErrorsList")->toPlainText().toStdString(),
              "1) " + closed + "\n     => The folder cannot be read: nothing in it was shared.\n");
    window->findChild<QPushButton*>("btnStop")->click();
    EXPECT_TRUE(run->Closed());
    ASSERT_TRUE(WaitUntil([&] { return Announcements().size() == 1; }));
    EXPECT_EQ(Announcements()[0].second.substr(0, 2), "1^");
}

TEST_F(ShareProgressTest, ACleanRunClosesItsWindowByItself) {
    const std::string a = Write("a.txt");
    TShareRun* run = ShareManagerInstance()->ShareDroppedFiles({a}, "", {"bob"}, true, {1}, {});
    ASSERT_NE(run, nullptr);
    ASSERT_NE(OpenWindow(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return run->Closed(); }));
    EXPECT_EQ(OpenWindow(), nullptr);
    EXPECT_EQ(run->SharedCount(), 1);
}

} // namespace
