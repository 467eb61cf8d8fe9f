#include "desktop/inbox/qvofflinemessageform.h"

#include "common/base/debuglog.h"
#include "desktop/controls/windowworker.h"
#include "network/discoverylink.h"
#include "platform/services.h"
#include "sharing/nickname.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace {
QPointer<TQVOfflineMessageFrm> gOfflineMessage;
}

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
    mmoMessage_->setPlainText(Placeholder());
    mmoMessage_->installEventFilter(this);
    mmoMessage_->viewport()->installEventFilter(this);
    layout->addWidget(mmoMessage_, 1);
    lblSendStatus_ = new QLabel(this);
    lblSendStatus_->setObjectName("lblSendStatus");
    lblSendStatus_->setWordWrap(true);
    lblSendStatus_->hide();
    layout->addWidget(lblSendStatus_);
    auto* buttons = new QDialogButtonBox(this);
    btnSendMessage_ = buttons->addButton(tr("Send message"), QDialogButtonBox::AcceptRole);
    btnSendMessage_->setObjectName("btnSendMessage");
    btnSendMessage_->setEnabled(false);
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

void TQVOfflineMessageFrm::Reset() {
    mmoMessage_->setPlainText(Placeholder());
    lblSendStatus_->hide();
    UpdateSendButton();
}

void TQVOfflineMessageFrm::SetRecipient(const QString& userId, const QString& displayName) {
    recipientId_ = userId;
    recipientName_ = displayName.isEmpty() ? userId : displayName;
    lblChatFriends1_->setText(recipientName_);
    lblChatFriends2_->setText(recipientName_);
}

void TQVOfflineMessageFrm::ShowOrFront() {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    show();
}

void TQVOfflineMessageFrm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!sending_) {
        mmoMessage_->setEnabled(true);
        mmoMessage_->setFocus();
    }
}

bool TQVOfflineMessageFrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mmoMessage_ || watched == mmoMessage_->viewport()) {
        const QEvent::Type type = event->type();
        if ((type == QEvent::FocusIn || type == QEvent::MouseButtonPress) &&
            mmoMessage_->toPlainText() == Placeholder())
            mmoMessage_->clear();
        else if (type == QEvent::FocusOut && watched == mmoMessage_ && mmoMessage_->toPlainText().isEmpty())
            mmoMessage_->setPlainText(Placeholder());
    }
    return QWidget::eventFilter(watched, event);
}

void TQVOfflineMessageFrm::UpdateSendButton() {
    const QString text = mmoMessage_->toPlainText();
    btnSendMessage_->setEnabled(!sending_ && !text.trimmed().isEmpty() && text != Placeholder());
}

void TQVOfflineMessageFrm::Send() {
    const QString text = mmoMessage_->toPlainText();
    if (sending_ || text.trimmed().isEmpty() || text == Placeholder() || recipientId_.isEmpty())
        return;
    sending_ = true;
    btnSendMessage_->setEnabled(false);
    mmoMessage_->setEnabled(false);
    lblSendStatus_->setText(tr("Sending message..."));
    lblSendStatus_->show();
    setCursor(Qt::BusyCursor);
    const std::string recipient = recipientId_.toStdString();
    const std::string body = text.toStdString();
    // The discovery service may take a while (several attempts): never on the GUI thread.
    RunForWindow(this, "TQVOfflineMessageFrm.btnSendMessageClick",
                 [this, recipient, body]() -> std::function<void()> {
                     bool sent = false;
                     try {
                         TDiscoveryLink link;
                         sent = link.SendOfflineMessage(recipient, body);
                     } catch (const std::exception& e) {
                         LogException("TQVOfflineMessageFrm.btnSendMessageClick", e);
                     }
                     return [this, sent] { SendDone(sent); };
                 });
}

void TQVOfflineMessageFrm::SendDone(bool sent) {
    sending_ = false;
    unsetCursor();
    mmoMessage_->setEnabled(true);
    if (sent) {
        lblSendStatus_->setText(tr("Message sent."));
        Reset();
        close();
        return;
    }
    lblSendStatus_->setText(tr("The message could not be sent. Please try again later."));
    lblSendStatus_->show();
    UpdateSendButton();
}

TQVOfflineMessageFrm& OfflineMessageInstance() {
    if (!gOfflineMessage)
        gOfflineMessage = new TQVOfflineMessageFrm();
    return *gOfflineMessage;
}

void ShowOfflineMessage(const QString& userId) {
    TQVOfflineMessageFrm& form = OfflineMessageInstance();
    form.Reset();
    form.SetRecipient(userId, QString::fromStdString(GetNickName(userId.toStdString())));
    form.ShowOrFront();
}

void FreeOfflineMessage() {
    delete gOfflineMessage.data();
    gOfflineMessage = nullptr;
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeOfflineMessage(platform::TService::OfflineMessage, "OfflineMessage",
                                                  &FreeOfflineMessage);
} // namespace
