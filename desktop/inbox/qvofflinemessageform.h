#pragma once

#include <QCoreApplication>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// Writes one offline message: a text for a friend, sent through the discovery service, which keeps
// it until the friend logs in. One per process (OfflineMessageInstance), shown centred on the
// window it was opened from. The memo's instruction is a placeholder, never text to delete. The
// send runs on a worker; the window says that it is sending, then whether the service stored the
// message (the memo is emptied) or not (the text stays, to be sent again).
class TQVOfflineMessageFrm : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(TQVOfflineMessageFrm)
  public:
    explicit TQVOfflineMessageFrm(QWidget* parent = nullptr);
    ~TQVOfflineMessageFrm() override;

    // Empties the memo (its placeholder shows) and the status line.
    void Reset();
    void SetRecipient(const QString& userId, const QString& displayName);
    // Shown centred on over (the window it was opened from, else the active window, else the
    // screen), or brought to the front where it was.
    void ShowOrFront(QWidget* over = nullptr);

    const QString& RecipientId() const { return recipientId_; }
    static QString Placeholder();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void UpdateSendButton();
    void Send();
    void SendDone(bool sent);

    QLabel* lblChatFriends1_ = nullptr;
    QLabel* lblChatFriends2_ = nullptr;
    QPlainTextEdit* mmoMessage_ = nullptr;
    QPushButton* btnSendMessage_ = nullptr;
    QLabel* lblSendStatus_ = nullptr;
    QString recipientId_;
    QString recipientName_;
    bool sending_ = false;
};

// The process's offline message window, made on first use.
TQVOfflineMessageFrm& OfflineMessageInstance();
// Writes an offline message to a friend: reset, addressed to the user id (shown by the friend's
// nickname, else the id) and shown over the window asking. The main window's "offline message"
// action.
void ShowOfflineMessage(const QString& userId, QWidget* over = nullptr);
// Frees the window (program end; tests).
void FreeOfflineMessage();
