#pragma once

#include "desktop/friends/friendschecktree.h"

#include <QListView>

class TFriendsCheckModel;

// The check tree of friends of the share windows and the shell extension's share dialog: "All my
// Friends" and one row per friend, each ticked, partial (greyed) or unticked, painted as the
// system paints them (PaintContactCell). A click on a row toggles it (ToggleFriendNode) and then
// calls OnToggled. The rows are values set by the caller (after marking them on a worker) and read
// back when applying. GUI thread only.
class TFriendsCheckTree : public QListView {
  public:
    explicit TFriendsCheckTree(QWidget* parent = nullptr);

    // Replaces the rows (sorted with CompareRows).
    void SetRows(TFriendRows rows);
    const TFriendRows& Rows() const;
    // Changes the rows in place and repaints (Select all, Uncheck all).
    void EditRows(const std::function<void(TFriendRows&)>& edit);
    // The row index of a friend (or "All my Friends" by the group's name); -1 when none.
    int IndexOf(const QString& userName) const;
    // The click on row index, as the mouse makes it.
    void ClickRow(int index);

    // Called after a click toggled a row.
    std::function<void(int index)> OnToggled;

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    TFriendsCheckModel* model_;
};

class QPainter;
class QRect;
// Paints one row: background and tick picture by state (ticked, partial, plain, or the row under
// the mouse), then the name from x 30, shortened with "..." to the cell; "All my Friends" bold.
void PaintContactCell(QPainter& canvas, const TContactRec& row, const QRect& cell, bool hot,
                      const QWidget* widget);
