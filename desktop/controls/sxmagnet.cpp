#include "desktop/controls/sxmagnet.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// Every magnet alive, in the order they were made (GUI thread only).
std::vector<TSxMagnet*>& Magnets() {
    static std::vector<TSxMagnet*> magnets;
    return magnets;
}

TSnapRect ToSnap(const QRect& r) {
    return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}
QRect FromSnap(const TSnapRect& r) {
    return QRect(r.Left, r.Top, r.Width(), r.Height());
}

// A pause longer than this between two moves reported by the window system starts a new move.
constexpr qint64 kNewMovePauseMs = 500;

} // namespace

TSxMagnet::TSxMagnet(QWidget* form) : QObject(form), FForm(form) {
    Magnets().push_back(this);
    FForm->installEventFilter(this);
}

TSxMagnet::~TSxMagnet() {
    auto& magnets = Magnets();
    magnets.erase(std::remove(magnets.begin(), magnets.end(), this), magnets.end());
    // Other magnets may still list this one from a move in progress.
    for (TSxMagnet* magnet : magnets)
        magnet->FOthers.erase(std::remove(magnet->FOthers.begin(), magnet->FOthers.end(), this),
                              magnet->FOthers.end());
    FForm->removeEventFilter(this);
}

TSxMagnet* TSxMagnet::AnswerQuery(TSxMagnet* asker) {
    if (asker != this && asker != nullptr && FGroupIndex == asker->FGroupIndex && FForm->isVisible()) {
        FStartX = FForm->x();
        FStartY = FForm->y();
        return this;
    }
    const QPoint topLeft = FForm->frameGeometry().topLeft();
    FStartX = topLeft.x();
    FStartY = topLeft.y();
    return nullptr;
}

void TSxMagnet::CollectOthers(bool ctrlHeld) {
    FGlued = false;
    FOthers.clear();
    FSnap.Begin();
    if (!ctrlHeld) {
        // Asked from the last form to the first; this magnet answers itself by recording its start.
        const std::vector<TSxMagnet*> magnets = Magnets();
        for (auto it = magnets.rbegin(); it != magnets.rend(); ++it) {
            if (TSxMagnet* answer = (*it)->AnswerQuery(this)) {
                answer->FGlued = false;
                FOthers.push_back(answer);
            }
        }
    } else {
        AnswerQuery(this);
    }
    MarkGlued(FOthers);
}

void TSxMagnet::MarkGlued(const std::vector<TSxMagnet*>& list) {
    if (FGlued)
        return;
    FGlued = true;
    if (!FSticky)
        return;
    const TSnapRect mine = ToSnap(FForm->frameGeometry());
    for (TSxMagnet* other : list) {
        if (!other->FGlued && WindowsTouch(mine, ToSnap(other->FForm->frameGeometry())))
            other->MarkGlued(list);
    }
}

TSnapRect TSxMagnet::Area() const {
    // A child window snaps within its parent's client area, a window to its monitor.
    if (QWidget* parent = FForm->parentWidget(); parent != nullptr && !FForm->isWindow())
        return ToSnap(QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size()));
    const QScreen* screen = FForm->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? ToSnap(screen->geometry()) : TSnapRect{};
}

std::vector<TMagnetSnap::TOther> TSxMagnet::OtherRects() const {
    std::vector<TMagnetSnap::TOther> rects;
    rects.reserve(FOthers.size());
    for (const TSxMagnet* other : FOthers)
        rects.push_back({ToSnap(other->FForm->frameGeometry()), other->FGlued});
    return rects;
}

void TSxMagnet::EnterSizeMove(bool ctrlHeld) {
    CollectOthers(ctrlHeld);
    FLastRect = FForm->frameGeometry();
    FLastStep.start();
}

QRect TSxMagnet::Moving(const QRect& proposed) {
    const TSnapRect placed = FSnap.Snap(ToSnap(proposed), true, TSizingEdge::None, Area(), OtherRects());
    // The glued forms keep their places relative to this one.
    for (TSxMagnet* other : FOthers) {
        if (!other->FGlued)
            continue;
        other->FPlacing = true;
        other->FForm->move(other->FStartX + (placed.Left - FStartX), other->FStartY + (placed.Top - FStartY));
        other->FPlacing = false;
    }
    return FromSnap(placed);
}

QRect TSxMagnet::Sizing(const QRect& proposed, TSizingEdge edge) {
    return FromSnap(FSnap.Snap(ToSnap(proposed), false, edge, Area(), OtherRects()));
}

void TSxMagnet::PlaceForm(const QRect& windowRect, bool keepSize) {
    FPlacing = true;
    if (keepSize) {
        FForm->move(windowRect.topLeft());
    } else {
        // The window rectangle includes the frame; the geometry is the client part.
        const QRect frame = FForm->frameGeometry();
        const QRect client = FForm->geometry();
        FForm->setGeometry(windowRect.adjusted(client.left() - frame.left(), client.top() - frame.top(),
                                               client.right() - frame.right(),
                                               client.bottom() - frame.bottom()));
    }
    FPlacing = false;
    FLastRect = FForm->frameGeometry();
    FLastStep.start();
}

bool TSxMagnet::eventFilter(QObject* watched, QEvent* event) {
    if (watched != FForm)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // Dragging by the client area: a press on the form itself, not on one of its controls.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (FClientDrag && mouse->button() == Qt::LeftButton && FForm->isWindow()) {
            FClientDragging = true;
            FDragMouse = mouse->globalPosition().toPoint();
            EnterSizeMove(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier));
            return true;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (FClientDragging && mouse->buttons().testFlag(Qt::LeftButton)) {
            const QPoint now = mouse->globalPosition().toPoint();
            // As the window system does: the last placed rectangle moved by the mouse's step.
            const QRect proposed = FLastRect.translated(now - FDragMouse);
            FDragMouse = now;
            PlaceForm(Moving(proposed), true);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (FClientDragging && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            FClientDragging = false;
            return true;
        }
        break;
    case QEvent::Move:
        // A move the window system made while the user drags the frame.
        if (!FPlacing && !FClientDragging && event->spontaneous() && FForm->isWindow() &&
            FForm->isVisible()) {
            if (!FLastStep.isValid() || FLastStep.elapsed() > kNewMovePauseMs)
                EnterSizeMove(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier));
            const QRect now = FForm->frameGeometry();
            if (now == FLastRect)
                break;
            // The window system tracks the mouse alone; add back the offset of the last snap.
            const QRect placed = Moving(now.translated(FSnap.SnapDX, FSnap.SnapDY));
            if (placed.topLeft() != now.topLeft())
                PlaceForm(placed, true);
            else
                FLastStep.start();
            FLastRect = FForm->frameGeometry();
        }
        break;
    case QEvent::Resize:
        // A size the window system made by the right or bottom edge (the top-left stayed).
        if (!FPlacing && event->spontaneous() && FForm->isWindow() && FForm->isVisible() &&
            FLastRect.isValid() && FForm->frameGeometry().topLeft() == FLastRect.topLeft()) {
            const QRect now = FForm->frameGeometry();
            const bool right = now.width() != FLastRect.width();
            const bool bottom = now.height() != FLastRect.height();
            const TSizingEdge edge = right && bottom ? TSizingEdge::BottomRight
                                     : right         ? TSizingEdge::Right
                                     : bottom        ? TSizingEdge::Bottom
                                                     : TSizingEdge::None;
            if (edge != TSizingEdge::None) {
                if (!FLastStep.isValid() || FLastStep.elapsed() > kNewMovePauseMs)
                    EnterSizeMove(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier));
                const QRect placed = Sizing(now, edge);
                if (placed != now)
                    PlaceForm(placed, false);
                FLastRect = FForm->frameGeometry();
            }
        }
        break;
    case QEvent::Show:
        FLastRect = FForm->frameGeometry();
        break;
    default:
        break;
    }
    return false;
}
