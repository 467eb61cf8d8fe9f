#pragma once

#include "desktop/controls/magnetsnap.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <vector>

class QWidget;

// Makes its form snap to the edges of the monitor and to the forms of other magnets of the same
// group while the form is moved or sized; a sticky magnet's form drags the forms touching it
// along. Created with its form as owner; watches the form's events until it is destroyed.
// GUI thread only.
class TSxMagnet : public QObject {
  public:
    explicit TSxMagnet(QWidget* form);
    ~TSxMagnet() override;

    int MagRange() const { return FSnap.MagRange; }
    void SetMagRange(int value) { FSnap.MagRange = value; }
    bool Sticky() const { return FSticky; }
    void SetSticky(bool value) { FSticky = value; }
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int value) { FGroupIndex = value; }
    bool ClientDrag() const { return FClientDrag; }
    void SetClientDrag(bool value) { FClientDrag = value; }
    QString Version() const { return QStringLiteral("V 1.17"); }
    void SetVersion(const QString&) {}

    QWidget* Form() const { return FForm; }

    // The steps of a move or size, as the window system reports them.
    // A move or size begins; with Ctrl held the form snaps to the monitor only.
    void EnterSizeMove(bool ctrlHeld);
    // The form is being moved to proposed (its window rectangle); answers where it goes instead
    // and moves the glued forms along.
    QRect Moving(const QRect& proposed);
    // The form is being sized by edge to proposed; answers the rectangle it gets instead.
    QRect Sizing(const QRect& proposed, TSizingEdge edge);

    // Answer to the query of another magnet at the start of its move: this magnet when it takes
    // part (another magnet, same group, form visible), else none. Records the form's start.
    TSxMagnet* AnswerQuery(TSxMagnet* asker);

    bool Glued() const { return FGlued; }
    const std::vector<TSxMagnet*>& Others() const { return FOthers; }
    QPoint Start() const { return {FStartX, FStartY}; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CollectOthers(bool ctrlHeld);
    void MarkGlued(const std::vector<TSxMagnet*>& list);
    TSnapRect Area() const;
    std::vector<TMagnetSnap::TOther> OtherRects() const;
    void PlaceForm(const QRect& windowRect, bool keepSize);

    QWidget* FForm;
    TMagnetSnap FSnap;
    bool FSticky = false;
    int FGroupIndex = 0;
    bool FClientDrag = false;
    int FStartX = 0;
    int FStartY = 0;
    std::vector<TSxMagnet*> FOthers;
    bool FGlued = false;

    // Moves of the form that this code makes are not steps of a user's move.
    bool FPlacing = false;
    QRect FLastRect;
    QElapsedTimer FLastStep;
    bool FClientDragging = false;
    QPoint FDragMouse;
};
