/*
 * Shows one friend's friends and lets the user pick one to invite. Each show event positions the
 * window and reloads the list from the profile table. Clicks go to FList, which owns the
 * selection, and Refresh then paints the widget and sets the button from it. This relies on list
 * items and FList rows having the same order.
 */
#include "desktop/contacts/friendsoffriendform.h"

#include "common/base/debuglog.h"
#include "common/settings/transportsettings.h"
#include "desktop/contacts/inviteform.h"
#include "sharing/profiletable.h"

#include <QCursor>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TFriendsOfFriendFrm::TFriendsOfFriendFrm(QWidget* parent, std::string friendId)
    : QDialog(parent), FFriendId(std::move(friendId)) {
    setObjectName("FriendsOfFriendFrm");
    auto* layout = new QVBoxLayout(this);
    labelID = new QLabel(this);
    labelID->setObjectName("labelID");
    layout->addWidget(labelID);
    osContacts = new QListWidget(this);
    osContacts->setObjectName("osContacts");
    // Qt's own selection is off because FList decides what is chosen and Refresh draws it;
    // otherwise two selections could disagree.
    osContacts->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(osContacts);
    osContacts->setAccessibleName(tr("Friends"));
    // The platform's button row; the window's one button is its default.
    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName("buttonBox");
    btnInvite = new QPushButton(tr("&Invite"), this);
    btnInvite->setObjectName("btnInvite");
    // Nothing is chosen yet; Refresh enables the button once a row is selected.
    btnInvite->setEnabled(false);
    btnInvite->setDefault(true);
    buttons->addButton(btnInvite, QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);
    connect(osContacts, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ClickRow(osContacts->row(item)); });
    connect(btnInvite, &QPushButton::clicked, this, [this] { Invite(); });
}

// Runs whenever Qt reports the window as shown, not just the first time, so the friends are read
// again and an earlier selection is dropped.
void TFriendsOfFriendFrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    labelID->setText(tr("Friends of ") + QString::fromStdString(FFriendId));
    Place();
    Fill();
}

void TFriendsOfFriendFrm::Place() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect work = screen->availableGeometry();
    // Without a main window, an empty rectangle at the work area's centre stands in; its centre is
    // not right of that point, so the window's left edge lands 40 pixels left of it.
    const QRect main =
        FMainWindow != nullptr ? FMainWindow->frameGeometry() : QRect(work.center(), QSize(0, 0));
    const TWindowPlace place = FriendsOfFriendPlace(QCursor::pos().y(), width(), height(), main.left(),
                                                    main.width(), work.center().x());
    move(place.Left, place.Top);
}

void TFriendsOfFriendFrm::Fill() {
    std::string friends;
    // A failed read is logged and not passed on; the list is then filled from whatever friends
    // holds, and an empty text gives no rows and a disabled button.
    try {
        TProfileTable profiles;
        profiles.GetFriends(FFriendId, friends);
    } catch (const std::exception& e) {
        LogException("TFriendsOfFriendFrm.FormShow", e);
    }
    FList.Fill(friends, TTransportSettings::GetUserId(), FContactNames);
    osContacts->clear();
    // Adds one item per row in FList's order, so an item's row number can serve as the index for
    // Click. The list widget owns the items, and clear() deletes the old ones.
    for (const TFriendsOfFriendList::TRow& row : FList.Rows())
        new QListWidgetItem(QString::fromStdString(row.DisplayName + "\n" + row.UserId), osContacts);
    Refresh();
}

// Repaints every item, since one click can change two rows: the newly chosen one and the one it
// replaces.
void TFriendsOfFriendFrm::Refresh() {
    const auto& rows = FList.Rows();
    for (int i = 0; i < osContacts->count() && i < static_cast<int>(rows.size()); ++i) {
        const TFriendsOfFriendList::TRow& row = rows[static_cast<std::size_t>(i)];
        QListWidgetItem* item = osContacts->item(i);
        // The palette's colours: highlighted while chosen, greyed for a friend already a contact.
        const QPalette& palette = osContacts->palette();
        item->setBackground(row.Selected ? palette.highlight() : palette.base());
        // Selected is tested first, though the two never meet: Click refuses to select a contact.
        item->setForeground(row.Selected    ? palette.highlightedText()
                            : row.IsContact ? palette.brush(QPalette::Disabled, QPalette::Text)
                                            : palette.text());
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
    }
    btnInvite->setEnabled(FList.InviteEnabled());
}

void TFriendsOfFriendFrm::ClickRow(int index) {
    FList.Click(index);
    Refresh();
}

void TFriendsOfFriendFrm::Invite() {
    // Invitee is empty when no row is selected, and the window then stays open.
    if (FList.Invitee().empty())
        return;
    {
        // exec() blocks until the invitation dialog closes, and the inner scope destroys the
        // dialog before accept() closes its parent. The result of exec() is not used, so this
        // window closes however the dialog ended.
        TInviteFrm invite(this, FList.Invitee());
        invite.exec();
    }
    accept();
}
