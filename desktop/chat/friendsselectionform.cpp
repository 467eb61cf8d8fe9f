/*
 * Shows a tool window listing the friends who are on line and not away, and reports the ticked
 * ones through OnSelected. FillFriends rebuilds the rows from the contacts at each show and half a
 * second after the filter text last changed, with every box unticked. The start button gathers the
 * ticked ids into Selected, makes the callback and closes the window. Closing deletes it, and that
 * also happens when another window of the program becomes active.
 */
#include "desktop/chat/friendsselectionform.h"

#include "chat/chatformcontroller.h"
#include "common/base/debuglog.h"
#include "common/db/contactslist.h"
#include "desktop/chat/personrow.h"
#include "desktop/friends/contactrec.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

// The away flag rules a friend out even when the online flag is set. Ids and names are compared
// without regard to case, so the filter "fox" keeps "BlueFox", and an empty filter keeps every
// name.
bool FriendPickerListed(const QString& shownName, const QString& userId, int flags, const QString& filter,
                        const QStringList& excluded) {
    if (!(flags & TContactRec::FlagOnline) || (flags & TContactRec::FlagAway))
        return false;
    if (excluded.contains(userId, Qt::CaseInsensitive))
        return false;
    return filter.isEmpty() || shownName.contains(filter, Qt::CaseInsensitive);
}

TFriendsSelectFrm::TFriendsSelectFrm(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName("FriendsSelectFrm");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Select Chat Members ..."));
    auto* heading = new QLabel(tr("Select Chat Members ..."), this);
    editFilter = new QLineEdit(this);
    editFilter->setObjectName("editFilter");
    osContacts = new QListWidget(this);
    osContacts->setObjectName("osContacts");
    osContacts->setSortingEnabled(true);
    // A view doesn't own its delegate, so the list is made the parent that frees it.
    osContacts->setItemDelegate(new TPersonRowDelegate(osContacts));
    btnStart = new QPushButton(tr("&Start Chatting"), this);
    btnStart->setObjectName("btnStart");
    timerFilter = new QTimer(this);
    timerFilter->setObjectName("timerFilter");
    timerFilter->setInterval(500);
    // Starting a running timer begins its wait again: changes at 0, 200 and 400 ms lead to one
    // refill, at 900.
    timerFilter->setSingleShot(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(editFilter);
    layout->addWidget(osContacts, 1);
    layout->addWidget(btnStart);
    resize(fontMetrics().averageCharWidth() * 26, fontMetrics().height() * 24);

    connect(editFilter, &QLineEdit::textChanged, this, [this] {
        if (!QApplication::closingDown())
            timerFilter->start();
    });
    connect(timerFilter, &QTimer::timeout, this, [this] { FillFriends(); });
    // A click anywhere on a row, its check box included, toggles it once: the rows are not
    // checkable by the view itself, which would toggle a click on the box a second time.
    auto toggle = [](QListWidgetItem* item) {
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    };
    connect(osContacts, &QListWidget::itemClicked, this, toggle);
    connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
}

void TFriendsSelectFrm::showEvent(QShowEvent* event) {
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // With a work area from 0 to 1000, a window 400 high at y 700 would end at 1100 and moves
        // up to 600. One taller than the area is put at its top, which keeps the filter in view.
        int top = std::max(y(), area.top());
        if (top + height() > area.bottom())
            top = std::max(area.top(), area.bottom() - height());
        move(x(), top);
    }
    FillFriends();
    QWidget::showEvent(event);
}

void TFriendsSelectFrm::changeEvent(QEvent* event) {
    // activeWindow() is null when another application takes over, and the picker then stays open.
    // The close waits for the event loop, so it doesn't run inside this event; the call is dropped
    // if the window goes first.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() &&
        QApplication::activeWindow() != nullptr)
        QTimer::singleShot(0, this, [this] { close(); });
    QWidget::changeEvent(event);
}

void TFriendsSelectFrm::FillFriends() {
    // This fill reads the current text, so one still pending is not needed.
    timerFilter->stop();
    const QString filter = editFilter->text().toLower();
    osContacts->clear();
    try {
        const TUserCollection contacts;
        for (int i = 0; i < contacts.Count(); ++i) {
            const TUserItem& item = contacts.GetItem(i);
            const QString id = QString::fromStdString(item.GetName());
            const QString shown = QString::fromStdString(TChatFormController::DisplayName(item.GetName()));
            if (!FriendPickerListed(shown, id, item.GetFlags(), filter, Excluded))
                continue;
            auto* row = new QListWidgetItem(shown, osContacts);
            // The row shows a display name, so the id travels with it for btnStartClick to
            // collect.
            row->setData(Qt::UserRole, id);
            const QString status = QString::fromStdString(item.GetStatus());
            row->setToolTip(status);
            row->setData(TPersonRowDelegate::kStatusRole, status);
            row->setData(TPersonRowDelegate::kOnlineRole, true); // only friends on line are listed
            row->setData(Qt::DecorationRole, PersonPicture(item.GetName(), true, devicePixelRatioF()));
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            // Setting a state is what makes the view draw a check box, even though the row isn't
            // user-checkable.
            row->setCheckState(Qt::Unchecked);
        }
    } catch (const std::exception& e) {
        LogException("TFriendsSelectFrm.FillFriends", e);
    }
}

void TFriendsSelectFrm::btnStartClick() {
    Selected.clear();
    for (int i = 0; i < osContacts->count(); ++i)
        if (osContacts->item(i)->checkState() == Qt::Checked)
            Selected << osContacts->item(i)->data(Qt::UserRole).toString();
    if (!Selected.isEmpty() && OnSelected)
        OnSelected(*this);
    // Comes after the callback, which reads Selected from this window.
    close();
}
