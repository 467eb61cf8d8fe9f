/*
 * Shows the friends of one friend and lets the user pick one to invite. Each time the dialog is
 * shown it places itself, reads the friend list from the profile table and fills FList, which
 * holds the rows and the selection; the list widget only mirrors it. A click goes to FList first
 * and Refresh then repaints the items and the button from it. Items and FList rows are matched by
 * position, so the widget must not be sorted on its own.
 */
#include "desktop/friendsoffriendform.h"

#include "common/debuglog.h"
#include "common/transportsettings.h"
#include "desktop/inviteform.h"
#include "sharing/profiletable.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

const QColor kFocused(203, 212, 65);
const QColor kPlain(240, 240, 232);
const QColor kName(26, 26, 26);
const QColor kContact(200, 200, 200);

} // namespace

TFriendsOfFriendFrm::TFriendsOfFriendFrm(QWidget* parent, std::string friendId)
    : QDialog(parent), FFriendId(std::move(friendId)) {
    setObjectName("FriendsOfFriendFrm");
    auto* layout = new QVBoxLayout(this);
    labelID = new QLabel(this);
    labelID->setObjectName("labelID");
    layout->addWidget(labelID);
    osContacts = new QListWidget(this);
    osContacts->setObjectName("osContacts");
    osContacts->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(osContacts);
    btnInvite = new QPushButton("&Invite", this);
    btnInvite->setObjectName("btnInvite");
    // Stays off until Refresh asks FList whether there is someone to invite.
    btnInvite->setEnabled(false);
    layout->addWidget(btnInvite);
    connect(osContacts, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ClickRow(osContacts->row(item)); });
    connect(btnInvite, &QPushButton::clicked, this, [this] { Invite(); });
}

void TFriendsOfFriendFrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    labelID->setText(QString::fromStdString("Friends of " + FFriendId));
    Place();
    Fill();
}

void TFriendsOfFriendFrm::Place() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect work = screen->availableGeometry();
    const QRect main =
        FMainWindow != nullptr ? FMainWindow->frameGeometry() : QRect(work.center(), QSize(0, 0));
    const TWindowPlace place = FriendsOfFriendPlace(QCursor::pos().y(), width(), height(), main.left(),
                                                    main.width(), work.center().x());
    move(place.Left, place.Top);
}

void TFriendsOfFriendFrm::Fill() {
    std::string friends;
    try {
        TProfileTable profiles;
        profiles.GetFriends(FFriendId, friends);
    } catch (const std::exception& e) {
        // A failed read is logged and the list is still rebuilt, so rows of an earlier show do not
        // stay behind.
        LogException("TFriendsOfFriendFrm.FormShow", e);
    }
    FList.Fill(friends, TTransportSettings::GetUserId(), FContactNames);
    osContacts->clear();
    for (const TFriendsOfFriendList::TRow& row : FList.Rows())
        new QListWidgetItem(QString::fromStdString(row.DisplayName + "\n" + row.UserId), osContacts);
    Refresh();
}

void TFriendsOfFriendFrm::Refresh() {
    const auto& rows = FList.Rows();
    for (int i = 0; i < osContacts->count() && i < static_cast<int>(rows.size()); ++i) {
        const TFriendsOfFriendList::TRow& row = rows[static_cast<std::size_t>(i)];
        QListWidgetItem* item = osContacts->item(i);
        item->setBackground(row.Selected ? kFocused : kPlain);
        // Contacts are greyed, except while selected, when the name colour keeps them readable on
        // the highlight.
        item->setForeground(row.IsContact && !row.Selected ? kContact : kName);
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
    if (FList.Invitee().empty())
        return;
    {
        // The inner block destroys the invite dialog before this one closes. Its result is not
        // looked at: accept follows either way.
        TInviteFrm invite(this, FList.Invitee());
        invite.exec();
    }
    accept();
}
