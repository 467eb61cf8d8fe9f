#include "desktop/dialogs/qvbsmessageform.h"

#include "desktop/controls/themeicon.h"
#include "desktop/dialogs/skindata.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace {

QFrame* Band(QWidget* parent, const char* name, const QString& skin, int top, int width, int height) {
    auto* band = new QFrame(parent);
    band->setObjectName(QString::fromLatin1(name));
    SetSkinElement(band, skin);
    band->setGeometry(0, top, width, height);
    return band;
}

QFont ArialPixels(int pixels) {
    QFont font("Arial");
    font.setPixelSize(pixels);
    return font;
}

} // namespace

// The texts of the system break lines with a bare CR as well as LF and CR LF.
namespace {

QDialogButtonBox::ButtonRole ButtonRole(TMsgDlgBtn kind) {
    switch (kind) {
    case TMsgDlgBtn::mbYes:
    case TMsgDlgBtn::mbAll:
    case TMsgDlgBtn::mbYesToAll:
        return QDialogButtonBox::YesRole;
    case TMsgDlgBtn::mbNo:
    case TMsgDlgBtn::mbNoToAll:
        return QDialogButtonBox::NoRole;
    case TMsgDlgBtn::mbOK:
    case TMsgDlgBtn::mbRetry:
    case TMsgDlgBtn::mbIgnore:
        return QDialogButtonBox::AcceptRole;
    case TMsgDlgBtn::mbCancel:
    case TMsgDlgBtn::mbAbort:
        return QDialogButtonBox::RejectRole;
    case TMsgDlgBtn::mbHelp:
        return QDialogButtonBox::HelpRole;
    }
    return QDialogButtonBox::ActionRole;
}

} // namespace

QString NormaliseLineBreaks(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

int TQVbsMessageForm::MaxTextWidth() {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return std::max(200, screen->availableGeometry().width() / 2);
    return 400;
}

int TQVbsMessageForm::MaxMessageBandHeight() {
    // The whole form stays within two thirds of the screen; the text band takes what the other
    // bands leave.
    const int fixedPart = TMessageLayout::kClientHeight - TMessageLayout::kMessageBandHeight;
    int screenHeight = 768;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        screenHeight = screen->availableGeometry().height();
    return std::max(TMessageLayout::kMessageBandHeight, screenHeight * 2 / 3 - fixedPart);
}

TQVbsMessageForm::TQVbsMessageForm(const TQVbsSkinMessage& owner, const QString& rawText, TMsgDlgType type,
                                   const std::optional<QString>& caption, TMsgDlgButtons buttons,
                                   int helpContext)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FHelpContext(helpContext) {
    setObjectName("QVbsMessageForm");
    const QString text = NormaliseLineBreaks(rawText);
    setModal(true);
    if (owner.AlphaBlend)
        setWindowOpacity(owner.AlphaBlendValue / 255.0);

    // The message text decides the width of the form, so it is measured first.
    auto* message = new QLabel(this);
    message->setObjectName("Message");
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setFont(ArialPixels(12));
    // The palette's text colour: readable on the band in a light and a dark look alike.
    message->setForegroundRole(QPalette::WindowText);
    message->setAccessibleName(tr("Message"));
    SetSkinElement(message, owner.MessageLabelSkinDataName);
    const QFontMetrics metrics(message->font());
    const QRect natural = metrics.boundingRect(QRect(0, 0, MaxTextWidth(), 100000),
                                               Qt::TextWordWrap | Qt::TextExpandTabs, text);
    const int labelWidth = text.isEmpty() ? 0 : natural.width();
    const int labelHeight = text.isEmpty() ? 0 : natural.height();
    FLayout = LayoutMessage(owner.SkinData, owner.CtrlSkinData, owner.ButtonSkinDataName, type, caption,
                            buttons, TMessageLayout::kMessagePos.x() + labelWidth,
                            QGuiApplication::applicationDisplayName());
    // The buttons in the platform's order (a button box, each with its role), at least the skin's
    // button size, and never wider than the form: the form widens for them when it must.
    auto* buttonBox = new QDialogButtonBox(this);
    buttonBox->setObjectName("ButtonBox");
    buttonBox->setCenterButtons(true);
    for (const TMessageButtonLayout& item : FLayout.Buttons) {
        auto* button = new QPushButton(item.Caption, this);
        button->setObjectName(item.Name);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setAutoDefault(false);
        SetSkinElement(button, owner.ButtonSkinDataName);
        if (!owner.UseSkinFont)
            button->setFont(owner.DefaultButtonFont);
        button->setMinimumSize(item.Bounds.size());
        buttonBox->addButton(button, ButtonRole(item.Kind));
        const int result = item.ModalResult;
        if (item.Kind == TMsgDlgBtn::mbHelp) {
            auto onHelp = owner.OnHelp;
            connect(button, &QPushButton::clicked, this, [onHelp, this] {
                if (onHelp)
                    onHelp(FHelpContext);
            });
        } else {
            connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        }
    }
    auto* captionLabel = new QLabel(FLayout.Caption, this);
    captionLabel->setObjectName("CaptionLabel");
    captionLabel->setTextFormat(Qt::PlainText);
    QFont captionFont = ArialPixels(17);
    captionFont.setBold(true);
    captionLabel->setFont(captionFont);
    captionLabel->setStyleSheet("color: white;"); // on the blue band in every look

    // The skin's measures are the least sizes; the caption, the buttons (whose font follows the
    // desktop's) and the text make the bands larger when they need it, so nothing is cut with
    // large fonts or long captions.
    const QSize boxSize = FLayout.Buttons.empty() ? QSize(0, 0) : buttonBox->sizeHint();
    const QSize captionSize = captionLabel->sizeHint();
    const int width = std::max({FLayout.ClientWidth, boxSize.width() + 20, captionSize.width() + 18});
    const int captionHeight = std::max(TMessageLayout::kCaptionBandHeight, captionSize.height() + 12);
    const int buttonBandHeight = std::max(TMessageLayout::kButtonBandHeight, boxSize.height() + 6);
    // The text band grows with the text, up to its share of the screen (what the other bands
    // leave of two thirds); beyond it the text scrolls.
    const int wantedBand =
        std::max(TMessageLayout::kMessageBandHeight, TMessageLayout::kMessagePos.y() + labelHeight + 10);
    const int largerBands = captionHeight - TMessageLayout::kCaptionBandHeight + buttonBandHeight -
                            TMessageLayout::kButtonBandHeight;
    const int bandHeight = std::min(
        wantedBand, std::max(TMessageLayout::kMessageBandHeight, MaxMessageBandHeight() - largerBands));
    const bool scrolls = wantedBand > bandHeight;
    setWindowTitle(FLayout.Caption);
    const int clientHeight = TMessageLayout::kClientHeight - TMessageLayout::kMessageBandHeight -
                             TMessageLayout::kCaptionBandHeight - TMessageLayout::kButtonBandHeight +
                             captionHeight + bandHeight + buttonBandHeight;
    setFixedSize(width, clientHeight);

    int top = 0;
    QFrame* captionBand = Band(this, "CaptionPanel", "qv_panel_blue", top, width, captionHeight);
    captionLabel->setParent(captionBand);
    captionLabel->show(); // shown with the form (setParent hides a moved widget)
    captionLabel->setGeometry(QRect(QPoint(9, (captionHeight - captionSize.height()) / 2), captionSize));
    top += captionHeight;
    Band(this, "Line1", "qv_line", top, width, 1);
    top += 1;

    QFrame* messageBand = Band(this, "MessagePanel", "qv_panel_olive", top, width, bandHeight);
    auto* image = new QLabel(messageBand);
    image->setObjectName("Image");
    image->setPixmap(ThemeIcon("dialog-warning").pixmap(32, 32));
    image->setGeometry(QRect(TMessageLayout::kImagePos, QSize(32, 32)));
    message->setText(text);
    if (scrolls) {
        auto* scroll = new QScrollArea(messageBand);
        scroll->setObjectName("MessageScroll");
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(false);
        scroll->viewport()->setAutoFillBackground(false);
        message->setFixedSize(labelWidth, labelHeight);
        scroll->setWidget(message);
        const int scrollBar = scroll->verticalScrollBar()->sizeHint().width();
        scroll->setGeometry(TMessageLayout::kMessagePos.x(), TMessageLayout::kMessagePos.y(),
                            std::min(labelWidth + scrollBar, width - TMessageLayout::kMessagePos.x()),
                            bandHeight - TMessageLayout::kMessagePos.y() - 10);
    } else {
        message->setParent(messageBand);
        message->setGeometry(QRect(TMessageLayout::kMessagePos, QSize(labelWidth, labelHeight)));
    }
    top += bandHeight;
    Band(this, "Line2", "qv_line", top, width, 1);
    top += 1;

    QFrame* buttonBand = Band(this, "ButtonPanel", "qv_panel_olive", top, width, buttonBandHeight);
    top += buttonBandHeight;
    Band(this, "Line3", "qv_line", top, width, 1);

    buttonBox->setParent(buttonBand);
    buttonBox->show(); // shown with the form (setParent hides a moved widget)
    buttonBox->setGeometry((width - boxSize.width()) / 2, (buttonBandHeight - boxSize.height()) / 2,
                           boxSize.width(), boxSize.height());
    if (QPushButton* def = DefaultButton()) {
        def->setDefault(true);
        def->setFocus();
    }

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QPushButton* TQVbsMessageForm::Button(TMsgDlgBtn kind) const {
    return findChild<QPushButton*>(MessageButtonName(kind));
}

QPushButton* TQVbsMessageForm::DefaultButton() const {
    return FLayout.DefaultButton ? Button(*FLayout.DefaultButton) : nullptr;
}

QPushButton* TQVbsMessageForm::CancelButton() const {
    return FLayout.CancelButton ? Button(*FLayout.CancelButton) : nullptr;
}

void TQVbsMessageForm::keyPressEvent(QKeyEvent* event) {
    // Escape presses the cancel button; without one it does nothing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (QPushButton* cancel = CancelButton())
            cancel->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TQVbsMessageForm::reject() {
    // Closed from outside (the window manager): the cancel button's answer, else "cancel".
    if (FLayout.CancelButton)
        done(MessageButtonResult(*FLayout.CancelButton));
    else
        done(mrCancel);
}
