/*
 * Gathers the friends with their state, names and pictures, sorts them, and shows them in a list
 * from which friends on line can be dragged. LoadFriends builds a complete TFriendsSnapshot from
 * the contacts and the profile table; SetFriends copies it into the view, and the delegate paints
 * from that copy by row number. Dragged rows become a text of user ids, one to a line, which
 * FriendIdsFromMime reads back and checks.
 */
#include "desktop/mainwindow/friendslist.h"

#include "common/base/debuglog.h"
#include "common/db/contactslist.h"
#include "desktop/controls/profilepicture.h"
#include "desktop/controls/themeicon.h"
#include "network/friendreach.h"
#include "sharing/profiletable.h"

#include <QApplication>
#include <QIcon>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

QString FromUtf8(const std::string& text) {
    // The length is passed along, so the text does not end early at a zero byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

class TFriendDelegate : public QStyledItemDelegate {
  public:
    explicit TFriendDelegate(TFriendsListView* view) : QStyledItemDelegate(view), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto& rows = view_->Friends();
        if (index.row() < 0 || index.row() >= static_cast<int>(rows.size()))
            return;
        const TContactRec& rec = rows[static_cast<std::size_t>(index.row())];
        const QPalette& pal = option.palette;
        // A pending friend is not highlighted, neither under the mouse nor when selected.
        const bool hot = (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) && !rec.Pending;
        painter->save();
        painter->fillRect(option.rect, hot ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
        painter->setPen(pal.color(QPalette::Midlight));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        // A square with 5 pixels free above and below: a row of 41 gives a side of 31.
        const int side = option.rect.height() - 10;
        const QRect frame(option.rect.left() + 5, option.rect.top() + 5, side, side);
        QImage picture = view_->Picture(rec.UserName);
        if (picture.isNull()) {
            const QIcon icon = ThemeIcon("avatar-default");
            icon.paint(painter, frame.adjusted(1, 1, -1, -1), Qt::AlignCenter,
                       rec.Online ? QIcon::Normal : QIcon::Disabled);
        } else {
            painter->drawImage(frame.adjusted(1, 1, -1, -1), picture);
        }
        painter->setPen(rec.Online ? pal.color(QPalette::WindowText) : pal.color(QPalette::Mid));
        painter->drawRect(frame);
        if (rec.Pending) {
            const QIcon mark = ThemeIcon("appointment-soon",
                                         QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion));
            // Half the frame's side and moved 3 pixels out over its top left corner, so most of
            // the picture stays visible.
            mark.paint(painter, QRect(frame.left() - 3, frame.top() - 3, side / 2, side / 2));
        }
        const bool bright = rec.Online || hot;
        const QColor text =
            hot ? pal.color(QPalette::HighlightedText)
                : (bright ? pal.color(QPalette::Text) : pal.color(QPalette::Disabled, QPalette::Text));
        const int left = frame.right() + 6;
        const int width = option.rect.right() - left - 4;
        QFont bold = option.font;
        bold.setBold(true);
        const QFontMetrics boldMetrics(bold);
        painter->setPen(text);
        painter->setFont(bold);
        painter->drawText(QRect(left, option.rect.top() + 4, width, boldMetrics.height()), Qt::AlignLeft,
                          boldMetrics.elidedText(rec.SortName, Qt::ElideRight, width));
        QFont small = option.font;
        small.setPointSizeF(small.pointSizeF() * 0.9);
        const QFontMetrics smallMetrics(small);
        painter->setFont(small);
        painter->drawText(
            QRect(left, option.rect.top() + 4 + boldMetrics.height(), width, smallMetrics.height()),
            Qt::AlignLeft, smallMetrics.elidedText(rec.Status, Qt::ElideRight, width));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), TFriendsListView::RowHeight(option.fontMetrics)};
    }

  private:
    TFriendsListView* view_;
};

} // namespace

// Confirmed friends come before pending ones, and among the confirmed those on line come first;
// then the name decides. For pending friends the on-line state is passed over, so they are ordered
// by name alone. Equal rows give false both ways, as sorting requires.
bool FriendBefore(const TContactRec& a, const TContactRec& b) {
    if (a.Pending != b.Pending)
        return !a.Pending;
    if (!a.Pending && a.Online != b.Online)
        return a.Online;
    return QString::localeAwareCompare(a.SortName, b.SortName) < 0;
}

void SortFriends(std::vector<TContactRec>& rows) {
    // Stable, so friends with the same state and name keep their order from the contacts and do
    // not swap places at a reload.
    std::stable_sort(rows.begin(), rows.end(), FriendBefore);
}

// With 3 and 12 this gives "3 of 12 Online" when untranslated.
QString FriendsCaption(int online, int total) {
    return QString::number(online) + " " + QApplication::translate("TQuorvelFrm", "of") + " " +
           QString::number(total) + " " + QApplication::translate("TQuorvelFrm", "Online");
}

TFriendsSnapshot LoadFriends(const QString& filter) {
    TFriendsSnapshot snapshot;
    const QString wanted = filter.toLower();
    TQVContactsList contacts;
    TGroupItem& all = contacts.GetGroup(0);
    std::unique_ptr<TProfileTable> profiles;
    // A profile table that can't be opened does not stop the list: profiles stays null and the
    // friends appear under their user names, without pictures.
    try {
        profiles = std::make_unique<TProfileTable>();
    } catch (const std::exception& e) {
        LogException("TQuorvelFrm.RebuildFriendsList", e);
    }
    for (int i = 0; i < all.GetCount(); ++i) {
        TUserItem* user = all.GetUser(i);
        if (user == nullptr)
            continue;
        TContactRec rec;
        rec.UserName = FromUtf8(user->GetName());
        rec.Flags = user->GetFlags();
        rec.ItemId = user->ID();
        rec.Status = FromUtf8(user->GetStatus());
        rec.Online = (rec.Flags & TContactRec::FlagOnline) != 0;
        rec.Pending = user->GetPending();
        // Online for the service, but his program did not answer: shown (and offered) as offline.
        if (rec.Online && friendreach::IsUnreachable(user->GetName())) {
            // The field and the flag bit are cleared together, since both tell the same state and
            // readers may use either.
            rec.Online = false;
            rec.Flags &= ~TContactRec::FlagOnline;
            rec.Status = QApplication::translate("TQuorvelFrm", "Could not be reached");
        }
        // Counted before the filter is applied, so the totals cover all the friends: with 12
        // friends and a filter that matches 2, Total is 12 and Rows holds 2.
        ++snapshot.Total;
        if (rec.Online)
            ++snapshot.Online;
        if (profiles) {
            std::string fullName, city, country, about, nickName, guid;
            // Caught for each friend, so one unreadable record costs only that friend's details
            // and the loop goes on.
            try {
                if (profiles->GetRecord(user->GetName(), fullName, city, country, about, nickName, guid)) {
                    TBitmap colour, grey;
                    if (profiles->GetImages(user->GetName(), &colour, &grey, true))
                        snapshot.Pictures.insert(rec.UserName, BitmapToImage(rec.Online ? colour : grey));
                    rec.DisplayName = FromUtf8(nickName);
                    std::string friends;
                    // An empty published list counts as none, so FriendActions does not offer to
                    // view it.
                    if (profiles->GetFriends(user->GetName(), friends))
                        rec.HasFriendList = !friends.empty();
                }
            } catch (const std::exception& e) {
                LogException("TQuorvelFrm.RebuildFriendsList", e);
            }
        }
        // No profile, or a profile without a nickname, falls back to the user name, so a row has a
        // name to sort and filter by.
        if (rec.DisplayName.isEmpty())
            rec.DisplayName = rec.UserName;
        rec.SortName = rec.DisplayName;
        // Matches any part of the display name regardless of case: "ann" finds "Joanna". The user
        // name is searched only where it stands in for a missing nickname.
        if (wanted.isEmpty() || rec.DisplayName.toLower().contains(wanted))
            snapshot.Rows.push_back(rec);
    }
    SortFriends(snapshot.Rows);
    return snapshot;
}

// Takes data from a drop, so it checks size and form. More than 65536 bytes gives an empty result;
// otherwise lines of 1 to 128 permitted characters are kept in order and others are dropped.
// "ann", "b ob" and "carl" on three lines give ann and carl. Repeated ids are kept.
std::vector<QString> FriendIdsFromMime(const QByteArray& data) {
    static const QRegularExpression plainId("^[A-Za-z0-9_.@-]{1,128}$");
    std::vector<QString> ids;
    if (data.size() > 64 * 1024)
        return ids;
    for (const QString& line : QString::fromUtf8(data).split('\n', Qt::SkipEmptyParts)) {
        if (plainId.match(line).hasMatch())
            ids.push_back(line);
    }
    return ids;
}

TFriendsListView::TFriendsListView(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new TFriendDelegate(this));
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(false);
    // Friends can be dragged out of the list, but nothing can be dropped on it.
    setDragDropMode(QAbstractItemView::DragOnly);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
}

int TFriendsListView::RowHeight(const QFontMetrics& metrics) {
    // At least 41 pixels: a text height of 13 gives 40 and so 41, one of 16 gives 46.
    return std::max(41, metrics.height() * 2 + 14);
}

// Item i always belongs to FRows[i], which painting, RowOf and mimeData depend on; the items are
// therefore added in the snapshot's order and must not be sorted on their own.
void TFriendsListView::SetFriends(const TFriendsSnapshot& snapshot) {
    clear();
    FRows = snapshot.Rows;
    FPictures = snapshot.Pictures;
    for (const TContactRec& rec : FRows) {
        auto* item = new QListWidgetItem(this);
        item->setData(Qt::UserRole, rec.UserName);
        item->setData(Qt::AccessibleTextRole, rec.DisplayName);
        item->setSizeHint(QSize(0, RowHeight(fontMetrics())));
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Only a confirmed friend on line can start a drag.
        if (rec.Online && !rec.Pending)
            flags |= Qt::ItemIsDragEnabled;
        item->setFlags(flags);
    }
}

// Compares the user id exactly, not the display name, and gives -1 when the filter has left the
// friend out.
int TFriendsListView::RowOf(const QString& userId) const {
    for (std::size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i].UserName == userId)
            return static_cast<int>(i);
    return -1;
}

QStringList TFriendsListView::mimeTypes() const {
    return {kFriendIdsMimeType};
}

QMimeData* TFriendsListView::mimeData(const QList<QListWidgetItem*>& items) const {
    QStringList ids;
    for (QListWidgetItem* item : items) {
        const int r = row(item);
        // Checks the on-line state again and leaves out rows that fail it.
        if (r >= 0 && r < static_cast<int>(FRows.size()) && FRows[static_cast<std::size_t>(r)].Online)
            ids << FRows[static_cast<std::size_t>(r)].UserName;
    }
    // Qt starts no drag when there is no mime data.
    if (ids.isEmpty())
        return nullptr;
    auto* mime = new QMimeData;
    // The line break is the separator at which FriendIdsFromMime splits.
    mime->setData(kFriendIdsMimeType, ids.join('\n').toUtf8());
    return mime;
}

void TFriendsListView::startDrag(Qt::DropActions supportedActions) {
    // Only copying is let through, because after a move Qt would remove the dragged row from this
    // list.
    QListWidget::startDrag(supportedActions & Qt::CopyAction);
}
