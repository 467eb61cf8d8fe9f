#pragma once

#include "desktop/friends/contactrec.h"

#include <QListWidget>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// One row of an action list (the main window's two lists and the per-friend action window).
struct TActionNode {
    QString Caption;
    QString Description;
    std::int32_t Action = 0;
    std::int32_t Enabled = 1; // 1 = enabled
};

// The main window's "I Want To ..." list, in its order.
std::vector<TActionNode> MainActions();
// The "My Quorvel" list.
std::vector<TActionNode> MyAccountActions();
// What can be done with this friend now (online, away, publishing a friend list); name is the
// display name the window shows.
std::vector<TActionNode> FriendActions(const TContactRec& contact, const QString& name);

// An owner-drawn list of action rows (41 pixels at the default font): caption in bold, the
// description below it, an icon on the left; a click on an enabled row calls OnAction.
class TActionListView : public QListWidget {
  public:
    explicit TActionListView(QWidget* parent = nullptr);

    void SetActions(const std::vector<TActionNode>& actions);
    const std::vector<TActionNode>& Actions() const { return FActions; }
    // The same as a click on row.
    void ClickRow(int row);
    // The height that shows every row.
    int FullHeight() const;
    static int RowHeight(const QFontMetrics& metrics);

    std::function<void(const TActionNode&)> OnAction;

  private:
    std::vector<TActionNode> FActions;
};
