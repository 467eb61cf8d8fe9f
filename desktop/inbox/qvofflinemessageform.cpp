/*
 * Builds the one window in which an offline message is written and sends what it holds.
 * ShowOfflineMessage empties the form, addresses it and then shows it over the asking window. Send
 * locks the form, copies the text and the recipient and hands them to a worker, whose result comes
 * back through SendDone, which unlocks the form and reports. The sending_ flag ties these
 * together: the button, the memo and showEvent go by it, so that one send runs at a time.
 */
#include "desktop/inbox/qvofflinemessageform.h"

#include "common/base/debuglog.h"
#include "desktop/controls/windowworker.h"
#include "network/discoverylink.h"
#include "platform/services.h"
#include "sharing/nickname.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {
// A QPointer turns null by itself when the form is destroyed, so OfflineMessageInstance then makes
// a new one instead of handing out a dangling reference.
QPointer<TQVOfflineMessageFrm> gOfflineMessage;
}

// Qt::Window keeps the form a window of its own even when it is given a parent.
TQVOfflineMessageFrm::TQVOfflineMessageFrm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("QVOfflineMessageFrm");
    setWindowTitle(tr("Secure message to"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(tr("Secure message to"), this);
    heading->setObjectName("lblHeading");
    layout->addWidget(heading);
    // The friend's name is the friend's own text: plain text only.
    lblChatFriends1_ = new QLabel(this);
    lblChatFriends1_->setObjectName("lblChatFriends1");
    lblChatFriends1_->setTextFormat(Qt::PlainText);
    QFont big = lblChatFriends1_->font();
    big.setBold(true);
    lblChatFriends1_->setFont(big);
    layout->addWidget(lblChatFriends1_);
    // The shadow of the pair; it carries the same text for the style sheet's shadowed look.
    lblChatFriends2_ = new QLabel(this);
    lblChatFriends2_->setObjectName("lblChatFriends2");
    lblChatFriends2_->setTextFormat(Qt::PlainText);
    lblChatFriends2_->hide();
    layout->addWidget(lblChatFriends2_);
    auto* note = new QLabel(tr("The user will get this message next time they log in."), this);
    note->setObjectName("lblNote");
    note->setWordWrap(true);
    layout->addWidget(note);
    mmoMessage_ = new QPlainTextEdit(this);
    mmoMessage_->setObjectName("mmoMessage");
    // Qt draws a placeholder without putting it in the document, so toPlainText stays empty while
    // it shows.
    mmoMessage_->setPlaceholderText(Placeholder());
    layout->addWidget(mmoMessage_, 1);
    lblSendStatus_ = new QLabel(this);
    lblSendStatus_->setObjectName("lblSendStatus");
    lblSendStatus_->setWordWrap(true);
    lblSendStatus_->hide();
    layout->addWidget(lblSendStatus_);
    auto* buttons = new QDialogButtonBox(this);
    btnSendMessage_ = buttons->addButton(tr("Send message"), QDialogButtonBox::AcceptRole);
    btnSendMessage_->setObjectName("btnSendMessage");
    // Off from the start, because UpdateSendButton first runs when the text changes or the form is
    // reset.
    btnSendMessage_->setEnabled(false);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName("btnClose");
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(buttons);
    connect(mmoMessage_, &QPlainTextEdit::textChanged, this, &TQVOfflineMessageFrm::UpdateSendButton);
    connect(btnSendMessage_, &QPushButton::clicked, this, &TQVOfflineMessageFrm::Send);
    const QFontMetrics fm(font());
    resize(fm.horizontalAdvance(QLatin1Char('x')) * 50, fm.height() * 22);
}

TQVOfflineMessageFrm::~TQVOfflineMessageFrm() = default;

QString TQVOfflineMessageFrm::Placeholder() {
    return tr("[Please, type your message here and press \"Send\"]");
}

// Leaves sending_ alone, so a reset during a send does not bring the button back.
void TQVOfflineMessageFrm::Reset() {
    mmoMessage_->clear();
    lblSendStatus_->clear();
    lblSendStatus_->hide();
    UpdateSendButton();
}

void TQVOfflineMessageFrm::SetRecipient(const QString& userId, const QString& displayName) {
    recipientId_ = userId;
    // Without a display name the user id itself is shown, both in the heading and in the text
    // after a send.
    recipientName_ = displayName.isEmpty() ? userId : displayName;
    lblChatFriends1_->setText(recipientName_);
    lblChatFriends2_->setText(recipientName_);
}

void TQVOfflineMessageFrm::ShowOrFront(QWidget* over) {
    // A visible window keeps its place and size; over is not used then.
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    if (over == nullptr || over == this)
        over = QApplication::activeWindow();
    // The active window may be this form too, hence the second test; with null the primary screen
    // is used instead.
    if (over == this)
        over = nullptr;
    // The size must be settled before the frame is centred, as the position is worked out from it.
    adjustSize();
    resize(size().expandedTo(minimumSizeHint()));
    QRect area;
    if (over != nullptr) {
        area = over->frameGeometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    // With neither a window nor a screen, area stays a default, invalid rectangle and the form is
    // shown without being moved.
    if (area.isValid()) {
        QRect frame = frameGeometry();
        frame.moveCenter(area.center());
        // Whole on the screen the parent is on.
        if (const QScreen* screen = QGuiApplication::screenAt(area.center())) {
            const QRect available = screen->availableGeometry();
            // std::clamp needs an upper bound that is not below the lower one, hence the max. On a
            // screen from 0 to 1919 a frame 400 wide may start between 0 and 1519; for one 2000
            // wide the bound would be -81, so it is raised to 0 and the frame starts at the left
            // edge.
            frame.moveLeft(std::clamp(frame.left(), available.left(),
                                      std::max(available.left(), available.right() - frame.width())));
            frame.moveTop(std::clamp(frame.top(), available.top(),
                                     std::max(available.top(), available.bottom() - frame.height())));
        }
        move(frame.topLeft());
    }
    show();
}

void TQVOfflineMessageFrm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The form can be shown again while a send is still running; the memo then stays locked until
    // SendDone.
    if (!sending_) {
        mmoMessage_->setEnabled(true);
        mmoMessage_->setFocus();
    }
}

void TQVOfflineMessageFrm::UpdateSendButton() {
    const QString text = mmoMessage_->toPlainText();
    // Blanks and line breaks alone count as no message, and so does the instruction typed word for
    // word.
    btnSendMessage_->setEnabled(!sending_ && !text.trimmed().isEmpty() && text != Placeholder());
}

void TQVOfflineMessageFrm::Send() {
    const QString text = mmoMessage_->toPlainText();
    // Repeats the button's tests and adds the recipient, since OfflineMessageInstance can make a
    // form that has none yet. The text is trimmed for the test only and goes out as typed.
    if (sending_ || text.trimmed().isEmpty() || text == Placeholder() || recipientId_.isEmpty())
        return;
    sending_ = true;
    btnSendMessage_->setEnabled(false);
    mmoMessage_->setEnabled(false);
    lblSendStatus_->setText(tr("Sending message..."));
    lblSendStatus_->show();
    setCursor(Qt::BusyCursor);
    // Copies made on the GUI thread, so the worker reads neither the widgets nor the members.
    const std::string recipient = recipientId_.toStdString();
    const std::string body = text.toStdString();
    // The discovery service may take a while (several attempts): never on the GUI thread.
    RunForWindow(this, "TQVOfflineMessageFrm.btnSendMessageClick",
                 [this, recipient, body]() -> std::function<void()> {
                     // Stays false when the link throws, so an exception is logged and then
                     // reported like a refused message.
                     bool sent = false;
                     try {
                         TDiscoveryLink link;
                         sent = link.SendOfflineMessage(recipient, body);
                     } catch (const std::exception& e) {
                         LogException("TQVOfflineMessageFrm.btnSendMessageClick", e);
                     }
                     // SendDone touches widgets, so the worker returns it as a closure instead of
                     // calling it.
                     return [this, sent] { SendDone(sent); };
                 });
}

void TQVOfflineMessageFrm::SendDone(bool sent) {
    // Cleared first, because UpdateSendButton, called below on both paths, keeps the button off
    // while it is set.
    sending_ = false;
    unsetCursor();
    mmoMessage_->setEnabled(true);
    if (sent) {
        // The person sees that it went: the memo is emptied for the next one, the window stays
        // until closed.
        Reset();
        // Set after Reset, which clears and hides the status line.
        lblSendStatus_->setText(
            tr("Message sent. %1 will get it next time they log in.").arg(recipientName_));
        lblSendStatus_->show();
        return;
    }
    lblSendStatus_->setText(tr("The message could not be sent. Please try again later."));
    lblSendStatus_->show();
    // The text was left in the memo, so this enables the button again for another try.
    UpdateSendButton();
}

TQVOfflineMessageFrm& OfflineMessageInstance() {
    if (!gOfflineMessage)
        gOfflineMessage = new TQVOfflineMessageFrm();
    return *gOfflineMessage;
}

void ShowOfflineMessage(const QString& userId, QWidget* over) {
    TQVOfflineMessageFrm& form = OfflineMessageInstance();
    form.Reset();
    form.SetRecipient(userId, QString::fromStdString(GetNickName(userId.toStdString())));
    form.ShowOrFront(over);
}

void FreeOfflineMessage() {
    // Deleting null does nothing, so this may be called when no form was ever made, or twice.
    delete gOfflineMessage.data();
    gOfflineMessage = nullptr;
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeOfflineMessage(platform::TService::OfflineMessage, "OfflineMessage",
                                                  &FreeOfflineMessage);
} // namespace
