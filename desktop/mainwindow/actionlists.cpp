/*
 * Supplies the rows of the action lists and the widget that shows them. The list functions return
 * plain TActionNode values; SetActions stores them and makes one empty item for each, and the
 * delegate paints from the stored nodes by row number. Items and nodes must therefore keep the
 * same order and count. A click goes through ClickRow to OnAction, which the owner of the list
 * sets.
 */
#include "desktop/mainwindow/actionlists.h"

#include "desktop/controls/themeicon.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

// Free functions have no tr of their own, so the translation context is named here.
QString Tr(const char* text) {
    return QApplication::translate("TActionListView", text);
}

QIcon ActionIcon(std::int32_t action) {
    // An action without a case below keeps this icon name.
    const char* name = "system-run";
    switch (action) {
    case faChat:
        name = "mail-message-new";
        break;
    case faShare:
        name = "folder-publicshare";
        break;
    case faFind:
        name = "edit-find";
        break;
    case faBrowse:
        name = "folder-open";
        break;
    case faInvite:
        name = "contact-new";
        break;
    case faHelp:
        name = "help-contents";
        break;
    case faFriendsOfFriend:
        name = "system-users";
        break;
    case faOptions:
        name = "preferences-system";
        break;
    case faFeedback:
        name = "mail-send";
        break;
    case faGettingStarted:
        name = "help-about";
        break;
    case faOfflineMessage:
        name = "mail-message-new";
        break;
    default:
        break;
    }
    return ThemeIcon(name, QApplication::style()->standardIcon(QStyle::SP_ArrowRight));
}

// Paints a row: the icon, the caption in bold and the description shortened to fit; colours from
// the palette, so a dark theme stays readable.
class TActionDelegate : public QStyledItemDelegate {
  public:
    // The view is also the delegate's parent and deletes it, so view_ stays valid as long as the
    // delegate.
    explicit TActionDelegate(TActionListView* view) : QStyledItemDelegate(view), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto& actions = view_->Actions();
        // A row without a node paints nothing rather than reading past the vector.
        if (index.row() < 0 || index.row() >= static_cast<int>(actions.size()))
            return;
        const TActionNode& node = actions[static_cast<std::size_t>(index.row())];
        // A disabled row is not highlighted under the mouse, as a click on it does nothing.
        const bool hot = (option.state & QStyle::State_MouseOver) && node.Enabled == 1;
        const QPalette& pal = option.palette;
        // The view paints its rows with one painter, so pen and font are put back at the end.
        painter->save();
        painter->fillRect(option.rect, hot ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
        painter->setPen(pal.color(QPalette::Midlight));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        // One and a half times the text height: a 16 pixel font gives a 24 pixel icon, which in a
        // row of 44 has 10 pixels above and below.
        const int iconSize = option.fontMetrics.height() * 3 / 2;
        const QRect iconRect(option.rect.left() + 6,
                             option.rect.top() + (option.rect.height() - iconSize) / 2, iconSize, iconSize);
        ActionIcon(node.Action)
            .paint(painter, iconRect, Qt::AlignCenter, node.Enabled == 1 ? QIcon::Normal : QIcon::Disabled);
        QColor text = node.Enabled == 1 || hot
                          ? (hot ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text))
                          : pal.color(QPalette::Disabled, QPalette::Text);
        QFont bold = option.font;
        bold.setBold(true);
        const int left = iconRect.right() + 8;
        // What is left of the row after the icon, less a margin of 4; longer texts are cut to it
        // with an ellipsis.
        const int width = option.rect.right() - left - 4;
        painter->setPen(text);
        painter->setFont(bold);
        const QFontMetrics boldMetrics(bold);
        painter->drawText(QRect(left, option.rect.top() + 3, width, boldMetrics.height()), Qt::AlignLeft,
                          boldMetrics.elidedText(node.Caption, Qt::ElideRight, width));
        QFont small = option.font;
        small.setPointSizeF(small.pointSizeF() * 0.9);
        painter->setFont(small);
        const QFontMetrics smallMetrics(small);
        painter->drawText(
            QRect(left, option.rect.top() + 3 + boldMetrics.height(), width, smallMetrics.height()),
            Qt::AlignLeft, smallMetrics.elidedText(node.Description, Qt::ElideRight, width));
        painter->restore();
    }

    // Uses the same RowHeight as FullHeight, so the rows fill the widget's fixed height exactly.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), TActionListView::RowHeight(option.fontMetrics)};
    }

  private:
    TActionListView* view_;
};

} // namespace

// The captions are translated at each call, so a list built after a change of language has the new
// texts.
std::vector<TActionNode> MainActions() {
    return {
        {Tr("Share/UnShare"), Tr("Share files / Manage shares"), faShare, 1},
        {Tr("Find"), Tr("Find files shared with you"), faFind, 1},
        {Tr("Chat"), Tr("Chat privately with friends"), faChat, 1},
        {Tr("Invite Friends"), Tr("Invite people to share"), faInvite, 1},
        {Tr("Get Started"), Tr("Information for new users"), faGettingStarted, 1},
        {Tr("Send Feedback"), Tr("Report a bug"), faFeedback, 1},
        {Tr("Get Help"), Tr("Help, support and forum"), faHelp, 1},
    };
}

std::vector<TActionNode> MyAccountActions() {
    return {{Tr("Options"), Tr("Change your settings"), faOptions, 1}};
}

// Chat and Offline Message exclude each other, and one of them is present in each case. A friend
// on line and not away gets Share, Find, Browse and Chat; one on line but away gets Offline
// Message in place of Chat; one off line gets only Share and Offline Message. Friends Of Friend
// depends on the published list alone, not on being on line.
std::vector<TActionNode> FriendActions(const TContactRec& contact, const QString& name) {
    const bool away = (contact.Flags & TContactRec::FlagAway) != 0;
    std::vector<TActionNode> actions;
    actions.push_back({Tr("Share / UnShare"), Tr("Share/UnShare files with ") + name, faShare, 1});
    if (contact.Online) {
        actions.push_back({Tr("Find"), Tr("Search ") + name + Tr("'s files"), faFind, 1});
        actions.push_back({Tr("Browse"), Tr("Explore ") + name + Tr("'s files"), faBrowse, 1});
        if (!away)
            actions.push_back({Tr("Chat"), Tr("Chat privately with ") + name, faChat, 1});
    }
    if (contact.HasFriendList)
        actions.push_back(
            {Tr("Friends Of Friend"), Tr("View ") + name + Tr("'s contact list"), faFriendsOfFriend, 1});
    if (!contact.Online || away)
        actions.push_back({Tr("Offline Message"), Tr("Leave a message for ") + name, faOfflineMessage, 1});
    return actions;
}

TActionListView::TActionListView(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new TActionDelegate(this));
    // Tracking and the hover attribute make rows repaint as the mouse passes with no button
    // pressed; the delegate's highlight depends on it.
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    // No scroll bars are needed, because SetActions fixes the height at that of all the rows.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAttribute(Qt::WA_Hover);
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { ClickRow(row(item)); });
}

int TActionListView::RowHeight(const QFontMetrics& metrics) {
    // Two text lines and 12 pixels of margin, but at least 41: a text height of 14 gives 40 and so
    // 41, one of 16 gives 44.
    return std::max(41, metrics.height() * 2 + 12);
}

void TActionListView::SetActions(const std::vector<TActionNode>& actions) {
    clear();
    FActions = actions;
    for (const TActionNode& node : FActions) {
        auto* item = new QListWidgetItem(this);
        // The caption is painted by the delegate and the item has no text, so a screen reader
        // needs it here.
        item->setData(Qt::AccessibleTextRole, node.Caption);
        item->setToolTip(node.Description);
        item->setSizeHint(QSize(0, RowHeight(fontMetrics())));
    }
    // Must follow the assignment of FActions, as FullHeight counts its entries.
    setFixedHeight(FullHeight());
}

int TActionListView::FullHeight() const {
    // Seven rows of 44 pixels give 308, plus the frame on both sides, which is 0 with the NoFrame
    // shape.
    return static_cast<int>(FActions.size()) * RowHeight(fontMetrics()) + 2 * frameWidth();
}

void TActionListView::ClickRow(int row) {
    if (row < 0 || row >= static_cast<int>(FActions.size()))
        return;
    // A copy, because OnAction may call SetActions, which replaces the vector a reference would
    // point into.
    const TActionNode node = FActions[static_cast<std::size_t>(row)];
    if (node.Enabled == 1 && OnAction)
        OnAction(node);
}
