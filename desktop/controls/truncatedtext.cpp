#include "desktop/controls/truncatedtext.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRect>

#include <vector>

namespace {

const QString kEllipsis = QStringLiteral("...");

// The positions at which the text may be cut: every character start (a surrogate pair is one
// character), and its end.
std::vector<qsizetype> CutPoints(const QString& text) {
    std::vector<qsizetype> points;
    points.reserve(static_cast<size_t>(text.size()) + 1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > 0 && text.at(i).isLowSurrogate() && text.at(i - 1).isHighSurrogate())
            continue;
        points.push_back(i);
    }
    points.push_back(text.size());
    return points;
}

} // namespace

void ShortenText(const TTextWidth& width, const QString& text, int maxWidth, QString& result,
                 int ellipsisWidth, bool fromStart) {
    result.clear();
    if (text.isEmpty() || maxWidth <= 0)
        return;
    if (ellipsisWidth == 0)
        ellipsisWidth = width(kEllipsis);
    if (ellipsisWidth >= maxWidth)
        return;

    const std::vector<qsizetype> points = CutPoints(text);
    // Characters are indexed 0..count-1; points[k] is where character k starts.
    const int count = static_cast<int>(points.size()) - 1;
    if (!fromStart) {
        // The longest prefix of n characters (n in 0..count-1) that fits beside the ellipsis.
        int low = 0;
        int high = count - 1;
        while (low < high) {
            const int c = (low + high + 1) / 2;
            if (width(text.left(points[static_cast<size_t>(c)])) + ellipsisWidth > maxWidth)
                high = c - 1;
            else
                low = c;
        }
        result = text.left(points[static_cast<size_t>(low)]) + kEllipsis;
    } else {
        // The earliest start s whose tail fits. s may reach count (an empty tail) so that a text
        // whose last character alone is too wide still ends within maxWidth.
        int low = 0;
        int high = count;
        while (low < high) {
            const int m = (low + high) / 2;
            if (width(text.mid(points[static_cast<size_t>(m)])) + ellipsisWidth > maxWidth)
                low = m + 1;
            else
                high = m;
        }
        result = kEllipsis + text.mid(points[static_cast<size_t>(low)]);
    }
}

void ShortenText(const QFontMetrics& metrics, const QString& text, int maxWidth, QString& result,
                 int ellipsisWidth, bool fromStart) {
    ShortenText([&metrics](const QString& s) { return metrics.horizontalAdvance(s); }, text, maxWidth, result,
                ellipsisWidth, fromStart);
}

QString TruncatedTextFor(const QFontMetrics& metrics, const QString& text, int x, int right) {
    const int room = right - x - 10;
    if (metrics.horizontalAdvance(text) <= room)
        return text;
    QString result;
    ShortenText(metrics, text, room, result, 0, false);
    return result;
}

void DrawTruncatedText(QPainter& canvas, const QString& text, int x, const QRect& rect, int y) {
    // The rectangle's right edge as the platform counts it: one past the last pixel.
    const int right = rect.x() + rect.width();
    const int bottom = rect.y() + rect.height();
    const QRect area(QPoint(x, y), QPoint(right - 1, bottom - 1));
    const QString shown = TruncatedTextFor(canvas.fontMetrics(), text, x, right);
    // No Qt::TextShowMnemonic: an ampersand is drawn, not taken as an accelerator.
    canvas.drawText(area, Qt::AlignLeft | Qt::AlignTop, shown);
}
