#pragma once

#include "desktop/friends/contactrec.h"

#include <QHash>
#include <QImage>
#include <QListWidget>
#include <QString>

#include <functional>
#include <vector>

// The friends as the main window lists them: read from the contacts model (the all-contacts group,
// in its order) and the profile store, counted, filtered and sorted.
struct TFriendsSnapshot {
    std::vector<TContactRec> Rows;   // filtered and sorted
    QHash<QString, QImage> Pictures; // by user id: the small picture (colour online, grey offline)
    int Online = 0;                  // over all friends, filtered or not
    int Total = 0;
};

// Reads every friend; filter (any case) keeps those whose display name contains it.
TFriendsSnapshot LoadFriends(const QString& filter);
// The list's order: a pending friend after a non-pending one; among non-pending friends an online
// one first; otherwise by SortName in the locale's order, case-sensitive.
bool FriendBefore(const TContactRec& a, const TContactRec& b);
void SortFriends(std::vector<TContactRec>& rows);
// The Friends panel's small caption: "<online> of <total> Online".
QString FriendsCaption(int online, int total);

// The user ids a drag's data carries; ids that are not plain user ids are left out.
std::vector<QString> FriendIdsFromMime(const QByteArray& data);

// The owner-drawn friends list: picture, name and status per row; pending friends greyed with a
// mark. Only online friends can be dragged out; nothing can be dropped on it.
class TFriendsListView : public QListWidget {
  public:
    explicit TFriendsListView(QWidget* parent = nullptr);

    void SetFriends(const TFriendsSnapshot& snapshot);
    const std::vector<TContactRec>& Friends() const { return FRows; }
    QImage Picture(const QString& userId) const { return FPictures.value(userId); }
    // The row of a user id, -1 when not listed.
    int RowOf(const QString& userId) const;
    static int RowHeight(const QFontMetrics& metrics);

  protected:
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    QStringList mimeTypes() const override;
    void startDrag(Qt::DropActions supportedActions) override;

  private:
    std::vector<TContactRec> FRows;
    QHash<QString, QImage> FPictures;
};
