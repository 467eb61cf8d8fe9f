// The pop-up queue and its windows, offscreen: where toasts go, what alerts-off keeps quiet, what
// a toast shows of a peer's HTML, and the new-version window's single answer.
#include "common/settings/guisettings.h"
#include "desktop/popups/popupforms.h"
#include "desktop/popups/popupmanager.h"
#include "tests/desktop/desktopapp.h"
#include "tests/support/testhome.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

class PopupsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DesktopApp();
        testsupport::MarkInstalled();
        TGUISettings::Reset();
    }
    void TearDown() override {
        FreePopupManager();
        for (QWidget* w : QApplication::topLevelWidgets())
            delete w;
    }
    // Lets the queued requests arrive.
    static void Pump() {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    static TPopupData Toast(int type, const std::string& html = "<p>hello</p>") {
        TPopupData data;
        data.UserId = "bob";
        data.DisplayName = "bob";
        data.Html = html;
        data.Kind = pfPopup;
        data.MessageType = type;
        return data;
    }
};

// Eight toasts of the classic size on a 768-pixel work area: five fill the first column from the
// bottom (768 - 5 x 149 = 23), the rest start a column 188 pixels to the left.
TEST_F(PopupsTest, ToastsStackUpFromTheCornerThenFillColumnsToTheLeft) {
    const auto positions = TPopupManager::LayoutPositions(QRect(0, 0, 1024, 768), QSize(178, 148), 8);
    ASSERT_EQ(positions.size(), 8u);
    const int x1 = 1024 - 188, x2 = 1024 - 2 * 188;
    const QPoint expected[] = {{x1, 619}, {x1, 470}, {x1, 321}, {x1, 172},
                               {x1, 23},  {x2, 619}, {x2, 470}, {x2, 321}};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(positions[static_cast<std::size_t>(i)], expected[i]) << i;
}

// Every message type is placed, type 1 too; a closed toast keeps its place until the next layout.
TEST_F(PopupsTest, EveryTypeIsPlacedAndAClosedToastLeavesAtTheNextLayout) {
    TPopupManager& manager = PopupManagerInstance();
    EXPECT_EQ(manager.Insert(Toast(1)), 0);
    EXPECT_EQ(manager.Insert(Toast(3)), 1);
    ASSERT_EQ(manager.Toasts().size(), 2u);
    const QPoint second = manager.Toasts()[1]->pos();
    EXPECT_NE(manager.Toasts()[0]->pos(), second);
    EXPECT_GT(manager.Toasts()[0]->pos().y(), second.y());
    manager.Toasts()[0]->HideToast();
    EXPECT_EQ(manager.Toasts().size(), 2u);
    manager.Insert(Toast(0));
    ASSERT_EQ(manager.Toasts().size(), 2u);
    // The type-3 toast moved down into the corner.
    EXPECT_GT(manager.Toasts()[0]->pos().y(), second.y());
}

TEST_F(PopupsTest, AlertsOffKeepOnlyNewFilesToasts) {
    TGUISettings::SetDisableAlerts(true);
    TPopupManager& manager = PopupManagerInstance();
    manager.Insert(Toast(3));
    EXPECT_TRUE(manager.Toasts().empty()); // never shown, freed by the layout
    manager.Insert(Toast(7));
    ASSERT_EQ(manager.Toasts().size(), 1u);
    EXPECT_TRUE(manager.Toasts()[0]->isVisible());
    // Types 7 and 8 stay until closed; the others hide by their timer.
    EXPECT_FALSE(manager.Toasts()[0]->HideTimer()->isActive());
    TGUISettings::SetDisableAlerts(false);
    manager.Insert(Toast(3));
    EXPECT_TRUE(manager.Toasts()[1]->HideTimer()->isActive());
}

// A queued request may come from any thread; the window is made on the GUI thread.
TEST_F(PopupsTest, QueueFromAWorkerMakesTheWindowOnTheGuiThread) {
    TPopupManager& manager = PopupManagerInstance();
    std::thread worker([&] { manager.QueuePopup("bob", "bob", "<p>hi</p>", pfPopup, 3, "", "", ""); });
    worker.join();
    EXPECT_TRUE(manager.Toasts().empty());
    Pump();
    ASSERT_EQ(manager.Toasts().size(), 1u);
    EXPECT_EQ(manager.Toasts()[0]->thread(), QApplication::instance()->thread());
}

// What a peer writes is shown as text: tags are dropped, nothing is fetched, a span before the
// words leaves only the words and the label "says:".
TEST_F(PopupsTest, HtmlIsShownAsPlainText) {
    // A server on loopback that a fetched picture would reach.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string server = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const std::string picture = testsupport::TestHome() + "/picture.png";
    QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(picture));

    struct Case {
        std::string html;
        QString text;
        QString status;
    } cases[] = {
        {"<p>hello <b>there</b></p>", "hello there", ""},
        {"<span style='x'>bob</span>see <i>this</i>", "see this", "says:"},
        {"<img src='" + server + "/x.png'><img src='" + picture + "'><img src='file://" + picture + "'>ok",
         "ok", ""},
        {"<script>alert(1)</script>&lt;b&gt;", "<b>", ""},
        {"<a href='" + server + "/'>link</a> <style>p { background: url(" + server + "/bg.png) }</style>",
         "link", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        TPopupFrm toast(1000);
        toast.SetHtml(QString::fromStdString(c.html));
        toast.show();
        Pump();
        EXPECT_EQ(toast.Text(), c.text);
        EXPECT_EQ(toast.findChild<QLabel*>("labelStatus")->text(), c.status);
        EXPECT_EQ(toast.findChild<QLabel*>("psHtmlEdit1")->textFormat(), Qt::PlainText);
    }
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "a picture was fetched";
    EXPECT_EQ(errno, EAGAIN);
    ::close(listener);
}

// Two notices in a row show one window; a critical update offers only "Update", and closing it
// otherwise asks the program to end exactly once.
TEST_F(PopupsTest, NewVersionWindowAnswersOnce) {
    TPopupManager& manager = PopupManagerInstance();
    int exits = 0;
    std::vector<std::string> opened;
    manager.OnExitRequested = [&] { ++exits; };
    manager.OpenUrl = [&](const std::string& url) { opened.push_back(url); };
    TPopupData update;
    update.Kind = pfUpdate;
    update.MessageType = 1;
    update.DisplayName = "https://example.org/get";
    update.Html = "<p>new</p>";
    manager.Insert(update);
    manager.Insert(update);
    std::vector<TUpgradeFrm*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* u = dynamic_cast<TUpgradeFrm*>(w); u != nullptr && u->isVisible())
            windows.push_back(u);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_FALSE(windows[0]->findChild<QPushButton*>("bsSkinButton1")->isEnabled());
    windows[0]->close();
    Pump();
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(manager.UpdateShown());

    // "Update" opens the page and ends the program: once, though the window closes afterwards.
    update.MessageType = 0;
    manager.Insert(update);
    TUpgradeFrm* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* u = dynamic_cast<TUpgradeFrm*>(w); u != nullptr && u->isVisible())
            window = u;
    ASSERT_NE(window, nullptr);
    window->findChild<QPushButton*>("bsSkinButton2")->click();
    Pump();
    EXPECT_EQ(exits, 2);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/get"});

    // An address that is not a web page is not opened.
    update.DisplayName = "file:///bin/sh";
    manager.Insert(update);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* u = dynamic_cast<TUpgradeFrm*>(w); u != nullptr && u->isVisible())
            u->Answer(0);
    EXPECT_EQ(opened.size(), 1u);
}

// The invitation window closes only through its answers, and answers once.
TEST_F(PopupsTest, InvitationAnswersOnce) {
    TInvitationFrm window;
    int answers = 0;
    window.OnAnswer = [&](bool) { ++answers; };
    window.show();
    window.close();
    EXPECT_TRUE(window.isVisible());
    window.Answer(false);
    window.Answer(true);
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(window.isVisible());
}

} // namespace
