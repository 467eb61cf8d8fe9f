/*
 * Shows a tool button's hint itself instead of leaving it to Qt: event catches the tool tip
 * request, HintInfo supplies text and limits, and WrapHint breaks the text before it is shown.
 * Other events go to QToolButton.
 */
#include "desktop/controls/qvbsskinbutton.h"

#include <QEvent>
#include <QHelpEvent>
#include <QTextLayout>
#include <QToolTip>

TQVbsSkinButton::TQVbsSkinButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

TQVbsSkinButton::THintInfo TQVbsSkinButton::HintInfo() const {
    THintInfo info;
    if (toolTip().isEmpty())
        return info;
    info.MaxWidth = kHintMaxWidth;
    info.Text = toolTip();
    info.CursorRect = QRect(mapToGlobal(QPoint(0, 0)), QSize(0, 0));
    return info;
}

QString TQVbsSkinButton::WrapHint(const QString& text, const QFont& font, int maxWidth) {
    QStringList lines;
    // Line breaks already in the text are kept, since each paragraph is laid out by itself.
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width decides where the line ends, so it must be set before the start and length
            // are read.
            line.setLineWidth(maxWidth);
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            lines << QString();
    }
    return lines.join(QLatin1Char('\n'));
}

bool TQVbsSkinButton::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QToolButton::event(event);
    const THintInfo info = HintInfo();
    if (info.Text.isEmpty()) {
        // Takes down a hint that may still be on screen.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    const auto* help = static_cast<QHelpEvent*>(event);
    // An empty cursor rectangle: the first move of the mouse takes the hint away.
    QToolTip::showText(help->globalPos(), WrapHint(info.Text, QToolTip::font(), info.MaxWidth), this,
                       info.CursorRect);
    return true;
}
