#pragma once

#include <QString>

#include <functional>

class QFontMetrics;
class QPainter;
class QRect;

// Width in pixels of a text as drawn.
using TTextWidth = std::function<int(const QString&)>;

// The text shortened with "..." to fit maxWidth pixels: keeping its start (the longest prefix that
// fits, then "..."), or with fromStart its end ("..." then the longest tail that fits). The
// ellipsis is measured when ellipsisWidth is 0. Empty when the text is empty, maxWidth is not
// positive, or the ellipsis alone does not fit. Texts are cut between characters, never inside one.
void ShortenText(const TTextWidth& width, const QString& text, int maxWidth, QString& result,
                 int ellipsisWidth, bool fromStart);
void ShortenText(const QFontMetrics& metrics, const QString& text, int maxWidth, QString& result,
                 int ellipsisWidth, bool fromStart);

// What DrawTruncatedText draws for a text starting at x in a rectangle ending at right (exclusive):
// the text itself when it is at most right - x - 10 pixels wide, else the text shortened to that.
QString TruncatedTextFor(const QFontMetrics& metrics, const QString& text, int x, int right);

// Draws text from (x, y) within rect (its left and top replaced by x and y) in the painter's font,
// shortened with "..." when wider than rect's right - x - 10. Ampersands are drawn as they are.
void DrawTruncatedText(QPainter& canvas, const QString& text, int x, const QRect& rect, int y);
