#include "desktop/controls/sxmagnet.h"

#include "desktop/controls/magnetsnap.h"
#include "tests/desktop/desktopapp.h"

#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

const TSnapRect kMonitor{0, 0, 1000, 800};

TSnapRect At(int left, int top, int width, int height) {
    return {left, top, left + width, top + height};
}

TEST(MagnetSnap, SnapsToTheMonitorWithinRangeAndLetsGoAtRange) {
    TMagnetSnap snap;
    snap.Begin();
    // 9 pixels from the left edge: put on it.
    TSnapRect placed = snap.Snap(At(9, 300, 200, 100), true, TSizingEdge::None, kMonitor, {});
    EXPECT_EQ(placed, At(0, 300, 200, 100));
    EXPECT_EQ(snap.SnapDX, -9);
    // The window system proposes the placed rectangle moved by the mouse: one pixel right makes the
    // mouse-driven position 10 from the edge, and the window goes there.
    placed = snap.Snap(At(placed.Left + 1, 300, 200, 100), true, TSizingEdge::None, kMonitor, {});
    EXPECT_EQ(placed, At(10, 300, 200, 100));
    EXPECT_EQ(snap.SnapDX, 0);

    // The other edges likewise, from inside and from outside the monitor.
    struct Case {
        TSnapRect Proposed;
        TSnapRect Expected;
    };
    const Case cases[] = {
        {At(795, 300, 200, 100), At(800, 300, 200, 100)}, // right edge 5 short of the monitor's right
        {At(-4, 300, 200, 100), At(0, 300, 200, 100)},
        {At(400, 7, 200, 100), At(400, 0, 200, 100)},
        {At(400, 691, 200, 100), At(400, 700, 200, 100)},
        {At(3, 702, 200, 100), At(0, 700, 200, 100)}, // a corner: both ways
        {At(400, 300, 200, 100), At(400, 300, 200, 100)},
    };
    for (const Case& c : cases) {
        TMagnetSnap fresh;
        EXPECT_EQ(fresh.Snap(c.Proposed, true, TSizingEdge::None, kMonitor, {}), c.Expected)
            << c.Proposed.Left;
    }
}

TEST(MagnetSnap, SizingMovesOnlyTheDraggedEdge) {
    struct Case {
        TSizingEdge Edge;
        TSnapRect Proposed;
        TSnapRect Expected;
    };
    const Case cases[] = {
        // The left edge is near the monitor too, but only the right edge is being dragged.
        {TSizingEdge::Right, {4, 100, 994, 300}, {4, 100, 1000, 300}},
        {TSizingEdge::Left, {4, 100, 994, 300}, {0, 100, 994, 300}},
        {TSizingEdge::Bottom, {4, 6, 500, 795}, {4, 6, 500, 800}},
        {TSizingEdge::TopLeft, {4, 6, 500, 795}, {0, 0, 500, 795}},
        {TSizingEdge::BottomRight, {4, 6, 994, 795}, {4, 6, 1000, 800}},
        {TSizingEdge::Right, {4, 100, 980, 300}, {4, 100, 980, 300}}, // 20 away: no snap
    };
    for (const Case& c : cases) {
        TMagnetSnap snap;
        EXPECT_EQ(snap.Snap(c.Proposed, false, c.Edge, kMonitor, {}), c.Expected) << static_cast<int>(c.Edge);
        EXPECT_EQ(snap.Edge, c.Edge);
    }
    // Sizing towards another window: the right edge onto its left edge.
    TMagnetSnap snap;
    const std::vector<TMagnetSnap::TOther> others{{At(600, 100, 200, 300), false}};
    EXPECT_EQ(snap.Snap({100, 150, 595, 350}, false, TSizingEdge::Right, kMonitor, others),
              (TSnapRect{100, 150, 600, 350}));
}

TEST(MagnetSnap, SnapsBesideOtherWindowsAndLinesThemUp) {
    const TSnapRect other = At(300, 100, 200, 300); // right edge 500, bottom 400
    struct Case {
        TSnapRect Proposed;
        bool Glued;
        TSnapRect Expected;
    };
    const Case cases[] = {
        // Beside it on the right, tops lined up.
        {At(505, 103, 150, 100), false, At(500, 100, 150, 100)},
        // Beside it on the left, bottoms lined up.
        {At(142, 296, 150, 100), false, At(150, 300, 150, 100)},
        // Below it, left edges lined up.
        {At(296, 408, 150, 100), false, At(300, 400, 150, 100)},
        // Beside it but not level with it: no snap.
        {At(505, 450, 150, 100), false, At(505, 450, 150, 100)},
        // A window moving along with this one is no place to snap to.
        {At(505, 103, 150, 100), true, At(505, 103, 150, 100)},
    };
    for (const Case& c : cases) {
        TMagnetSnap snap;
        const TSnapRect placed = snap.Snap(c.Proposed, true, TSizingEdge::None, kMonitor, {{other, c.Glued}});
        EXPECT_EQ(placed, c.Expected) << c.Proposed.Left << "," << c.Proposed.Top;
        EXPECT_EQ(snap.SnapDX, placed.Left - c.Proposed.Left);
        EXPECT_EQ(snap.SnapDY, placed.Top - c.Proposed.Top);
    }
}

TEST(MagnetSnap, WindowsTouch) {
    const TSnapRect a = At(100, 100, 200, 300);
    EXPECT_TRUE(WindowsTouch(a, At(300, 150, 50, 50)));  // right side
    EXPECT_TRUE(WindowsTouch(a, At(50, 390, 50, 50)));   // left side, overlapping at the bottom
    EXPECT_TRUE(WindowsTouch(a, At(120, 400, 50, 50)));  // below
    EXPECT_TRUE(WindowsTouch(At(120, 50, 50, 50), a));   // above
    EXPECT_FALSE(WindowsTouch(a, At(301, 150, 50, 50))); // a pixel apart
    EXPECT_FALSE(WindowsTouch(a, At(300, 401, 50, 50))); // on the right edge's line but below it
}

// Forms with magnets on the offscreen screen.
class Magnets : public ::testing::Test {
  protected:
    void SetUp() override {
        DesktopApp();
        main = MakeForm("MainWindow", QRect(100, 100, 200, 300));
        find = MakeForm("FindWindow", QRect(300, 150, 150, 200)); // touching main's right side
        mainMagnet = new TSxMagnet(main.get());
        mainMagnet->SetSticky(true);
        findMagnet = new TSxMagnet(find.get());
        findMagnet->SetClientDrag(true);
    }

    static std::unique_ptr<QWidget> MakeForm(const char* name, const QRect& rect) {
        // Frameless, so that window rectangles and positions are the same numbers.
        auto form = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        form->setObjectName(name);
        form->setGeometry(rect);
        form->show();
        return form;
    }

    std::unique_ptr<QWidget> main, find;
    TSxMagnet* mainMagnet = nullptr;
    TSxMagnet* findMagnet = nullptr;
};

TEST_F(Magnets, AStickyWindowDragsTheWindowsTouchingIt) {
    EXPECT_EQ(mainMagnet->MagRange(), 10);
    EXPECT_EQ(mainMagnet->GroupIndex(), 0);
    EXPECT_EQ(mainMagnet->Version(), "V 1.17");
    mainMagnet->SetVersion("V 2");
    EXPECT_EQ(mainMagnet->Version(), "V 1.17");

    mainMagnet->EnterSizeMove(false);
    ASSERT_EQ(mainMagnet->Others().size(), 1u);
    EXPECT_EQ(mainMagnet->Others()[0], findMagnet);
    EXPECT_TRUE(findMagnet->Glued());
    EXPECT_EQ(mainMagnet->Start(), QPoint(100, 100));

    // The magnet answers where the form goes; the window system puts it there.
    const QRect mainPlaced = mainMagnet->Moving(QRect(150, 120, 200, 300));
    EXPECT_EQ(mainPlaced, QRect(150, 120, 200, 300));
    main->move(mainPlaced.topLeft());
    EXPECT_EQ(find->pos(), QPoint(350, 170));

    // The find window is not sticky: it moves alone and leaves the main window where it is.
    findMagnet->EnterSizeMove(false);
    EXPECT_FALSE(mainMagnet->Glued());
    const QRect placed = findMagnet->Moving(QRect(380, 200, 150, 200));
    EXPECT_EQ(placed, QRect(380, 200, 150, 200));
    EXPECT_EQ(main->pos(), QPoint(150, 120));
}

TEST_F(Magnets, CtrlSnapsToTheMonitorOnly) {
    const QRect screen = main->screen()->geometry();
    mainMagnet->EnterSizeMove(true);
    EXPECT_TRUE(mainMagnet->Others().empty());
    // Near the find window's left edge nothing happens; near the monitor's left it snaps.
    EXPECT_EQ(mainMagnet->Moving(QRect(screen.left() + 6, 160, 200, 300)),
              QRect(screen.left(), 160, 200, 300));
    EXPECT_EQ(find->pos(), QPoint(300, 150));

    // Without Ctrl the find window is a place to snap to when not glued: move it away first.
    find->move(320, 150);
    findMagnet->EnterSizeMove(false);
    EXPECT_EQ(findMagnet->Moving(QRect(305, 150, 150, 200)), QRect(300, 150, 150, 200));
}

TEST_F(Magnets, OtherGroupsAndHiddenFormsAreIgnored) {
    findMagnet->SetGroupIndex(1);
    mainMagnet->EnterSizeMove(false);
    EXPECT_TRUE(mainMagnet->Others().empty());
    mainMagnet->Moving(QRect(150, 120, 200, 300));
    EXPECT_EQ(find->pos(), QPoint(300, 150));

    findMagnet->SetGroupIndex(0);
    find->hide();
    mainMagnet->EnterSizeMove(false);
    EXPECT_TRUE(mainMagnet->Others().empty());
}

TEST_F(Magnets, TheFindWindowIsDraggedByItsClientArea) {
    main->move(100, 100);
    find->move(330, 150);
    auto send = [&](QEvent::Type type, QPoint global) {
        const QPoint local = global - find->pos();
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, local, global, Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(find.get(), &event);
    };
    send(QEvent::MouseButtonPress, QPoint(400, 200));
    send(QEvent::MouseMove, QPoint(380, 205)); // left edge 310: not yet within range of 300
    EXPECT_EQ(find->pos(), QPoint(310, 155));
    send(QEvent::MouseMove, QPoint(375, 205)); // mouse alone: 305, snaps onto the main window
    EXPECT_EQ(find->pos(), QPoint(300, 155));
    send(QEvent::MouseMove, QPoint(365, 205)); // mouse alone: 295, still within range
    EXPECT_EQ(find->pos(), QPoint(300, 155));
    send(QEvent::MouseMove, QPoint(360, 205)); // mouse alone: 290, let go
    EXPECT_EQ(find->pos(), QPoint(290, 155));
    send(QEvent::MouseButtonRelease, QPoint(360, 205));
    send(QEvent::MouseMove, QPoint(300, 300)); // no button: no drag
    EXPECT_EQ(find->pos(), QPoint(290, 155));

    // Without ClientDrag the press is the form's own.
    findMagnet->SetClientDrag(false);
    send(QEvent::MouseButtonPress, QPoint(400, 200));
    send(QEvent::MouseMove, QPoint(350, 200));
    EXPECT_EQ(find->pos(), QPoint(290, 155));
}

TEST_F(Magnets, AMagnetGoneIsForgotten) {
    mainMagnet->EnterSizeMove(false);
    ASSERT_EQ(mainMagnet->Others().size(), 1u);
    delete findMagnet;
    findMagnet = nullptr;
    EXPECT_TRUE(mainMagnet->Others().empty());
    mainMagnet->Moving(QRect(150, 120, 200, 300));
    EXPECT_EQ(find->pos(), QPoint(300, 150));
}

} // namespace
