/*
 * Fills and places the small window that shows one friend beside the main window. The caller
 * stores a record with SetContact, calls LoadContact to turn it into picture, names, city and
 * actions, and then calls PlaceBesideMainWindow, which uses the size LoadContact has set. Choosing
 * an action stores its number, hides the window and calls OnActionChosen. A hide event also calls
 * OnHidden, so the main window can forget which friend was shown.
 */
#include "desktop/mainwindow/hoverform.h"

#include "common/base/debuglog.h"
#include "desktop/controls/profilepicture.h"
#include "desktop/controls/themeicon.h"
#include "desktop/mainwindow/actionlists.h"
#include "sharing/profiletable.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

THoverFrm::THoverFrm(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("HoverFrm");
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panelHeader = new QWidget(this);
    panelHeader->setObjectName("panelHeader");
    auto* header = new QHBoxLayout(panelHeader);
    imageProfile = new QLabel(panelHeader);
    imageProfile->setObjectName("imageProfile");
    // The picture's side follows the font: a line height of 16 pixels gives a picture of 64 by 64.
    const int pictureSide = fontMetrics().height() * 4;
    imageProfile->setFixedSize(pictureSide, pictureSide);
    imageProfile->setScaledContents(true);
    auto* labels = new QVBoxLayout;
    labelNickName = new QLabel(panelHeader);
    labelNickName->setObjectName("labelNickName");
    QFont bold = labelNickName->font();
    bold.setBold(true);
    labelNickName->setFont(bold);
    labelFullname = new QLabel(panelHeader);
    labelFullname->setObjectName("labelFullname");
    labelLocation = new QLabel(panelHeader);
    labelLocation->setObjectName("labelLocation");
    // The texts come from profile records, so plain text format keeps markup in a name from being
    // rendered.
    for (QLabel* label : {labelNickName, labelFullname, labelLocation}) {
        label->setTextFormat(Qt::PlainText);
        labels->addWidget(label);
    }
    labels->addStretch(1);
    auto* close = new QToolButton(panelHeader);
    close->setObjectName("bsSkinSpeedButton1");
    close->setIcon(ThemeIcon("window-close"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &QWidget::hide);
    header->addWidget(imageProfile);
    header->addLayout(labels, 1);
    header->addWidget(close, 0, Qt::AlignTop);
    qvActions = new TActionListView(this);
    qvActions->setObjectName("qvActions");
    // The number is stored before the hide because OnActionChosen reads it through Action().
    // Hiding first also means OnHidden has already run when the action starts.
    qvActions->OnAction = [this](const TActionNode& node) {
        FAction = node.Action;
        hide();
        if (OnActionChosen)
            OnActionChosen(*this);
    };
    layout->addWidget(panelHeader);
    layout->addWidget(qvActions);
    setFixedWidth(std::max(229, fontMetrics().horizontalAdvance(QString(24, 'M'))));
}

// The labels start as "Unknown" and the display name starts from the contact record; a profile
// record then overrides them. A missing record or an exception in the lookup therefore still
// leaves a window that can be shown.
void THoverFrm::LoadContact() {
    if (FContact.UserName.isEmpty()) {
        hide();
        return;
    }
    const QString unknown = tr("Unknown");
    FDisplayName = FContact.DisplayName.isEmpty() ? FContact.UserName : FContact.DisplayName;
    labelNickName->setText(unknown);
    labelFullname->setText(unknown);
    labelLocation->setText(unknown);
    QImage picture;
    try {
        TProfileTable profiles;
        std::string fullName, city, country, about, nickName, guid;
        const std::string user = FContact.UserName.toStdString();
        if (profiles.GetRecord(user, fullName, city, country, about, nickName, guid)) {
            TBitmap colour;
            if (profiles.GetImages(user, &colour, nullptr, false))
                picture = BitmapToImage(colour);
            // An empty nickname falls back to the user name, not to the contact's display name
            // chosen above.
            FDisplayName = nickName.empty() ? FContact.UserName : QString::fromStdString(nickName);
            labelNickName->setText(FDisplayName);
            labelFullname->setText(QString::fromStdString(fullName));
            labelLocation->setText(QString::fromStdString(city));
        }
    } catch (const std::exception& e) {
        LogException("THoverFrm.LoadContact", e);
    }
    if (picture.isNull()) {
        QIcon fallback = ThemeIcon("avatar-default");
        imageProfile->setPixmap(fallback.pixmap(imageProfile->size(), devicePixelRatioF()));
    } else {
        imageProfile->setPixmap(QPixmap::fromImage(picture));
    }
    setWindowTitle(tr("Quorvel") + " - " + FDisplayName);
    // The actions take the display name, so they are built after the profile lookup has settled
    // it.
    qvActions->SetActions(FriendActions(FContact, FDisplayName));
    adjustSize();
    // The window ends at the work area's bottom at the lowest.
    if (QScreen* s = screen()) {
        // With a work area ending at 1079, a 300-pixel frame that reaches down to 1200 is moved to
        // 779.
        const QRect area = s->availableGeometry();
        if (frameGeometry().bottom() > area.bottom())
            move(x(), std::max(area.top(), area.bottom() - frameGeometry().height()));
    }
}

// The window overlaps the main window by 30 pixels. With a work area 1920 wide, a main window at
// 1000 with width 250 has its centre at 1124, right of 959, so a window 229 wide starts at 801. A
// pointer at 400 and a height of 300 give a top of 220; a negative top becomes 0.
QPoint THoverFrm::PlaceBeside(const QRect& mainFrame, const QRect& workArea, const QSize& size, int mouseY) {
    int top = mouseY - size.height() / 2 - 30;
    int left;
    if (mainFrame.center().x() > workArea.center().x())
        left = mainFrame.left() - size.width() + 30;
    else
        left = mainFrame.left() + mainFrame.width() - 30;
    return {left, std::max(0, top)};
}

void THoverFrm::PlaceBesideMainWindow(const QWidget& mainWindow, int mouseY) {
    QRect area = mainWindow.screen() ? mainWindow.screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    move(PlaceBeside(mainWindow.frameGeometry(), area, frameGeometry().size(), mouseY));
}

// Activation passing to the main window does not hide this one: a click on the same friend there
// must still find the hover target set, or it would open the window again instead of closing it.
void THoverFrm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow() &&
        QApplication::activeWindow() != parentWidget())
        hide();
    QWidget::changeEvent(event);
}

void THoverFrm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (OnHidden)
        OnHidden();
}
