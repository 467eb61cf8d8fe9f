#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

// The text of a notification's HTML as plain text: tags dropped, entities read, no resource of any
// kind loaded. Peers and the service write this HTML.
QString PopupHtmlToText(const QString& html);

// The small toast.
class TPopupFrm : public QWidget {
  public:
    static constexpr int kWidth = 178;
    static constexpr int kHeight = 148;

    explicit TPopupFrm(int hideMs);

    void SetUser(const QString& userId, const QString& displayName, const QImage& picture);
    // With a "</span>" only what follows the first one is shown, and the status reads "says:".
    void SetHtml(const QString& html);
    void SetMessageType(std::int32_t type);
    std::int32_t MessageType() const { return FMessageType; }
    QString UserId() const { return FUserId; }
    QString Text() const;
    QString Extra;
    // Shows it without taking the focus; types 7 and 8 stay until closed, the others hide after the
    // timer.
    void ShowToast(bool viewLinkVisible);
    bool Shown() const { return FShown; }
    void SetShown(bool shown) { FShown = shown; }
    // The timer tick and the close button.
    void HideToast();
    QTimer* HideTimer() const { return HideFormTimer; }

    std::function<void(TPopupFrm&)> OnViewClicked;

  private:
    QString FUserId;
    std::int32_t FMessageType = 0;
    bool FShown = false;
    QLabel* labelName;
    QLabel* labelStatus;
    QLabel* psHtmlEdit1;
    QLabel* UserImage;
    QPushButton* btnClose;
    QLabel* Label1;
    QTimer* HideFormTimer;
};

// "You've Received An Invitation": accept or reject. It closes only through its buttons; each
// answer is given once.
class TInvitationFrm : public QDialog {
  public:
    explicit TInvitationFrm(QWidget* parent = nullptr);
    void SetUser(const QString& userId, const QString& displayName);
    void SetHtml(const QString& html);
    QString Text() const;

    std::function<void(bool accepted)> OnAnswer;
    void Answer(bool accepted);

  protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

  private:
    bool FMayClose = false;
    QLabel* labelname;
    QLabel* labelQuorvelID;
    QLabel* labelLocation;
    QLabel* htmlMessage;
    QPushButton* btnAccept;
    QPushButton* btnReject;
};

// "A New Version Of Quorvel Is Available": update now or later. A critical update offers only
// "Update"; closing it otherwise means no. The window answers once: 0 update, 1 later (or closed),
// 2 cancel.
class TUpgradeFrm : public QDialog {
  public:
    explicit TUpgradeFrm(QWidget* parent = nullptr);
    void SetUpdate(bool critical, const QString& html);
    bool Critical() const { return FCritical; }
    QString Text() const;

    std::function<void(int answer)> OnAnswer;
    void Answer(int answer);

  protected:
    void done(int result) override;

  private:
    bool FCritical = false;
    bool FAnswered = false;
    QLabel* labelFileCount;
    QLabel* htmlmessage;
    QPushButton* btnUpdate;
    QPushButton* btnLater;
};
