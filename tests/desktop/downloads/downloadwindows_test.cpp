// The download windows offscreen: the texts of the progress window, the window found by its
// object names, and the two questions answered by clicking their buttons.

#include "desktop/downloads/downloadwindows.h"

#include "tests/support/guiapp.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

// Clicks a button of the first visible top-level window of that object name once it shows.
void ClickWhenShown(const QString& window, const QString& button) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, window, button] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == window && w->isVisible()) {
                if (auto* b = w->findChild<QPushButton*>(button)) {
                    timer->stop();
                    timer->deleteLater();
                    b->click();
                    return;
                }
            }
    });
    timer->start();
}

class DownloadWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override { testsupport::GuiApp(); }
};

TEST_F(DownloadWindowsTest, RemainingTimeTexts) {
    struct Case {
        std::int64_t percent, elapsedMs;
        const char* text;
    } cases[] = {
        {0, 5000, ""},
        {10, 60000, "9 minutes remaining"},
        {50, 20000, "20 seconds remaining"},
        {1, 3600000 * 7LL, "693 hours remaining"},
        {10, 3600000, "9 hours remaining"},
        {50, 2 * 3600000 + 5 * 60000, "2 hours 5 minutes remaining"},
        {50, 3 * 60000 + 4000, "3 minutes 4 seconds remaining"},
        {100, 99999, ""},
        // 64-bit: a slow download of a large file does not overflow
        {1, 40LL * 24 * 3600000, "95040 hours remaining"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemainingTimeText(c.percent, c.elapsedMs).toStdString(), c.text)
            << c.percent << " " << c.elapsedMs;
    EXPECT_EQ(DownloadPercent(1500000000, 3000000000), 50);
    EXPECT_EQ(DownloadPercent(5, 0), 0);
    EXPECT_EQ(ShortFileName(QString(40, 'a')), QString(32, 'a') + "...");
    EXPECT_EQ(ShortFileName(QString(35, 'a')), QString(35, 'a'));
    EXPECT_EQ(ShortByteSize(3000000000).toStdString(), "2.79 GB");
    EXPECT_EQ(ShortByteSize(512).toStdString(), "512 bytes");
    EXPECT_EQ(ShortByteSize(1536).toStdString(), "1.50 KB");
}

// The progress window shows the friend, the file and the whole sizes, and cancels the request.
TEST_F(DownloadWindowsTest, ProgressWindowShowsAndCancels) {
    TDownloadManager manager;
    TDownloadRequest* request = manager.CreateRequest("bob", "/tmp", "", false, false);
    TDownloadController controller(request);
    controller.SetFriend("bob");
    controller.SetTotal(3000000000);
    controller.SetFileName("a very long file name of forty chars.iso");
    controller.SetFileSize(3000000000);
    controller.Show();
    TfrmDownload* form = controller.Form();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->objectName(), "frmDownload");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->findChild<QLabel*>("labelFrom")->text(), "From: bob");
    EXPECT_EQ(form->findChild<QLabel*>("labelFilename")->text(), "a very long file name of forty c...");
    EXPECT_EQ(form->findChild<QLabel*>("labelRemaining")->text(), "Establishing Connection");
    controller.ShowProgress(2250000000, 2250000000);
    EXPECT_EQ(form->findChild<QProgressBar*>("gaugeProgress")->value(), 75);
    EXPECT_EQ(form->findChild<QLabel*>("labelTransferred")->text(), "2.09 GB / 2.79 GB");
    form->findChild<QPushButton*>("btnCancel")->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->findChild<QLabel*>("labelRemaining")->text(), "Aborting download...");
    manager.RemoveRequest(request);
}

// Each button of each question gives its answer; closing answers Cancel (replace) or No (resume).
TEST_F(DownloadWindowsTest, QuestionsAnswerByTheirButtons) {
    struct Case {
        bool replace;
        const char* button;
        TConfirmAnswer answer;
    } cases[] = {
        {true, "btnYes", TConfirmAnswer::Yes},
        {true, "btnNo", TConfirmAnswer::No},
        {true, "btnYesToAll", TConfirmAnswer::YesToAll},
        {true, "btnCancel", TConfirmAnswer::Cancel},
        {false, "btnYes", TConfirmAnswer::Yes},
        {false, "btnNo", TConfirmAnswer::No},
        {false, "btnYesToAll", TConfirmAnswer::YesToAll},
    };
    for (const Case& c : cases) {
        ClickWhenShown(c.replace ? "frmConfirmReplace" : "frmConfirmResume", c.button);
        const TConfirmAnswer got = c.replace ? ConfirmReplace(nullptr, "/tmp/some/film.avi")
                                             : ConfirmResume(nullptr, "/tmp/some/film.avi");
        EXPECT_EQ(got, c.answer) << c.replace << " " << c.button;
    }
    // The file's name is shown, as plain text.
    TfrmConfirmReplace dialog(nullptr, "<b>film</b>.avi");
    EXPECT_EQ(dialog.windowTitle(), "Replace Existing Files?");
    EXPECT_EQ(dialog.findChild<QLabel*>("labelFileName")->text(), "<b>film</b>.avi");
    EXPECT_EQ(dialog.findChild<QLabel*>("labelFileName")->textFormat(), Qt::PlainText);
    TfrmConfirmResume resume(nullptr, "x");
    EXPECT_EQ(resume.windowTitle(), "Replace Or Resume Downloading?");
}

// The presenter the program installs: a failed run shows its text once; the window goes.
TEST_F(DownloadWindowsTest, PresenterShowsAFailureAndClosesTheWindow) {
    TDownloadManager manager;
    TDownloadWindows windows;
    std::vector<QString> errors;
    QPointer<TfrmDownload> shown;
    bool progressShownWithError = false;
    windows.ShowError = [&](const QString& text) {
        errors.push_back(text);
        // The progress window is gone by then: behind the error it read as a download running on.
        progressShownWithError = !shown.isNull() && shown->isVisible();
    };
    TDownloadRequest* request = manager.CreateRequest("bob", "/tmp", "", false, false);
    request->AddFile("a.bin", 1, 0, 5);
    windows.RunStarted(*request, 5);
    auto* controller = static_cast<TDownloadController*>(request->PresenterData.get());
    ASSERT_NE(controller, nullptr);
    QPointer<TfrmDownload> form = controller->Form();
    shown = form;
    EXPECT_TRUE(form->isVisible());
    windows.RunEnded(*request, kDownloadFailed, "Unable to connect to remote user bob");
    EXPECT_EQ(errors, std::vector<QString>{"Unable to connect to remote user bob"});
    EXPECT_FALSE(progressShownWithError);
    EXPECT_TRUE(form.isNull());
    windows.RunStarted(*request, 5);
    windows.RunEnded(*request, kDownloadComplete, "");
    EXPECT_EQ(errors.size(), 1u);
    manager.RemoveRequest(request);
}

} // namespace
