/*
 * Draws the emoticons as vector shapes and supplies them, along with item icons, to chat
 * documents. Each face comes from DrawFace, reached through PaintEmoticon, which maps a fixed grid
 * onto the wanted rectangle; the pixmaps, the image list and the lookup by name build on that.
 * TChatDocument answers a document's image requests for the two schemes it knows. The editor
 * functions put an emoticon's HTML in place of a typed code or at the caret.
 */
#include "desktop/chat/emoticonpictures.h"

#include "chat/chatitems.h"
#include "chat/emoticontable.h"
#include "common/base/pathinfo.h"
#include "desktop/controls/themeicon.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>

namespace {

// These values are the indexes the emoticon table's lookups return, so the order here must stay in
// step with that table.
enum TEmoticonIndex : int {
    kSmile,
    kSad,
    kWink,
    kNonCommital,
    kSurprise,
    kBigGrin,
    kLol,
    kTongue,
    kCool,
    kAngry,
    kCrying,
    kBlush
};

// Drawing is done on a 30 x 30 grid and scaled to the rectangle.
void DrawFace(QPainter& p, int index) {
    // Painted back to front: disc, eyes, mouth, then the tear. Pen and brush carry over from one
    // step to the next, so a case that changes them must leave them fit for what follows.
    const QColor outline(60, 40, 0);
    const QColor face = index == kAngry ? QColor(240, 90, 60) : QColor(255, 214, 50);
    p.setPen(QPen(outline, 1.2));
    p.setBrush(face);
    p.drawEllipse(QRectF(1.5, 1.5, 27, 27));

    const QPen feature(outline, 1.6, Qt::SolidLine, Qt::RoundCap);
    p.setPen(feature);
    p.setBrush(outline);
    // Eyes.
    switch (index) {
    case kWink:
        p.drawEllipse(QRectF(9, 9.5, 3, 4));
        p.drawLine(QPointF(17, 11.5), QPointF(21, 11.5));
        break;
    case kSurprise:
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(8, 8, 5, 6));
        p.drawEllipse(QRectF(17, 8, 5, 6));
        p.setBrush(outline);
        p.drawEllipse(QRectF(9.8, 10, 1.6, 2));
        p.drawEllipse(QRectF(18.8, 10, 1.6, 2));
        break;
    case kLol:
        p.drawPolyline(QPolygonF({QPointF(8, 8.5), QPointF(12, 11), QPointF(8, 13.5)}));
        p.drawPolyline(QPolygonF({QPointF(22, 8.5), QPointF(18, 11), QPointF(22, 13.5)}));
        break;
    case kCool:
        p.setBrush(QColor(20, 20, 20));
        p.drawRoundedRect(QRectF(6, 9, 8, 5), 1.5, 1.5);
        p.drawRoundedRect(QRectF(16, 9, 8, 5), 1.5, 1.5);
        p.drawLine(QPointF(14, 10.5), QPointF(16, 10.5));
        break;
    case kAngry:
        p.drawLine(QPointF(7, 8), QPointF(13, 10.5));
        p.drawLine(QPointF(23, 8), QPointF(17, 10.5));
        p.drawEllipse(QRectF(9, 11, 3, 3));
        p.drawEllipse(QRectF(18, 11, 3, 3));
        break;
    default:
        p.drawEllipse(QRectF(9, 9.5, 3, 4));
        p.drawEllipse(QRectF(18, 9.5, 3, 4));
        break;
    }
    // drawPath fills with the current brush, so the wavy mouth of kNonCommital would become a
    // solid shape if the brush of the eyes stayed.
    p.setBrush(Qt::NoBrush);
    // Mouths.
    switch (index) {
    case kSad:
    case kAngry:
    case kCrying:
        // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock. From 20
        // over 140 degrees is the top of the ellipse, a frown; the smiles start at 200 and run
        // along its bottom.
        p.drawArc(QRectF(9, 18, 12, 8), 20 * 16, 140 * 16);
        break;
    case kNonCommital: {
        QPainterPath wave(QPointF(9, 20.5));
        wave.cubicTo(QPointF(12, 18), QPointF(15, 23), QPointF(21, 19.5));
        p.drawPath(wave);
        break;
    }
    case kSurprise:
        p.setBrush(QColor(120, 30, 20));
        p.drawEllipse(QRectF(12.5, 17.5, 5, 6));
        break;
    case kBigGrin:
    case kLol: {
        QPainterPath mouth(QPointF(8, 17));
        // arcTo takes plain degrees, unlike drawArc. From 180 over 180 it follows the lower half
        // from left to right, and closing the path draws the upper lip.
        mouth.arcTo(QRectF(8, 11, 14, 13), 180, 180);
        mouth.closeSubpath();
        p.setBrush(index == kLol ? QColor(150, 30, 30) : Qt::white);
        p.drawPath(mouth);
        break;
    }
    case kTongue:
        p.drawArc(QRectF(8, 12, 14, 10), 200 * 16, 140 * 16);
        p.setPen(QPen(QColor(150, 30, 40), 1.0));
        p.setBrush(QColor(235, 80, 100));
        p.drawRoundedRect(QRectF(14, 20, 5, 6), 2.5, 2.5);
        break;
    case kBlush:
        // The cheeks have no outline and an alpha of 170 out of 255, so the face shows through.
        // The feature pen must be back before the mouth, as an arc without a pen is invisible.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 120, 130, 170));
        p.drawEllipse(QRectF(5, 15, 5, 3.5));
        p.drawEllipse(QRectF(20, 15, 5, 3.5));
        p.setPen(feature);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(11, 15, 8, 6), 200 * 16, 140 * 16);
        break;
    default:
        p.drawArc(QRectF(8, 11, 14, 11), 200 * 16, 140 * 16);
        break;
    }
    // The tear hangs from the left eye, which spans x 9 to 12 and ends at y 13.5: its tip is at
    // (10.5, 14).
    if (index == kCrying) {
        p.setPen(QPen(QColor(30, 90, 200), 0.8));
        p.setBrush(QColor(90, 170, 255));
        QPainterPath tear(QPointF(10.5, 14));
        tear.cubicTo(QPointF(8, 18), QPointF(9, 20), QPointF(10.5, 20));
        tear.cubicTo(QPointF(12, 20), QPointF(13, 18), QPointF(10.5, 14));
        p.drawPath(tear);
    }
}

} // namespace

void PaintEmoticon(QPainter& painter, const QRectF& rect, int index) {
    if (index < 0 || index >= kEmoticonCount)
        return;
    // DrawFace leaves its own pen and brush behind, and the scaling changes the transform; restore
    // gives the caller's painter back as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    // A 60 x 60 rectangle doubles the 30-unit grid, pen widths included; a rectangle that isn't
    // square stretches the face.
    painter.scale(rect.width() / kEmoticonSize, rect.height() / kEmoticonSize);
    DrawFace(painter, index);
    painter.restore();
}

QPixmap EmoticonPixmap(int index, int size) {
    if (index < 0 || index >= kEmoticonCount || size <= 0)
        return {};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the ground has to be cleared before the face is
    // painted on it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    PaintEmoticon(painter, QRectF(0, 0, size, size), index);
    painter.end();
    return QPixmap::fromImage(image);
}

std::vector<QPixmap> EmoticonImageList() {
    std::vector<QPixmap> list;
    for (int i = 0; i < kEmoticonCount; ++i)
        list.push_back(EmoticonPixmap(i));
    return list;
}

// An unknown name leaves bitmap untouched.
bool FindEmoticon(const QString& name, QPixmap& bitmap) {
    const int index = IndexOfEmoticonName(name.toStdString());
    if (index < 0)
        return false;
    bitmap = EmoticonPixmap(index);
    return true;
}

QImage ItemPicture(const QString& name) {
    // Only a picture name this program made (letters, digits, "_", "-", "."; no leading dot),
    // read from the LinkIcons folder with a bounded size; else none.
    static const QRegularExpression confined(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9_.-]{0,99}$"));
    // The pattern alone would accept "a..b"; the second test refuses it.
    if (confined.match(name).hasMatch() && !name.contains(QStringLiteral(".."))) {
        QFile file(QString::fromStdString(TPathInfo().GetIconLinkPath()) + "/" + name);
        // The byte limit, 524288, is checked before anything is read; the picture's width and
        // height are known only after decoding.
        if (file.open(QIODevice::ReadOnly) && file.size() <= 512 * 1024) {
            const QImage image = QImage::fromData(file.readAll());
            if (!image.isNull() && image.width() <= 256 && image.height() <= 256)
                return image;
        }
    }
    return {};
}

// The base class is not called for other names, since it could go on to read them as local files.
QVariant TChatDocument::loadResource(int type, const QUrl& name) {
    if (type == QTextDocument::ImageResource && name.scheme() == QLatin1String(kEmoticonScheme)) {
        const int index = IndexOfEmoticonName(name.path(QUrl::FullyDecoded).toStdString());
        if (index < 0)
            return {};
        return QVariant(EmoticonPixmap(index).toImage());
    }
    if (type == QTextDocument::ImageResource && name.scheme() == QLatin1String(kItemScheme)) {
        const QString picture = name.path(QUrl::FullyDecoded);
        QImage image = ItemPicture(picture);
        // Each fallback is tried only when the one before gave a null image: the LinkIcons file,
        // the callback, then the theme's generic icon.
        if (image.isNull() && OnItemIcon)
            image = OnItemIcon(picture);
        if (image.isNull())
            image = ThemeIcon(QStringLiteral("text-x-generic")).pixmap(32, 32).toImage();
        return QVariant(image);
    }
    // Nothing else is ever loaded: a name in a friend's message could be a remote address, a
    // named pipe or a device.
    return {};
}

bool ReplaceTypedEmoticon(QTextEdit& editor) {
    // The code is found as the HTML shows it (">" as "&gt;"), then replaced in the document as
    // one edit, so the editor's undo history stays.
    const TTypedEmoticon typed = FindTypedEmoticon(editor.toHtml().toStdString());
    if (typed.Index < 0)
        return false;
    QString code = QString::fromStdString(typed.Code);
    // The search below works on plain text, so the entities are undone. "&amp;" goes last:
    // "&amp;lt;" ends as "&lt;", while undoing it first would turn it into "<".
    code.replace("&gt;", ">").replace("&lt;", "<").replace("&amp;", "&");
    QTextDocument* document = editor.document();
    // The search starts at the top, so the first occurrence is the one replaced. When the plain
    // text has no match, the document stays unchanged.
    const QTextCursor found = document->find(code, 0, QTextDocument::FindCaseSensitively);
    if (found.isNull())
        return false;
    QTextCursor cursor(found);
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    // The space is non-breaking because an ordinary one at the end of an HTML fragment can be
    // dropped as collapsible white space.
    cursor.insertHtml(QString::fromStdString(EmoticonImageHtml(typed.Index)) + "&nbsp;");
    cursor.endEditBlock();
    editor.moveCursor(QTextCursor::End);
    return true;
}

void InsertPickedEmoticon(QTextEdit& editor, int index) {
    if (index < 0 || index >= kEmoticonCount)
        return;
    // Selected text, if there is any, is replaced by the picture.
    editor.textCursor().insertHtml(QString::fromStdString(EmoticonImageHtml(index)));
    editor.setFocus();
}
