/*
 * Finds an icon by name in the desktop's theme, and paints one with QPainter when the theme has
 * none that renders. ThemeIcon tries each candidate name through DrawnThemeIcon and ends at
 * FallbackIcon, which looks up a paint function in one shared table and has Draw run it once per
 * size. UseDesktopIconTheme changes the search paths and theme name that QIcon keeps for the whole
 * process, so it must run before icons are looked up: an icon fetched earlier may already have
 * settled for the painted picture.
 */
#include "desktop/controls/themeicon.h"

#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStandardPaths>

#include <algorithm>
#include <functional>

namespace {

using TPainter = std::function<void(QPainter&, const QPalette&)>;

// Every picture is drawn on a 32 x 32 canvas and scaled by the painter to the size asked for.
void Arrow(QPainter& p, const QColor& colour, qreal angle) {
    // The origin moves to the canvas centre so that the rotation turns the arrow about its middle.
    // The path points left at angle 0; with y growing downwards, positive angles turn clockwise,
    // so 90 takes the tip from (-11, 0) to (0, -11), pointing up, and 180 makes it point right.
    // The transform is not restored, which works because Draw makes a new painter for each
    // picture.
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

// The glyph is centred in the same rectangle as the disc. Its font size is set in pixels, which
// here means canvas units, so it shrinks and grows with the picture instead of following the
// desktop's font size.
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
    // The exclamation mark is built from shapes, not text, so it does not depend on a font. Bar
    // and dot share the centre line x = 16 (14.5 + 3 / 2 and 14.3 + 3.4 / 2).
    p.drawRoundedRect(QRectF(14.5, 10, 3, 11), 1.2, 1.2);
    p.drawEllipse(QRectF(14.3, 23, 3.4, 3.4));
}

void Person(QPainter& p, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(10, 3, 12, 12));
    p.drawRoundedRect(QRectF(4, 17, 24, 13), 6, 6);
}

void Page(QPainter& p) {
    QPainterPath page;
    page.moveTo(6, 2);
    page.lineTo(20, 2);
    page.lineTo(27, 9);
    page.lineTo(27, 30);
    page.lineTo(6, 30);
    page.closeSubpath();
    p.setPen(QPen(QColor(120, 120, 120), 1.2));
    p.setBrush(QColor(250, 250, 250));
    p.drawPath(page);
    p.setPen(QPen(QColor(150, 150, 150), 1.5));
    // Gives four text lines, at y = 13, 17, 21 and 25, all below the cut corner, which ends at y =
    // 9.
    for (int y = 13; y <= 25; y += 4)
        p.drawLine(QPointF(10, y), QPointF(23, y));
}

void Envelope(QPainter& p, bool unread) {
    p.setPen(QPen(QColor(90, 90, 100), 1.2));
    p.setBrush(unread ? QColor(250, 236, 160) : QColor(240, 240, 240));
    p.drawRect(QRectF(3, 8, 26, 18));
    p.drawLine(QPointF(3, 8), QPointF(16, 18));
    p.drawLine(QPointF(29, 8), QPointF(16, 18));
}

void Dot(QPainter& p, const QColor& colour) {
    p.setPen(QPen(colour.darker(140), 1.2));
    p.setBrush(colour);
    p.drawEllipse(QRectF(6, 6, 20, 20));
}

// The table is built on the first call and then shared. It is returned by reference, so iterators
// from separate calls belong to the same hash and can be compared, as FallbackIcon does.
const QHash<QString, TPainter>& Painters() {
    static const QHash<QString, TPainter> painters = {
        {"go-previous", [](QPainter& p, const QPalette&) { Arrow(p, QColor(60, 130, 200), 0); }},
        {"go-next", [](QPainter& p, const QPalette&) { Arrow(p, QColor(60, 130, 200), 180); }},
        {"window-close",
         [](QPainter& p, const QPalette& palette) {
             // The cross takes the palette's button text colour to stay readable in light and dark
             // looks. The colour is fixed when the picture is painted; an icon already made does
             // not follow a later palette change.
             p.setPen(QPen(palette.color(QPalette::Active, QPalette::ButtonText), 3.5, Qt::SolidLine,
                           Qt::RoundCap));
             p.drawLine(QPointF(9, 9), QPointF(23, 23));
             p.drawLine(QPointF(23, 9), QPointF(9, 23));
         }},
        {"avatar-default", [](QPainter& p, const QPalette&) { Person(p, QColor(120, 130, 145)); }},
        {"folder",
         [](QPainter& p, const QPalette&) {
             p.setPen(QPen(QColor(150, 110, 30), 1.2));
             p.setBrush(QColor(235, 185, 70));
             // The tab goes first: the body starts at y = 8 and covers its lower part, which
             // reaches to y = 11.
             p.drawRoundedRect(QRectF(2, 5, 12, 6), 1.5, 1.5);
             p.drawRoundedRect(QRectF(2, 8, 28, 20), 2, 2);
         }},
        {"text-x-generic", [](QPainter& p, const QPalette&) { Page(p); }},
        {"mail-unread", [](QPainter& p, const QPalette&) { Envelope(p, true); }},
        {"mail-read", [](QPainter& p, const QPalette&) { Envelope(p, false); }},
        {"user-available", [](QPainter& p, const QPalette&) { Dot(p, QColor(80, 180, 80)); }},
        {"user-offline", [](QPainter& p, const QPalette&) { Dot(p, QColor(160, 160, 160)); }},
        {"document-edit",
         [](QPainter& p, const QPalette&) {
             // The pencil is described upright around the origin, with its tip at (0, 13). The 45
             // degree turn brings the tip to the lower left, near (7, 25) on the canvas.
             p.translate(16, 16);
             p.rotate(45);
             p.setPen(QPen(QColor(120, 90, 40), 1.2));
             p.setBrush(QColor(240, 200, 90));
             p.drawRect(QRectF(-3.5, -13, 7, 20));
             QPainterPath tip;
             tip.moveTo(-3.5, 7);
             tip.lineTo(3.5, 7);
             tip.lineTo(0, 13);
             tip.closeSubpath();
             p.setBrush(QColor(60, 60, 60));
             p.drawPath(tip);
         }},
        {"go-up", [](QPainter& p, const QPalette&) { Arrow(p, QColor(60, 130, 200), 90); }},
        {"view-list-icons",
         [](QPainter& p, const QPalette& palette) {
             p.setPen(Qt::NoPen);
             p.setBrush(palette.color(QPalette::Active, QPalette::Highlight));
             // Squares of 11 at a step of 13 leave gaps of 2 and end at 4 + 13 + 11 = 28, so the
             // margin is 4 on every side.
             for (int row = 0; row < 2; ++row)
                 for (int col = 0; col < 2; ++col)
                     p.drawRoundedRect(QRectF(4 + col * 13, 4 + row * 13, 11, 11), 2, 2);
         }},
        {"help-contextual", [](QPainter& p, const QPalette&) { Badge(p, QColor(50, 110, 190), "?"); }},
        {"dialog-question", [](QPainter& p, const QPalette&) { Badge(p, QColor(50, 110, 190), "?"); }},
        {"dialog-information", [](QPainter& p, const QPalette&) { Badge(p, QColor(50, 110, 190), "i"); }},
        {"dialog-error", [](QPainter& p, const QPalette&) { Badge(p, QColor(200, 40, 40), "!"); }},
        {"dialog-warning", [](QPainter& p, const QPalette&) { Warning(p); }},
        {"user-identity", [](QPainter& p, const QPalette&) { Person(p, QColor(70, 120, 170)); }},
        {"preferences-system",
         [](QPainter& p, const QPalette&) {
             p.translate(16, 16);
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(110, 110, 120));
             // Eight teeth at 45 degrees each make a full turn. They span radius 8 to 14, and the
             // disc of radius 10 drawn afterwards hides their inner ends.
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
             // The connecting lines come before the boxes so that the boxes cover the line ends.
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
             // The two curves mirror each other about x = 16: 28 pairs with 4, and 22 with 10.
             // Change them together or the shield becomes lopsided.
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

// Size is in logical pixels. The ratio is set before the painter is opened, so the painter works
// in logical units and only the 32-unit canvas has to be scaled. For size 22 at ratio 1.5 the
// pixmap has 33 pixels a side, and 32 units x 22/32 x 1.5 fill exactly those 33. The fill is
// needed because a new pixmap's contents are undefined.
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
    // The application's ratio is the highest among its screens, so the pictures stay sharp on the
    // densest one.
    const qreal ratio = qGuiApp != nullptr ? std::max<qreal>(1.0, qGuiApp->devicePixelRatio()) : 1.0;
    const QPalette palette = qGuiApp != nullptr ? QGuiApplication::palette() : QPalette();
    QIcon icon;
    // A QIcon made of pixmaps does not enlarge them, so a request above 64 still gets the 64
    // picture.
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(Draw(*found, size, ratio, palette));
    return icon;
}

namespace {

// A theme icon that draws: themes may list a name whose only picture is one this program cannot
// read (an SVG without Qt's SVG plug-in).
QIcon DrawnThemeIcon(const QString& name) {
    if (!QIcon::hasThemeIcon(name))
        return {};
    QIcon icon = QIcon::fromTheme(name);
    // Rendering a trial pixmap is what shows that the picture can be read; the null icon returned
    // otherwise sends ThemeIcon on to its next candidate.
    if (icon.isNull() || icon.pixmap(22, 22).isNull())
        return {};
    return icon;
}

} // namespace

QIcon ThemeIcon(const QString& name) {
    // Newer themes (Adwaita 43 among them) keep many names only in their "-symbolic" form.
    for (const QString& candidate : {name, name + QStringLiteral("-symbolic")}) {
        QIcon icon = DrawnThemeIcon(candidate);
        if (!icon.isNull())
            return icon;
    }
    return FallbackIcon(name);
}

QIcon ThemeIcon(const QString& name, const QIcon& fallback) {
    // The caller's icon is reached only when the theme and the table of painted pictures both lack
    // the name.
    QIcon icon = ThemeIcon(name);
    return icon.isNull() ? fallback : icon;
}

bool IconDraws(const QIcon& icon, const QSize& size) {
    if (icon.isNull())
        return false;
    // An invalid size is replaced by 16 x 16. The loops use the image's own measures, since the
    // pixmap may differ from the size asked for; a null image has no rows and gives false.
    const QImage image = icon.pixmap(size.isValid() ? size : QSize(16, 16)).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
    return false;
}

void UseDesktopIconTheme() {
    // Platforms without a desktop theme of their own (offscreen, a bare X server) search no XDG
    // folder and name no theme, or only "hicolor", which holds almost nothing: the theme the
    // system installed as its default ("default", which inherits the desktop's) is used then.
    QStringList paths = QIcon::themeSearchPaths();
    QStringList wanted = {QDir::homePath() + QStringLiteral("/.icons")};
    wanted += QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                        QStandardPaths::LocateDirectory);
    // New folders go behind the existing ones, which therefore keep priority. Checking against the
    // growing list also drops duplicates within wanted.
    for (const QString& dir : wanted)
        if (!paths.contains(dir) && QDir(dir).exists())
            paths << dir;
    QIcon::setThemeSearchPaths(paths);
    const QString theme = QIcon::themeName();
    if (!theme.isEmpty() && theme != QStringLiteral("hicolor"))
        return;
    for (const QString& dir : paths) {
        // The index file is what makes a folder a theme. When no search path has one, the theme
        // name stays as it was and ThemeIcon can still fall back to the painted pictures.
        if (QDir(dir).exists(QStringLiteral("default/index.theme"))) {
            QIcon::setThemeName(QStringLiteral("default"));
            return;
        }
    }
}

QIcon ProgramIcon() {
    // This name has an entry in Painters, so there is a picture even without a theme.
    return ThemeIcon(QStringLiteral("quorvel"));
}
