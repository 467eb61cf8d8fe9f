#include "desktop/dialogs/qvbsskinexpanel.h"

#include "desktop/dialogs/skindata.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace {

// The program's string resource for the small caption's font.
const char kSmallCaptionFont[] = "Arial";

} // namespace

void TQVSmallCaptionLayout::SetLeft(int value) {
    FLeft = value;
    Changed();
}

void TQVSmallCaptionLayout::SetTop(int value) {
    FTop = value;
    Changed();
}

void TQVSmallCaptionLayout::SetFontHeight(int value) {
    FFontHeight = value;
    Changed();
}

void TQVSmallCaptionLayout::SetFontColor(const QColor& value) {
    FFontColor = value;
    Changed();
}

void TQVSmallCaptionLayout::SetFontBold(bool value) {
    FFontBold = value;
    Changed();
}

void TQVSmallCaptionLayout::Changed() {
    if (FPanel != nullptr)
        FPanel->update();
}

TQVbsSkinExPanel::TQVbsSkinExPanel(QWidget* parent) : QWidget(parent), FSmallCaptionLayout(this) {
    SetSkinElement(this, "qv_expanel");
    setAttribute(Qt::WA_StyledBackground, true);
    // Children are laid out below the caption band.
    setContentsMargins(0, kCaptionHeight, 0, 0);
}

void TQVbsSkinExPanel::SetCaption(const QString& caption) {
    FCaption = caption;
    update();
}

void TQVbsSkinExPanel::SetSmallCaptionText(const QString& text) {
    FSmallCaptionText = text;
    update();
}

void TQVbsSkinExPanel::SetSmallCaptionLayout(const TQVSmallCaptionLayout& layout) {
    FSmallCaptionLayout.SetLeft(layout.Left());
    FSmallCaptionLayout.SetTop(layout.Top());
    FSmallCaptionLayout.SetFontHeight(layout.FontHeight());
    FSmallCaptionLayout.SetFontColor(layout.FontColor());
    FSmallCaptionLayout.SetFontBold(layout.FontBold());
    update();
}

QRect TQVbsSkinExPanel::RollButtonRect() const {
    return QRect(width() - 20, 3, 16, 16);
}

void TQVbsSkinExPanel::SetRollState(bool rolledUp) {
    if (FRolledUp == rolledUp)
        return;
    FRolledUp = rolledUp;
    if (rolledUp) {
        FUnrolledHeight = height();
        setFixedHeight(kCaptionHeight);
    } else {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        if (FUnrolledHeight > 0)
            resize(width(), FUnrolledHeight);
    }
    update();
}

void TQVbsSkinExPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);

    const QRect band(0, 0, width(), kCaptionHeight);
    painter.fillRect(band, palette().color(QPalette::Highlight));
    painter.setPen(palette().color(QPalette::HighlightedText));
    painter.drawText(band.adjusted(6, 0, -24, 0), Qt::AlignLeft | Qt::AlignVCenter, FCaption);
    QStyleOption arrow = option;
    arrow.rect = RollButtonRect();
    style()->drawPrimitive(FRolledUp ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowUp, &arrow,
                           &painter, this);

    // The small caption goes over what the panel painted, with no background of its own.
    if (!FSmallCaptionText.isEmpty()) {
        QFont font(QString::fromLatin1(kSmallCaptionFont));
        if (FSmallCaptionLayout.FontHeight() != 0)
            font.setPixelSize(std::abs(FSmallCaptionLayout.FontHeight()));
        font.setBold(FSmallCaptionLayout.FontBold());
        painter.setFont(font);
        painter.setPen(FSmallCaptionLayout.FontColor());
        painter.setBrush(Qt::NoBrush);
        painter.drawText(QRect(FSmallCaptionLayout.Left(), FSmallCaptionLayout.Top(), width(), height()),
                         Qt::AlignLeft | Qt::AlignTop, FSmallCaptionText);
    }
}

void TQVbsSkinExPanel::UserRoll() {
    SetRollState(!FRolledUp);
    if (OnRoll)
        OnRoll(this);
}

void TQVbsSkinExPanel::mousePressEvent(QMouseEvent* event) {
    // The press that comes with a double click the panel just handled does not roll it again.
    const bool seen = FDblClickSeen;
    FDblClickSeen = false;
    // A click on the caption band, its title as much as its button, rolls the panel.
    const QPoint at = event->position().toPoint();
    const bool onBand = at.y() >= 0 && at.y() < kCaptionHeight;
    if (event->button() == Qt::LeftButton && (onBand || RollButtonRect().contains(at)) && !seen) {
        UserRoll();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TQVbsSkinExPanel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // On the band the double click's first press rolled it already; below it (where no child
        // takes the clicks) the double click rolls.
        const QPoint at = event->position().toPoint();
        const bool onBand = (at.y() >= 0 && at.y() < kCaptionHeight) || RollButtonRect().contains(at);
        if (!onBand && !FDblClickSeen)
            UserRoll();
        FDblClickSeen = true;
        if (OnDblClick)
            OnDblClick(this);
    }
    // The double click's own press follows, as the platform delivers it.
    mousePressEvent(event);
}
