#include "desktop/popups/popupforms.h"

#include "common/xml/xmlutils.h"
#include "desktop/controls/themeicon.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A document that loads nothing: no picture, style sheet or link target of the text is fetched,
// from the network or from this machine.
class TInertDocument : public QTextDocument {
  public:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

QLabel* PlainLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

QString PopupHtmlToText(const QString& html) {
    TInertDocument document;
    document.setHtml(html);
    // A picture leaves an object replacement character in the plain text: the toast shows no box.
    return document.toPlainText().remove(QChar::ObjectReplacementCharacter).trimmed();
}

TPopupFrm::TPopupFrm(int hideMs)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName("PopupFrm");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    auto* layout = new QGridLayout(this);
    UserImage = new QLabel(this);
    UserImage->setObjectName("UserImage");
    const int side = fontMetrics().height() * 2;
    UserImage->setFixedSize(side, side);
    UserImage->setScaledContents(true);
    labelName = PlainLabel(this, "labelName");
    QFont bold = labelName->font();
    bold.setBold(true);
    labelName->setFont(bold);
    labelStatus = PlainLabel(this, "labelStatus");
    psHtmlEdit1 = PlainLabel(this, "psHtmlEdit1");
    psHtmlEdit1->setWordWrap(true);
    psHtmlEdit1->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    btnClose = new QPushButton(this);
    btnClose->setObjectName("btnClose");
    btnClose->setIcon(ThemeIcon("window-close"));
    btnClose->setFlat(true);
    btnClose->setVisible(false);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setTextFormat(Qt::RichText);
    Label1->setText("<a href=\"view\">" + tr("Click here to view...").toHtmlEscaped() + "</a>");
    Label1->setVisible(false);
    connect(Label1, &QLabel::linkActivated, this, [this] {
        if (OnViewClicked)
            OnViewClicked(*this);
        HideToast();
    });
    layout->addWidget(UserImage, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(labelName, 0, 1);
    layout->addWidget(btnClose, 0, 2, Qt::AlignTop | Qt::AlignRight);
    layout->addWidget(labelStatus, 1, 1, 1, 2);
    layout->addWidget(psHtmlEdit1, 2, 0, 1, 3);
    layout->addWidget(Label1, 3, 0, 1, 3);
    layout->setRowStretch(2, 1);
    HideFormTimer = new QTimer(this);
    HideFormTimer->setObjectName("HideFormTimer");
    HideFormTimer->setSingleShot(true);
    HideFormTimer->setInterval(hideMs);
    connect(HideFormTimer, &QTimer::timeout, this, &TPopupFrm::HideToast);
    connect(btnClose, &QPushButton::clicked, this, &TPopupFrm::HideToast);
    const QFontMetrics metrics(font());
    setFixedSize(std::max(kWidth, metrics.horizontalAdvance(QString(18, 'M'))),
                 std::max(kHeight, metrics.height() * 8));
}

void TPopupFrm::SetUser(const QString& userId, const QString& displayName, const QImage& picture) {
    FUserId = userId;
    labelName->setText(displayName);
    if (!picture.isNull())
        UserImage->setPixmap(QPixmap::fromImage(picture));
    else
        UserImage->setPixmap(ThemeIcon("avatar-default").pixmap(UserImage->size(), devicePixelRatioF()));
}

void TPopupFrm::SetHtml(const QString& html) {
    const int span = html.indexOf("</span>");
    if (span >= 0) {
        psHtmlEdit1->setText(PopupHtmlToText(html.mid(span + 7)));
        labelStatus->setText(tr("says:"));
    } else {
        psHtmlEdit1->setText(PopupHtmlToText(html));
    }
}

QString TPopupFrm::Text() const {
    return psHtmlEdit1->text();
}

void TPopupFrm::SetMessageType(std::int32_t type) {
    FMessageType = type;
}

void TPopupFrm::ShowToast(bool viewLinkVisible) {
    const bool stays = FMessageType == 7 || FMessageType == 8;
    btnClose->setVisible(stays);
    Label1->setVisible(FMessageType == 7 && viewLinkVisible);
    if (!stays && !QCoreApplication::closingDown())
        HideFormTimer->start();
    FShown = true;
    show();
}

void TPopupFrm::HideToast() {
    HideFormTimer->stop();
    FShown = false;
    hide();
}

TInvitationFrm::TInvitationFrm(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setObjectName("InvitationFrm");
    setWindowTitle(tr("You've Received An Invitation"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(tr("You've Received An Invitation"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    labelname = PlainLabel(this, "labelname");
    labelQuorvelID = PlainLabel(this, "labelQuorvelID");
    labelLocation = PlainLabel(this, "labelLocation");
    htmlMessage = PlainLabel(this, "htmlMessage");
    htmlMessage->setWordWrap(true);
    for (QLabel* label : {labelname, labelQuorvelID, labelLocation, htmlMessage})
        layout->addWidget(label);
    auto* buttons = new QDialogButtonBox(this);
    btnAccept = buttons->addButton(tr("Accept"), QDialogButtonBox::AcceptRole);
    btnAccept->setObjectName("btnAccept");
    btnReject = buttons->addButton(tr("Reject"), QDialogButtonBox::RejectRole);
    btnReject->setObjectName("btnReject");
    auto* btnBlock = buttons->addButton(tr("Block"), QDialogButtonBox::DestructiveRole);
    btnBlock->setObjectName("btnBlock");
    btnBlock->setEnabled(false);
    connect(btnAccept, &QPushButton::clicked, this, [this] { Answer(true); });
    connect(btnReject, &QPushButton::clicked, this, [this] { Answer(false); });
    layout->addWidget(buttons);
    setMinimumWidth(fontMetrics().horizontalAdvance(QString(40, 'M')));
}

void TInvitationFrm::SetUser(const QString& userId, const QString& displayName) {
    labelQuorvelID->setText(userId);
    labelname->setText(displayName);
}

void TInvitationFrm::SetHtml(const QString& html) {
    htmlMessage->setText(PopupHtmlToText(html));
}

QString TInvitationFrm::Text() const {
    return htmlMessage->text();
}

void TInvitationFrm::Answer(bool accepted) {
    if (FMayClose)
        return;
    btnAccept->setEnabled(false);
    btnReject->setEnabled(false);
    FMayClose = true;
    hide();
    if (OnAnswer)
        OnAnswer(accepted);
    close();
}

void TInvitationFrm::reject() {
    if (FMayClose)
        QDialog::reject();
}

void TInvitationFrm::closeEvent(QCloseEvent* event) {
    if (FMayClose)
        event->accept();
    else
        event->ignore();
}

TUpgradeFrm::TUpgradeFrm(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setObjectName("UpgradeFrm");
    setWindowTitle(tr("Quorvel"));
    auto* layout = new QVBoxLayout(this);
    labelFileCount = new QLabel(tr("A New Version Of Quorvel Is Available"), this);
    labelFileCount->setObjectName("labelFileCount");
    QFont bold = labelFileCount->font();
    bold.setBold(true);
    labelFileCount->setFont(bold);
    htmlmessage = PlainLabel(this, "htmlmessage");
    htmlmessage->setWordWrap(true);
    layout->addWidget(labelFileCount);
    layout->addWidget(htmlmessage, 1);
    auto* buttons = new QDialogButtonBox(this);
    btnUpdate = buttons->addButton(tr("Update"), QDialogButtonBox::AcceptRole);
    btnUpdate->setObjectName("bsSkinButton2");
    btnLater = buttons->addButton(tr("Later"), QDialogButtonBox::RejectRole);
    btnLater->setObjectName("bsSkinButton1");
    connect(btnUpdate, &QPushButton::clicked, this, [this] { Answer(0); });
    connect(btnLater, &QPushButton::clicked, this, [this] { Answer(1); });
    layout->addWidget(buttons);
    setMinimumWidth(fontMetrics().horizontalAdvance(QString(36, 'M')));
}

void TUpgradeFrm::SetUpdate(bool critical, const QString& html) {
    FCritical = critical;
    htmlmessage->setText(PopupHtmlToText(html));
    if (critical) {
        labelFileCount->setText(tr("A Critical Update Of Quorvel Is Available"));
        btnLater->setText(tr("Close"));
        btnLater->setEnabled(false);
    }
}

QString TUpgradeFrm::Text() const {
    return htmlmessage->text();
}

void TUpgradeFrm::Answer(int answer) {
    if (FAnswered)
        return;
    FAnswered = true;
    if (OnAnswer)
        OnAnswer(answer);
    QDialog::done(answer == 0 ? Accepted : Rejected);
}

// Closing by any other way (the title bar, Escape) is the answer "later", given once.
void TUpgradeFrm::done(int result) {
    if (!FAnswered) {
        Answer(1);
        return;
    }
    QDialog::done(result);
}
