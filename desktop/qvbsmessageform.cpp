/*
 * Builds a modal, skinned message box whose width follows its text. The constructor measures the
 * text, gives the measured right edge to LayoutMessage and then stacks fixed-height bands by
 * advancing a running top. FLayout is kept afterwards, because the button lookups, the Escape key
 * and reject() read the default and cancel buttons from it. A pressed button ends the dialog
 * through done() with its own modal result, except the help button, which leaves the form open.
 */
#include "desktop/qvbsmessageform.h"

#include "desktop/skindata.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>

namespace {

// The message picture, drawn here rather than taken from any file: a 32 x 32 warning sign.
QPixmap ExclamationPicture() {
    QPixmap pixmap(32, 32);
    // A new pixmap has undefined contents, so it has to be cleared before the sign is drawn over
    // it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(16, 2);
    triangle.lineTo(30, 29);
    triangle.lineTo(2, 29);
    triangle.closeSubpath();
    painter.setPen(QPen(QColor(120, 90, 0), 1.5));
    painter.setBrush(QColor(250, 200, 40));
    painter.drawPath(triangle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // The bar and the dot are both centred on the triangle's apex at x = 16: 14.5 + 3 / 2 and 14.3
    // + 3.4 / 2.
    painter.drawRoundedRect(QRectF(14.5, 10, 3, 11), 1.2, 1.2);
    painter.drawEllipse(QRectF(14.3, 23, 3.4, 3.4));
    return pixmap;
}

// The strip starts at the parent's left edge and is owned by the parent, so callers never delete
// it.
QFrame* Band(QWidget* parent, const char* name, const QString& skin, int top, int width, int height) {
    auto* band = new QFrame(parent);
    band->setObjectName(QString::fromLatin1(name));
    SetSkinElement(band, skin);
    band->setGeometry(0, top, width, height);
    return band;
}

// Sized in pixels, not points, so the text keeps its proportion to the fixed pixel heights of the
// bands.
QFont ArialPixels(int pixels) {
    QFont font("Arial");
    font.setPixelSize(pixels);
    return font;
}

} // namespace

// Half the usable width of the primary screen but at least 200: a width of 1920 gives 960, and 300
// gives 200 instead of 150. Without a screen the limit is 400.
int TQVbsMessageForm::MaxTextWidth() {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return std::max(200, screen->availableGeometry().width() / 2);
    return 400;
}

TQVbsMessageForm::TQVbsMessageForm(const TQVbsSkinMessage& owner, const QString& text, TMsgDlgType type,
                                   const std::optional<QString>& caption, TMsgDlgButtons buttons,
                                   int helpContext)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FHelpContext(helpContext) {
    setObjectName("QVbsMessageForm");
    setModal(true);
    if (owner.AlphaBlend)
        setWindowOpacity(owner.AlphaBlendValue / 255.0);

    // The message text decides the width of the form, so it is measured first.
    auto* message = new QLabel(this);
    message->setObjectName("Message");
    // Plain text keeps any markup in the message visible as typed instead of having it
    // interpreted.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setFont(ArialPixels(12));
    message->setStyleSheet("color: black;");
    SetSkinElement(message, owner.MessageLabelSkinDataName);
    // The metrics must come from the label's own font, or the lines would break elsewhere than
    // they were measured.
    const QFontMetrics metrics(message->font());
    // The height is only generous room for wrapping. The result is the space the text really
    // takes, so a short message gives a label narrower than MaxTextWidth().
    const QRect natural = metrics.boundingRect(QRect(0, 0, MaxTextWidth(), 100000),
                                               Qt::TextWordWrap | Qt::TextExpandTabs, text);
    const int labelWidth = text.isEmpty() ? 0 : natural.width();
    const int labelHeight = text.isEmpty() ? 0 : natural.height();

    FLayout = LayoutMessage(owner.SkinData, owner.CtrlSkinData, owner.ButtonSkinDataName, type, caption,
                            buttons, TMessageLayout::kMessagePos.x() + labelWidth,
                            QGuiApplication::applicationDisplayName());
    const int width = FLayout.ClientWidth;
    setWindowTitle(FLayout.Caption);
    setFixedSize(width, TMessageLayout::kClientHeight);

    int top = 0;
    QFrame* captionBand =
        Band(this, "CaptionPanel", "qv_panel_blue", top, width, TMessageLayout::kCaptionBandHeight);
    auto* captionLabel = new QLabel(FLayout.Caption, captionBand);
    captionLabel->setObjectName("CaptionLabel");
    captionLabel->setTextFormat(Qt::PlainText);
    QFont captionFont = ArialPixels(17);
    captionFont.setBold(true);
    captionLabel->setFont(captionFont);
    captionLabel->setStyleSheet("color: white;");
    captionLabel->move(9, 8);
    captionLabel->adjustSize();
    top += TMessageLayout::kCaptionBandHeight;
    Band(this, "Line1", "qv_line", top, width, 1);
    top += 1;

    QFrame* messageBand =
        Band(this, "MessagePanel", "qv_panel_olive", top, width, TMessageLayout::kMessageBandHeight);
    auto* image = new QLabel(messageBand);
    image->setObjectName("Image");
    image->setPixmap(ExclamationPicture());
    image->setGeometry(QRect(TMessageLayout::kImagePos, QSize(32, 32)));
    // The label was made on the form to be measured; once it belongs to the band, its position
    // counts from the band's corner.
    message->setParent(messageBand);
    message->setText(text);
    message->setGeometry(QRect(TMessageLayout::kMessagePos, QSize(labelWidth, labelHeight)));
    top += TMessageLayout::kMessageBandHeight;
    Band(this, "Line2", "qv_line", top, width, 1);
    top += 1;

    QFrame* buttonBand =
        Band(this, "ButtonPanel", "qv_panel_olive", top, width, TMessageLayout::kButtonBandHeight);
    top += TMessageLayout::kButtonBandHeight;
    Band(this, "Line3", "qv_line", top, width, 1);

    for (const TMessageButtonLayout& item : FLayout.Buttons) {
        auto* button = new QPushButton(item.Caption, buttonBand);
        button->setObjectName(item.Name);
        button->setFocusPolicy(Qt::StrongFocus);
        // Dialog buttons are auto-default unless told otherwise, and a focused one would then take
        // over the Return key from the default button chosen below.
        button->setAutoDefault(false);
        SetSkinElement(button, owner.ButtonSkinDataName);
        if (!owner.UseSkinFont)
            button->setFont(owner.DefaultButtonFont);
        button->setGeometry(item.Bounds);
        // Copied out of the loop's item so the handler holds its own value.
        const int result = item.ModalResult;
        if (item.Kind == TMsgDlgBtn::mbHelp) {
            // The handler is copied, so a later press of the button does not go back to owner.
            auto onHelp = owner.OnHelp;
            connect(button, &QPushButton::clicked, this, [onHelp, this] {
                if (onHelp)
                    onHelp(FHelpContext);
            });
        } else {
            connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        }
    }
    // Runs after the loop because the lookup searches the buttons that exist by then.
    if (QPushButton* def = DefaultButton()) {
        def->setDefault(true);
        def->setFocus();
    }

    // move() sets the top left corner, so half the form's size is taken off the screen's centre.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Finds the button by object name, so the names in the layout must agree with MessageButtonName.
// Returns null when the form has no such button.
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
        // Accepted here and not passed on, since QDialog's own handling of Escape would call
        // reject() and close the form even without a cancel button.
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
