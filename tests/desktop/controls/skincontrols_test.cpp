/*
 * Drives skinned controls through synthetic mouse events and direct calls, then reads back their
 * state, geometry or rendered pixels. Every test calls DesktopApp() before building its first
 * widget, because Qt needs an application object by then. The helpers deliver events
 * synchronously, so an expectation can follow a click at once without an event loop. Within a test
 * the steps build on each other: a panel left rolled or a tree left open is the starting state of
 * the next click.
 */
#include "desktop/controls/qvbsskinbutton.h"
#include "desktop/controls/qvbsskintabs.h"
#include "desktop/controls/switchimage.h"
#include "desktop/dialogs/qvbsskincombobox.h"
#include "desktop/dialogs/qvbsskinexpanel.h"
#include "desktop/dialogs/qvshelltreeview.h"
#include "tests/desktop/desktopapp.h"

#include <QDir>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

void Send(QWidget* w, QEvent::Type type, QPoint at) {
    // Qt reports the buttons held after the event, so a release must no longer list the left
    // button, while a press or double click must.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    // sendEvent returns only after the widget has handled the event, which is why an event on the
    // stack is enough.
    QApplication::sendEvent(w, &event);
}

// A double click as the window system delivers it: press, release, double click, release.
void DoubleClick(QWidget* w, QPoint at) {
    Send(w, QEvent::MouseButtonPress, at);
    Send(w, QEvent::MouseButtonRelease, at);
    Send(w, QEvent::MouseButtonDblClick, at);
    Send(w, QEvent::MouseButtonRelease, at);
}

TEST(SkinExPanel, RollsOnceForEveryClickOrDoubleClick) {
    DesktopApp();
    TQVbsSkinExPanel panel;
    panel.setObjectName("panelFriends");
    panel.SetCaption("Friends");
    panel.resize(200, 150);
    int doubleClicks = 0;
    panel.OnDblClick = [&](TQVbsSkinExPanel* sender) {
        EXPECT_EQ(sender, &panel);
        ++doubleClicks;
    };
    // Taken while the panel is unrolled and reused below when it is rolled, so the roll button has
    // to stay at the same place when the height changes.
    const QPoint button = panel.RollButtonRect().center();
    const QPoint away(40, 10);   // the title, on the caption band
    const QPoint below(40, 100); // the panel's body

    DoubleClick(&panel, away);
    EXPECT_TRUE(panel.RollState());
    // Rolled up, only the caption band remains. The panel has to remember its full height, since
    // the next double click must bring back the 150 set above.
    EXPECT_EQ(panel.height(), TQVbsSkinExPanel::kCaptionHeight);
    EXPECT_EQ(doubleClicks, 1);
    DoubleClick(&panel, away);
    EXPECT_FALSE(panel.RollState());
    EXPECT_EQ(panel.height(), 150);

    // On the roll button: its first press rolls, the double click's press does not roll back.
    DoubleClick(&panel, button);
    EXPECT_TRUE(panel.RollState());
    // Two double clicks on the title and one on the button make 3: the handler runs even when the
    // second press does not roll the panel.
    EXPECT_EQ(doubleClicks, 3);
    // A single click on the button rolls it again, and so does one on the title; one on the
    // body does nothing, a double click there rolls.
    Send(&panel, QEvent::MouseButtonPress, button);
    Send(&panel, QEvent::MouseButtonRelease, button);
    EXPECT_FALSE(panel.RollState());
    Send(&panel, QEvent::MouseButtonPress, away);
    Send(&panel, QEvent::MouseButtonRelease, away);
    EXPECT_TRUE(panel.RollState());
    Send(&panel, QEvent::MouseButtonPress, away);
    Send(&panel, QEvent::MouseButtonRelease, away);
    EXPECT_FALSE(panel.RollState());
    Send(&panel, QEvent::MouseButtonPress, below);
    Send(&panel, QEvent::MouseButtonRelease, below);
    EXPECT_FALSE(panel.RollState());
    DoubleClick(&panel, below);
    EXPECT_TRUE(panel.RollState());
}

TEST(SkinExPanel, SmallCaption) {
    DesktopApp();
    TQVbsSkinExPanel panel;
    panel.resize(200, 100);
    // Held by reference, so the setters below change the panel's own layout. The defaults are
    // checked first, before any setter runs.
    TQVSmallCaptionLayout& layout = panel.SmallCaptionLayout();
    EXPECT_EQ(layout.Left(), 0);
    EXPECT_EQ(layout.Top(), 0);
    EXPECT_EQ(layout.FontHeight(), 0);
    EXPECT_EQ(layout.FontColor(), QColor(255, 255, 255));
    EXPECT_FALSE(layout.FontBold());
    layout.SetLeft(120);
    layout.SetTop(4);
    layout.SetFontHeight(11);
    layout.SetFontColor(QColor(0, 0, 0));
    panel.SetSmallCaptionText("3 of 10 Online");
    EXPECT_EQ(panel.SmallCaptionText(), "3 of 10 Online");

    // The small caption is drawn at its place in its colour over what the panel painted.
    const QImage before = [&] {
        // A panel of the same size without a small caption gives the baseline, so any differing
        // pixel comes from the small caption and both images share the same coordinates.
        TQVbsSkinExPanel plain;
        plain.resize(200, 100);
        return plain.grab().toImage();
    }();
    const QImage after = panel.grab().toImage();
    // Scans rows 4 to 17, starting at the caption's top. One changed pixel at x >= 120 proves that
    // text was drawn; one at x < 120 would mean it starts too far left.
    bool changedAtPlace = false, changedLeftOfIt = false;
    for (int x = 0; x < 200; ++x)
        for (int y = 4; y < 18; ++y)
            if (before.pixel(x, y) != after.pixel(x, y)) {
                (x >= 120 ? changedAtPlace : changedLeftOfIt) = true;
            }
    EXPECT_TRUE(changedAtPlace);
    EXPECT_FALSE(changedLeftOfIt);
}

TEST(SkinComboBox, DropsAndHidesItsFolderTree) {
    DesktopApp();
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("Music/Live"));

    QWidget form;
    // The form owns the combo and the scroll box, and setWidget below hands the tree to the box,
    // so nothing here is deleted by hand.
    auto* combo = new TQVbsSkinComboBox(&form);
    combo->setObjectName("ComboboxPath");
    auto* box = new QScrollArea(&form);
    box->setObjectName("ScrollBoxFolders");
    auto* tree = new TQVShellTreeView;
    tree->setObjectName("DirTreeSelectFolder");
    box->setWidget(tree);
    box->hide();
    tree->hide();

    // Without a tree, a press does nothing (and opens no list).
    Send(combo, QEvent::MouseButtonPress, QPoint(5, 5));
    // isHidden() reads the widget's own hidden flag. isVisible() would be false throughout,
    // because the form is never shown.
    EXPECT_TRUE(box->isHidden());

    // Only the tree is handed over, yet the scroll box around it must open and close with it.
    combo->SetQVDirectoryTreeView(tree);
    // The first item added to an empty combo box becomes the current one, so this path is the text
    // the press looks up.
    combo->addItem(root.path() + "/Music/Live");
    Send(combo, QEvent::MouseButtonPress, QPoint(5, 5));
    EXPECT_FALSE(tree->isHidden());
    EXPECT_FALSE(box->isHidden());
    EXPECT_EQ(tree->SelectedFolder(), root.path() + "/Music/Live");

    Send(combo, QEvent::MouseButtonPress, QPoint(5, 5));
    EXPECT_TRUE(tree->isHidden());
    EXPECT_TRUE(box->isHidden());

    // A text that names no folder: the tree goes back to the top.
    tree->SetRoot(root.path());
    // Without clearing, the old item would stay current and the press would find an existing
    // folder again.
    combo->clear();
    combo->addItem(root.path() + "/Nothing here");
    Send(combo, QEvent::MouseButtonPress, QPoint(5, 5));
    EXPECT_FALSE(tree->isHidden());
    // The root was set to the temporary folder beforehand, so this holds only if the press itself
    // reset it.
    EXPECT_EQ(tree->Root(), TQVShellTreeView::kDesktopRoot);
}

TEST(ShellItemFilter, TheFriendsFolderIsNeverListed) {
    struct Case {
        const char* Name;
        bool Listed;
    };
    // The whole name is compared without regard to case: a longer name such as "Quorvel Friends 2"
    // and the bare prefix "Quorvel" both stay listed.
    const Case cases[] = {{"Quorvel Friends", false},  {"QUORVEL FRIENDS", false}, {"quorvel friends", false},
                          {"Quorvel Friends 2", true}, {"Quorvel", true},          {"Documents", true}};
    for (const Case& c : cases)
        EXPECT_EQ(TQVShellItemFilter::IsListed(c.Name), c.Listed) << c.Name;

    DesktopApp();
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("Quorvel Friends"));
    ASSERT_TRUE(QDir(root.path()).mkpath("Shared"));
    TQVShellTreeView tree;
    // Selecting the sibling folder shows that the path can be reached, so the refusal below is due
    // to the name alone.
    EXPECT_TRUE(tree.SelectFolder(root.path() + "/Shared"));
    EXPECT_FALSE(tree.SelectFolder(root.path() + "/Quorvel Friends"));
}

TEST(SkinPageControl, HidesItsTabScroller) {
    DesktopApp();
    TQVbsSkinPageControl pages;
    for (int i = 0; i < 20; ++i)
        pages.addTab(new QWidget, QString("A long page title %1").arg(i));
    pages.resize(200, 100);
    // This reads the tab bar's setting, not whether arrows are drawn. Its default depends on the
    // style, so it is checked before being turned off.
    EXPECT_TRUE(pages.tabBar()->usesScrollButtons());
    pages.HideTabScroller();
    EXPECT_FALSE(pages.tabBar()->usesScrollButtons());
    pages.HideTabScroller(); // none left to hide
    EXPECT_FALSE(pages.tabBar()->usesScrollButtons());
}

TEST(SkinButton, HintWrapsAt300PixelsFromTheButtonsCorner) {
    DesktopApp();
    QWidget form;
    // Offsets other than zero tell screen coordinates from local ones: 100 + 10 and 50 + 20 put
    // the button's corner at (110, 70), leaving aside any window frame.
    form.move(100, 50);
    auto* button = new TQVbsSkinButton(&form);
    button->setObjectName("HelpPassword1");
    button->move(10, 20);
    EXPECT_TRUE(button->HintInfo().Text.isEmpty());

    // Four repeats of 52 characters make 208, far too many for one line of 300 pixels.
    const QString hint = QString("Your password must be at least six characters long. ").repeated(4);
    button->setToolTip(hint);
    const TQVbsSkinButton::THintInfo info = button->HintInfo();
    EXPECT_EQ(info.MaxWidth, 300);
    EXPECT_EQ(info.Text, hint);
    EXPECT_EQ(info.CursorRect, QRect(button->mapToGlobal(QPoint(0, 0)), QSize(0, 0)));
    // A rectangle of zero size carries only a position, the button's top left corner.
    EXPECT_TRUE(info.CursorRect.isEmpty());

    // Wrapping and measuring must use the same font, or the width check below would mean nothing.
    const QFont font = QToolTip::font();
    const QString wrapped = TQVbsSkinButton::WrapHint(hint, font, 300);
    const QStringList lines = wrapped.split('\n');
    EXPECT_GT(lines.size(), 1);
    for (const QString& line : lines)
        EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), 300) << line.toStdString();
    // simplified() turns line breaks and runs of spaces into single spaces, so this compares the
    // words alone: wrapping may not drop, repeat or reorder them.
    EXPECT_EQ(wrapped.simplified(), hint.simplified());
}

TEST(SwitchImage, ShowsACopyOfEitherPicture) {
    DesktopApp();
    TSwitchImage image;
    QPixmap on(8, 8), off(8, 8);
    on.fill(Qt::green);
    off.fill(Qt::red);
    image.SetOnImage(on);
    image.SetOffImage(off);
    image.SwitchOn();
    EXPECT_EQ(image.pixmap().toImage().pixel(0, 0), QColor(Qt::green).rgb());
    // The shown picture is a copy: changing the stored one later leaves it.
    on.fill(Qt::blue);
    // Stores the blue picture while the green one is showing. The setter must not refresh the
    // display, or the pixel read next would be blue.
    image.SetOnImage(on);
    EXPECT_EQ(image.pixmap().toImage().pixel(0, 0), QColor(Qt::green).rgb());
    image.SwitchOff();
    EXPECT_EQ(image.pixmap().toImage().pixel(0, 0), QColor(Qt::red).rgb());
}

} // namespace
