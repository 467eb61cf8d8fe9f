#include "desktop/controls/themeicon.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>
#include <functional>

namespace {

using TPainter = std::function<void(QPainter&, const QPalette&)>;

// Every picture is drawn on a 32 x 32 canvas and scaled by the painter to the size asked for.
void Arrow(QPainter& p, const QColor& colour, qreal angle) {
    p.translate(16, 16);
    p.rotate(angle);
    QPainterPath path;
    path.moveTo(-11, 0);
    path.lineTo(0, -10);
    path.lineTo(0, -4);
    path.lineTo(11, -4);
    path.lineTo(11, 4);
    path.lineTo(0, 4);
    path.lineTo(0, 10);
    path.closeSubpath();
    p.setPen(QPen(colour.darker(150), 1.2));
    p.setBrush(colour);
    p.drawPath(path);
}

void Badge(QPainter& p, const QColor& fill, const QString& glyph) {
    p.setPen(QPen(fill.darker(140), 1.2));
    p.setBrush(fill);
    p.drawEllipse(QRectF(2.5, 2.5, 27, 27));
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(20);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(2.5, 2.5, 27, 27), Qt::AlignCenter, glyph);
}

void Warning(QPainter& p) {
    QPainterPath triangle;
    triangle.moveTo(16, 2);
    triangle.lineTo(30, 29);
    triangle.lineTo(2, 29);
    triangle.closeSubpath();
    p.setPen(QPen(QColor(120, 90, 0), 1.5));
    p.setBrush(QColor(250, 200, 40));
    p.drawPath(triangle);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 30));
    p.drawRoundedRect(QRectF(14.5, 10, 3, 11), 1.2, 1.2);
    p.drawEllipse(QRectF(14.3, 23, 3.4, 3.4));
}

const QHash<QString, TPainter>& Painters() {
    static const QHash<QString, TPainter> painters = {
        {"go-previous", [](QPainter& p, const QPalette&) { Arrow(p, QColor(60, 130, 200), 0); }},
        {"go-up", [](QPainter& p, const QPalette&) { Arrow(p, QColor(60, 130, 200), 90); }},
        {"view-list-icons",
         [](QPainter& p, const QPalette& palette) {
             p.setPen(Qt::NoPen);
             p.setBrush(palette.color(QPalette::Active, QPalette::Highlight));
             for (int row = 0; row < 2; ++row)
                 for (int col = 0; col < 2; ++col)
                     p.drawRoundedRect(QRectF(4 + col * 13, 4 + row * 13, 11, 11), 2, 2);
         }},
        {"help-contextual", [](QPainter& p, const QPalette&) { Badge(p, QColor(50, 110, 190), "?"); }},
        {"dialog-question", [](QPainter& p, const QPalette&) { Badge(p, QColor(50, 110, 190), "?"); }},
        {"dialog-information", [](QPainter& p, const QPalette&) { Badge(p, QColor(50, 110, 190), "i"); }},
        {"dialog-error", [](QPainter& p, const QPalette&) { Badge(p, QColor(200, 40, 40), "!"); }},
        {"dialog-warning", [](QPainter& p, const QPalette&) { Warning(p); }},
        {"user-identity",
         [](QPainter& p, const QPalette&) {
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(70, 120, 170));
             p.drawEllipse(QRectF(10, 3, 12, 12));
             p.drawRoundedRect(QRectF(4, 17, 24, 13), 6, 6);
         }},
        {"preferences-system",
         [](QPainter& p, const QPalette&) {
             p.translate(16, 16);
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(110, 110, 120));
             for (int i = 0; i < 8; ++i) {
                 p.drawRect(QRectF(-2.5, -14, 5, 6));
                 p.rotate(45);
             }
             p.drawEllipse(QRectF(-10, -10, 20, 20));
             p.setBrush(QColor(235, 235, 235));
             p.drawEllipse(QRectF(-4, -4, 8, 8));
         }},
        {"network-wired",
         [](QPainter& p, const QPalette&) {
             p.setPen(QPen(QColor(60, 120, 60), 2.5));
             p.drawLine(QPointF(16, 9), QPointF(16, 17));
             p.drawLine(QPointF(7, 17), QPointF(25, 17));
             p.drawLine(QPointF(7, 17), QPointF(7, 22));
             p.drawLine(QPointF(25, 17), QPointF(25, 22));
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(80, 160, 80));
             p.drawRoundedRect(QRectF(10, 2, 12, 8), 2, 2);
             p.drawRoundedRect(QRectF(2, 22, 10, 8), 2, 2);
             p.drawRoundedRect(QRectF(20, 22, 10, 8), 2, 2);
         }},
        {"security-high",
         [](QPainter& p, const QPalette&) {
             QPainterPath shield;
             shield.moveTo(16, 2);
             shield.lineTo(28, 7);
             shield.cubicTo(28, 19, 22, 26, 16, 30);
             shield.cubicTo(10, 26, 4, 19, 4, 7);
             shield.closeSubpath();
             p.setPen(QPen(QColor(40, 110, 50), 1.5));
             p.setBrush(QColor(90, 170, 90));
             p.drawPath(shield);
         }},
        {"quorvel",
         [](QPainter& p, const QPalette&) {
             // Two friends' circles joined: the program's mark.
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(45, 91, 140));
             p.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
             p.setBrush(QColor(203, 212, 65));
             p.drawEllipse(QRectF(6, 9, 12, 12));
             p.setBrush(QColor(255, 255, 255));
             p.drawEllipse(QRectF(14, 11, 12, 12));
         }},
    };
    return painters;
}

QPixmap Draw(const TPainter& paint, int size, qreal ratio, const QPalette& palette) {
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(size / 32.0, size / 32.0);
    paint(painter, palette);
    return pixmap;
}

} // namespace

QIcon FallbackIcon(const QString& name) {
    const auto found = Painters().constFind(name);
    if (found == Painters().constEnd())
        return {};
    const qreal ratio = qGuiApp != nullptr ? std::max<qreal>(1.0, qGuiApp->devicePixelRatio()) : 1.0;
    const QPalette palette = qGuiApp != nullptr ? QGuiApplication::palette() : QPalette();
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(Draw(*found, size, ratio, palette));
    return icon;
}

QIcon ThemeIcon(const QString& name) {
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return FallbackIcon(name);
}

QIcon ProgramIcon() {
    return ThemeIcon(QStringLiteral("quorvel"));
}
