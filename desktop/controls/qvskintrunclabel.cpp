/*
 * Fits a caption to the label's width when it is painted; text() keeps the full caption. ShownText
 * and paintEvent both start from that text and the current width, so a resize needs no stored
 * state to be renewed. With truncation off, QLabel does the drawing.
 */
#include "desktop/controls/qvskintrunclabel.h"

#include "desktop/controls/truncatedtext.h"

#include <QPainter>

TQVSkinTruncLabel::TQVSkinTruncLabel(QWidget* parent) : QLabel(parent) {
    // Never sized to its caption: the caption is fitted to the label.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void TQVSkinTruncLabel::SetAutoTruncate(bool value) {
    if (FAutoTruncate == value)
        return;
    FAutoTruncate = value;
    // The flag takes effect only in painting, so the label must be repainted.
    update();
}

QString TQVSkinTruncLabel::ShownText() const {
    if (!FAutoTruncate)
        return text();
    return TruncatedTextFor(fontMetrics(), text(), 0, rect().x() + rect().width());
}

void TQVSkinTruncLabel::paintEvent(QPaintEvent* event) {
    if (!FAutoTruncate) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    const QRect client = rect();
    if (isEnabled()) {
        painter.setPen(palette().color(QPalette::WindowText));
        DrawTruncatedText(painter, text(), 0, client, 0);
    } else {
        // Disabled: an embossed caption, highlight offset by one pixel under the shadow.
        painter.setPen(palette().color(QPalette::Light));
        DrawTruncatedText(painter, text(), 1, client.translated(1, 1), 1);
        // Drawn second, so that the shadow covers the highlight where they overlap.
        painter.setPen(palette().color(QPalette::Dark));
        DrawTruncatedText(painter, text(), 0, client, 0);
    }
}
