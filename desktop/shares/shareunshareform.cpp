/*
 * Keeps the one share window of the process, places it next to the main window and guards its
 * closing. The entry points at the end fetch the instance, show it through ShowBeside and then,
 * for a friend or for paths, switch page or selection. That order matters because ShowBeside puts
 * the share page in front and, from the second showing on, resets both pages.
 */
#include "desktop/shares/shareunshareform.h"

#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/dialogs/skindatamodule.h"
#include "desktop/shares/managesharesframe.h"
#include "desktop/shares/selectsharesframe.h"
#include "desktop/shares/sharesfriendspanel.h"
#include "platform/services.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Null before the first use and again after FreeShareUnShareFrm, so a later call makes a new
// window.
TShareUnShareFrm* g_window = nullptr;

} // namespace

// Has no parent widget, so Qt does not delete it along with the main window; FreeShareUnShareFrm
// does.
TShareUnShareFrm::TShareUnShareFrm() {
    setObjectName("ShareUnShareFrm");
    setWindowTitle(tr("Share/UnShare"));
    setMinimumSize(746, 515);
    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName("ShareUnSharePages");
    pages_->tabBar()->setExpanding(true);
    pages_->setUsesScrollButtons(false);
    shares_ = new TSelectSharesFra(pages_);
    manage_ = new TManageSharesFra(pages_);
    const int share = pages_->addTab(shares_, tr("Share files"));
    const int byFriend = pages_->addTab(manage_, tr("Manage my shares"));
    pages_->widget(share)->setProperty("tabName", "tabShares");
    pages_->widget(byFriend)->setProperty("tabName", "tabSharesByFriend");
    layout->addWidget(pages_);
}

// In a work area 1440 wide starting at 0, a main window at x 900, 400 wide, has its centre on the
// right, so a width of 746 gives left 154. At x 600 the left would be -146, so it becomes 0 and
// the width is cut to 600.
QRect TShareUnShareFrm::PlaceBeside(const QRect& main, const QRect& workArea, int width) {
    int left = 0;
    int w = width;
    if (main.center().x() > workArea.center().x()) {
        left = main.left() - w;
        if (left < workArea.left()) {
            left = workArea.left();
            w = main.left() - workArea.left();
        }
    } else {
        left = main.left() + main.width();
        // QRect::right() is left + width - 1, hence the + 1. With a main window ending at 900 in a
        // 1440 wide area, 746 does not fit and the width becomes 540.
        if (left + w > workArea.right() + 1)
            w = workArea.right() + 1 - left;
    }
    return {left, main.top(), w, std::max(main.height(), 650)};
}

void TShareUnShareFrm::ShowBeside(const QWidget* mainWindow) {
    if (!firstShow_) {
        // Each showing starts afresh: the desktop folder, and all friends on the manage page.
        shares_->ReturnHome();
        manage_->LoadUsers();
        manage_->ChooseUser(QString());
    }
    firstShow_ = false;
    if (mainWindow != nullptr) {
        const QScreen* screen =
            mainWindow->screen() != nullptr ? mainWindow->screen() : QGuiApplication::primaryScreen();
        const QRect place = PlaceBeside(mainWindow->frameGeometry(), screen->availableGeometry(), width());
        // A width cut by PlaceBeside can be below the window's minimum, which wins here.
        resize(std::max(place.width(), minimumWidth()), place.height());
        move(place.topLeft());
    } else {
        resize(std::max(width(), 746), std::max(height(), 650));
    }
    pages_->setCurrentWidget(shares_);
    show();
    raise();
    activateWindow();
}

void TShareUnShareFrm::closeEvent(QCloseEvent* event) {
    for (QWidget* page : {static_cast<QWidget*>(shares_), static_cast<QWidget*>(manage_)}) {
        TSharesFriendsPanel* panel = page == shares_ ? shares_->Friends() : manage_->Friends();
        // Each page is asked about separately, so agreeing to leave the first still lets the
        // second stop the close. Any answer but Yes brings the page in question to the front and
        // keeps the window open.
        if (!panel->Modified())
            continue;
        const int answer = GetSkinMessage().MessageDlg(
            tr("You have modified the rights for your shares.\rAre you sure you want to leave?"),
            TMsgDlgType::mtConfirmation, MsgBtn(TMsgDlgBtn::mbYes) | MsgBtn(TMsgDlgBtn::mbNo), 0);
        if (answer != mrYes) {
            pages_->setCurrentWidget(page);
            event->ignore();
            return;
        }
    }
    event->accept();
}

TShareUnShareFrm* ShareUnShareFrmInstance() {
    if (g_window == nullptr)
        g_window = new TShareUnShareFrm();
    return g_window;
}

void FreeShareUnShareFrm() {
    delete g_window;
    g_window = nullptr;
}

void ShowShareWindow(const QWidget* mainWindow) {
    ShareUnShareFrmInstance()->ShowBeside(mainWindow);
}

void ShowShareWindowForFriend(const QString& userId, const QWidget* mainWindow) {
    TShareUnShareFrm* window = ShareUnShareFrmInstance();
    // Comes first, since it selects the share page and may choose all friends again, which would
    // undo the steps below.
    window->ShowBeside(mainWindow);
    window->ManagePage()->LoadUsers();
    window->ManagePage()->ChooseUser(userId);
    window->Pages()->setCurrentWidget(window->ManagePage());
}

void ShowShareWindowForPaths(const std::vector<std::string>& paths, const QWidget* mainWindow) {
    TShareUnShareFrm* window = ShareUnShareFrmInstance();
    window->ShowBeside(mainWindow);
    // Done after the showing, whose return to the desktop folder would otherwise replace this
    // selection.
    window->SharePage()->SelectPaths(paths);
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeShareUnShare(platform::TService::ShareUnShare, "ShareUnShare",
                                                &FreeShareUnShareFrm);
} // namespace
