#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QTextDocument>

#include <functional>
#include <vector>

class QPainter;
class QRectF;
class QTextEdit;

// The emoticons' pictures, painted by the program itself (30 x 30 on a transparent ground), and
// the chat editors' side of emoticons: the typed-code replacement, the picked insertion and the
// receive-side lookup.

// Paints emoticon index into rect.
void PaintEmoticon(QPainter& painter, const QRectF& rect, int index);
// Picture index at size x size; a null pixmap for an index out of range.
QPixmap EmoticonPixmap(int index, int size = 30);
// The chat window's image list: entry i is emoticon i.
std::vector<QPixmap> EmoticonImageList();

// The receive side: the picture of the emoticon of that name; false for a name not among the
// twelve (a peer with another table), whose image then shows its alt text.
bool FindEmoticon(const QString& name, QPixmap& bitmap);

// The picture of an item in a chat ("qvitem:" + name): the program's own file of that name in the
// LinkIcons folder, else a null image. Names of any other form are never read.
QImage ItemPicture(const QString& name);

// A chat document that draws "qvemoticon:" images itself, so its pictures survive every setHtml.
class TChatDocument : public QTextDocument {
  public:
    explicit TChatDocument(QObject* parent = nullptr) : QTextDocument(parent) {}

    // The picture of an item that has no thumbnail of its own, by its picture name: its kind's
    // icon. Unset or null: the generic file icon.
    std::function<QImage(const QString& pictureName)> OnItemIcon;

  protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// After a key release in the reply editor: one typed code becomes its emoticon followed by a
// space, and the caret goes to the end. False when no code was typed.
bool ReplaceTypedEmoticon(QTextEdit& editor);
// The picked emoticon at the caret; the editor takes the focus.
void InsertPickedEmoticon(QTextEdit& editor, int index);
