/*
 * Lets a script drive the program's windows over a local socket, with one JSON object per line in
 * each direction. Read posts each line as its own event, Answer parses it and calls Handle, and a
 * Fail thrown below that becomes the reply's error. Handlers look up live widgets by object name,
 * title or item text and describe them as JSON. Acts that can open a dialog or a menu, such as
 * clicks and typed keys, are checked first and then posted with Later, so the reply goes out
 * before the program acts. All of it runs on the GUI thread, beside the widgets.
 */
#include "desktop/app/testdriver.h"

#include "common/base/debuglog.h"
#include "desktop/dialogs/qvbsskinexpanel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

// QEvent lets a class of this name mark an event as the window system's (QtTest does the same):
// the application then treats a synthesized click as a real one (focus given by the click).
class QSpontaneKeyEvent {
  public:
    static void setSpontaneous(QEvent* event) { event->setSpontaneous(); }
};

// QtGui's own entry that offers a key press to the shortcut map first, as a real key press is.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);

namespace {

// A line longer than this (a long text for settext fits well within) ends the connection.
constexpr qint64 kMaxLine = 8 * 1024 * 1024;
// The rows a listing reports at most.
constexpr int kMaxRows = 5000;

// Thrown by a command's handler; its text is the answer's "error".
struct TDriverError {
    QString Text;
};

// Reports a failed command by throwing out of Handle; Answer catches it and sends the text.
// [[noreturn]] lets functions such as FindWidget end in a Fail with no return value after it. It
// does not belong inside a function given to Later: that runs after the answer, outside the try
// block, which is why those functions log or just return.
[[noreturn]] void Fail(const QString& text) {
    throw TDriverError{text};
}

QJsonObject RectJson(const QRect& r) {
    return {{"x", r.x()}, {"y", r.y()}, {"w", r.width()}, {"h", r.height()}};
}

QRect GlobalRect(const QWidget* w) {
    return {w->mapToGlobal(QPoint(0, 0)), w->size()};
}

// A caption as a user reads it: "&Open" is "Open", "Save &&Exit" is "Save &Exit", a menu's
// shortcut column ("\tCtrl+B") left out.
QString Plain(QString text) {
    const qsizetype tab = text.indexOf('\t');
    if (tab >= 0)
        text.truncate(tab);
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An '&' with a character after it is stepped over and that character is kept, whatever it
        // is: for "&&Exit" the loop skips the first '&', appends the second and goes on at 'E',
        // giving "&Exit". An '&' at the very end marks nothing and is dropped.
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        else if (text[i] == '&')
            continue;
        out += text[i];
    }
    return out;
}

QString ClassName(const QObject* o) {
    return QString::fromLatin1(o->metaObject()->className());
}

// The first kind that fits decides. The text is raw: a button keeps its '&', unlike the captions
// in menu and dialog replies, which go through Plain. Null means that none of these kinds fits,
// while an empty string means that one does and its text is empty.
QJsonValue WidgetText(const QWidget* w) {
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (const auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (const auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    if (const auto* t = qobject_cast<const QTextEdit*>(w))
        return t->toPlainText();
    if (const auto* p = qobject_cast<const QPlainTextEdit*>(w))
        return p->toPlainText();
    if (const auto* c = qobject_cast<const QComboBox*>(w))
        return c->currentText();
    if (const auto* s = qobject_cast<const QAbstractSpinBox*>(w))
        return s->text();
    if (const auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title();
    // The skinned panels draw their captions themselves.
    if (const auto* panel = dynamic_cast<const TQVbsSkinExPanel*>(w))
        return panel->Caption();
    if (w->isWindow())
        return w->windowTitle();
    return QJsonValue::Null;
}

QJsonObject WidgetJson(const QWidget* w) {
    QJsonObject out{{"objectName", w->objectName()},
                    {"class", ClassName(w)},
                    {"text", WidgetText(w)},
                    {"enabled", w->isEnabled()},
                    {"visible", w->isVisible()},
                    {"focus", w->hasFocus()},
                    {"geometry", RectJson(GlobalRect(w))},
                    {"window", w->window()->objectName()},
                    {"windowTitle", w->window()->windowTitle()}};
    if (const auto* b = qobject_cast<const QAbstractButton*>(w); b != nullptr && b->isCheckable())
        out["checked"] = b->isChecked();
    if (!w->toolTip().isEmpty())
        out["toolTip"] = w->toolTip();
    if (const auto* panel = dynamic_cast<const TQVbsSkinExPanel*>(w))
        out["smallCaption"] = panel->SmallCaptionText();
    return out;
}

QList<QWidget*> VisibleWindows() {
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            out.push_back(w);
    return out;
}

QString WindowNames() {
    QStringList names;
    for (QWidget* w : VisibleWindows())
        names << QString("%1 \"%2\"").arg(w->objectName(), w->windowTitle());
    return names.isEmpty() ? QString("none") : names.join(", ");
}

// The pattern is searched for, case-sensitively, not matched against the whole text: "Chat" also
// finds "Chat with a friend", "^Chat$" does not. An empty pattern is valid and fits everything, so
// FindWidget and TopDialog test for an empty title first.
QRegularExpression Pattern(const QString& text, const char* field) {
    QRegularExpression re(text);
    if (!re.isValid())
        Fail(QString("bad pattern in %1: %2").arg(QString::fromLatin1(field), re.errorString()));
    return re;
}

// The widget a command names: "path" (the window's object name, then object names below it at any
// depth, first visible match) and/or "title" (a pattern of the window's title). Several windows of
// one name (two chat windows) are told apart by the title; the first that has the whole path wins.
QWidget* FindWidget(const QJsonObject& cmd) {
    const QString path = cmd.value("path").toString();
    const QString title = cmd.value("title").toString();
    if (path.isEmpty() && title.isEmpty())
        Fail("name a widget with \"path\" or \"title\"");
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    const QRegularExpression titleRe = Pattern(title, "title");
    for (QWidget* window : VisibleWindows()) {
        if (!parts.isEmpty() && window->objectName() != parts.first())
            continue;
        if (!title.isEmpty() && !titleRe.match(window->windowTitle()).hasMatch())
            continue;
        QWidget* at = window;
        // For "main/list/ok" the window must be named main; the first visible "list" at any depth
        // becomes the new start, and "ok" is looked for below it. There is no stepping back: if
        // that list holds no visible "ok", `at` turns null and the next window is tried. A path of
        // one part, or a title alone, skips the loop and yields the window itself.
        for (qsizetype i = 1; at != nullptr && i < parts.size(); ++i) {
            QWidget* next = nullptr;
            for (QWidget* child : at->findChildren<QWidget*>(parts[i]))
                if (child->isVisible()) {
                    next = child;
                    break;
                }
            at = next;
        }
        if (at != nullptr)
            return at;
    }
    Fail(QString("no visible widget \"%1\"%2 (windows shown: %3)")
             .arg(path, title.isEmpty() ? QString() : QString(" in a window titled /%1/").arg(title),
                  WindowNames()));
}

// True when `owner` is `w`'s window or one of the windows that window was opened from.
bool OwnedBy(const QWidget* w, const QWidget* owner) {
    // parentWidget() goes on past the window's edge, since a dialog's parent can be a widget of
    // the window it was opened over; so the walk climbs from a control to its dialog and on to the
    // window behind. `w` itself counts as owned.
    for (const QWidget* at = w; at != nullptr; at = at->parentWidget())
        if (at == owner)
            return true;
    return false;
}

// A real click cannot reach a window that a modal window blocks; neither can ours.
void CheckReachable(const QWidget* w) {
    if (!w->isVisible())
        Fail(QString("\"%1\" is not visible").arg(w->objectName()));
    if (!w->isEnabled())
        Fail(QString("\"%1\" is disabled").arg(w->objectName()));
    // Three outcomes once a modal window is up. A widget in the modal window, or in a window
    // opened from it, stays reachable. An application-modal window blocks all the others. A
    // window-modal one blocks only the windows it was opened from, found by climbing from the
    // modal window to `w`'s window, so an unrelated window passes.
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || OwnedBy(w, modal))
        return;
    if (modal->windowModality() == Qt::ApplicationModal || OwnedBy(modal, w->window()))
        Fail(QString("\"%1\" is blocked by the modal window %2 \"%3\"")
                 .arg(w->objectName(), modal->objectName(), modal->windowTitle()));
}

// --- item views ---

QString CellText(const QModelIndex& index) {
    // Owner-drawn lists keep their caption in the accessible text.
    QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty())
        text = index.data(Qt::AccessibleTextRole).toString();
    return text;
}

// Every row of the view's model, depth first (a tree's children after their parent).
void CollectRows(const QAbstractItemModel* model, const QModelIndex& parent, int depth,
                 std::vector<std::pair<QModelIndex, int>>& out) {
    // Only column 0 is stored; callers reach the other cells with siblingAtColumn. The size test
    // runs at each level on the shared list, so the limit of 5000 rows holds for the whole tree,
    // and rows beyond it are neither listed nor found by FindItem. The depth limit ends the
    // descent in a model that keeps reporting children: rows at depth 64 are listed but not
    // opened.
    for (int r = 0; r < model->rowCount(parent) && static_cast<int>(out.size()) < kMaxRows; ++r) {
        const QModelIndex index = model->index(r, 0, parent);
        out.emplace_back(index, depth);
        if (depth < 64 && model->hasChildren(index))
            CollectRows(model, index, depth + 1, out);
    }
}

QAbstractItemView* ItemView(QWidget* w) {
    if (auto* view = qobject_cast<QAbstractItemView*>(w))
        return view;
    if (auto* view = qobject_cast<QAbstractItemView*>(w->parentWidget())) // its viewport
        return view;
    return nullptr;
}

// The row's rect in global coordinates, empty when the row is not laid out (a collapsed branch).
QRect RowRect(QAbstractItemView* view, const QModelIndex& index) {
    const QRect r = view->visualRect(index);
    if (r.isEmpty())
        return {};
    return {view->viewport()->mapToGlobal(r.topLeft()), r.size()};
}

QJsonArray RowsJson(QAbstractItemView* view) {
    std::vector<std::pair<QModelIndex, int>> rows;
    CollectRows(view->model(), view->rootIndex(), 0, rows);
    QJsonArray out;
    // Row numbers count through the depth-first list, not within a parent: a first row 0 with two
    // childless children makes them 1 and 2, and the next top-level row 3.
    int n = 0;
    for (const auto& [index, depth] : rows) {
        QJsonArray texts;
        QJsonValue check = QJsonValue::Null;
        const QAbstractItemModel* model = index.model();
        for (int c = 0; c < model->columnCount(index.parent()); ++c) {
            const QModelIndex cell = index.siblingAtColumn(c);
            texts.append(CellText(cell));
            const QVariant state = cell.data(Qt::CheckStateRole);
            if (check.isNull() && state.isValid())
                check = state.toInt();
        }
        // Two coordinate systems meet here: "rect" is global, while "shown" compares the row with
        // the viewport, both in viewport coordinates. A row in a collapsed branch gets an all-zero
        // rect and "shown" false; a row scrolled out of sight keeps its size but is not shown
        // either. "selected" looks at column 0 alone.
        const QRect rect = RowRect(view, index);
        QJsonObject row{
            {"row", n++},
            {"depth", depth},
            {"texts", texts},
            {"check", check},
            {"selected", view->selectionModel() != nullptr && view->selectionModel()->isSelected(index)},
            {"enabled", (index.flags() & Qt::ItemIsEnabled) != 0},
            {"shown", !rect.isEmpty() && view->viewport()->rect().intersects(view->visualRect(index))},
            {"rect", RectJson(rect)}};
        if (const QVariant data = index.data(Qt::UserRole); data.typeId() == QMetaType::QString)
            row["data"] = data.toString();
        out.append(row);
    }
    return out;
}

// The cell a command names: "item" equal to a cell's text, or "item_re" found in it.
QModelIndex FindItem(QAbstractItemView* view, const QJsonObject& cmd) {
    const QString text = cmd.value("item").toString();
    const QString pattern = cmd.value("item_re").toString();
    // The presence of "item" counts, not its text, so an empty "item" can name a cell with an
    // empty caption. When both keys are given, "item" wins and the pattern is only checked for
    // validity. Cells are tried row by row, left to right, and the cell that matched is returned,
    // which need not be in column 0.
    if (!cmd.contains("item") && pattern.isEmpty())
        Fail("name an item with \"item\" or \"item_re\"");
    const QRegularExpression re = Pattern(pattern, "item_re");
    std::vector<std::pair<QModelIndex, int>> rows;
    CollectRows(view->model(), view->rootIndex(), 0, rows);
    for (const auto& row : rows) {
        const QModelIndex& index = row.first;
        for (int c = 0; c < index.model()->columnCount(index.parent()); ++c) {
            const QString cell = CellText(index.siblingAtColumn(c));
            if (cmd.contains("item") ? cell == text : re.match(cell).hasMatch())
                return index.siblingAtColumn(c);
        }
    }
    Fail(QString("no item %1 in \"%2\" (%3 rows)")
             .arg(cmd.contains("item") ? "\"" + text + "\"" : "/" + pattern + "/", view->objectName())
             .arg(rows.size()));
}

// The pictures of a text view (emoticons, offered files), in the document's order: the alt text,
// the picture's name and its rect in the view's viewport.
struct TTextImage {
    int Position = 0;
    QString Alt;
    QString Name;
    QRect Rect;
};

std::vector<TTextImage> TextImages(const QTextEdit* edit) {
    std::vector<TTextImage> images;
    const QTextDocument* document = edit->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            const QTextImageFormat format = fragment.charFormat().toImageFormat();
            // One fragment may hold several equal pictures in a row, since neighbouring characters
            // of the same format are joined and each picture takes one character: a fragment at
            // position 10 with length 3 yields pictures at 10, 11 and 12.
            for (int i = 0; i < fragment.length(); ++i) {
                TTextImage image;
                image.Position = fragment.position() + i;
                image.Alt = format.property(QTextFormat::ImageAltText).toString();
                image.Name = format.name();
                QTextCursor at(const_cast<QTextDocument*>(document));
                at.setPosition(image.Position);
                // The picture is measured by the caret before and after it. With caret lefts of 40
                // and 56 on a line from 100 to 130, the rect starts at (40, 100) and is 16 wide
                // and 30 high. If the caret after it has wrapped to the next line, the difference
                // is negative and the width becomes 1, so the rect is not empty.
                const QRect before = edit->cursorRect(at);
                at.setPosition(image.Position + 1);
                const QRect after = edit->cursorRect(at);
                // The picture sits on its line's base: as tall as the line, as wide as the caret moved.
                image.Rect =
                    QRect(before.left(), std::min(before.top(), after.top()),
                          std::max(1, after.left() - before.left()),
                          std::max(before.bottom(), after.bottom()) - std::min(before.top(), after.top()));
                images.push_back(image);
            }
        }
    return images;
}

QJsonArray TextImagesJson(const QTextEdit* edit) {
    QJsonArray out;
    for (const TTextImage& image : TextImages(edit))
        out.append(QJsonObject{
            {"alt", image.Alt},
            {"name", image.Name},
            {"shown", edit->viewport()->rect().intersects(image.Rect)},
            {"rect", RectJson({edit->viewport()->mapToGlobal(image.Rect.topLeft()), image.Rect.size()})}});
    return out;
}

// The picture a command names by its alt text ("item" equal to it, or "item_re" found in it),
// scrolled into view (its rect in the viewport then).
TTextImage ShowTextImage(QTextEdit* edit, const QJsonObject& cmd) {
    const QString text = cmd.value("item").toString();
    const QString pattern = cmd.value("item_re").toString();
    const QRegularExpression re = Pattern(pattern, "item_re");
    for (const TTextImage& image : TextImages(edit)) {
        if (cmd.contains("item") ? image.Alt != text : !re.match(image.Alt).hasMatch())
            continue;
        QScrollBar* bar = edit->verticalScrollBar();
        if (!edit->viewport()->rect().contains(image.Rect)) {
            // Puts the picture a third of the way down the view: with a view 300 high, the bar at
            // 200 and the picture at 900, the new value is 200 + 900 - 100 = 1000, and the picture
            // then lies at 100. The bar keeps the value within its range. Rects are relative to
            // the viewport, so the pictures are measured again after the move.
            bar->setValue(bar->value() + image.Rect.top() - edit->viewport()->height() / 3);
            for (const TTextImage& again : TextImages(edit))
                if (again.Position == image.Position)
                    return again;
        }
        return image;
    }
    Fail(QString("no picture %1 in \"%2\"")
             .arg(cmd.contains("item") ? "\"" + text + "\"" : "/" + pattern + "/", edit->objectName()));
}

// Opens the branches above a tree's item and scrolls it into view.
void ShowItem(QAbstractItemView* view, const QModelIndex& index) {
    // An item under a closed branch has no rect to click, so its ancestors are opened before the
    // scroll; Click reads visualRect only after this.
    if (auto* tree = qobject_cast<QTreeView*>(view))
        for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
            tree->expand(p);
    view->scrollTo(index);
}

// --- synthesized input ---

bool Deliver(QWidget* receiver, QEvent* event) {
    QSpontaneKeyEvent::setSpontaneous(event);
    // notify() directly: sendEvent() would clear the spontaneous mark.
    return QApplication::instance()->notify(receiver, event);
}

enum class TClick { Left, Double, Right };

// A click at a point of `w`, sent to the widget under that point (as the window system would):
// the window is raised first; where another program's window still covers the point, the widget
// of this window under it.
void ClickAt(QWidget* w, QPoint local, TClick kind, Qt::KeyboardModifiers mods) {
    QWidget* window = w->window();
    if (window->windowType() != Qt::Popup) {
        window->raise();
        window->activateWindow();
    }
    // The point travels through screen coordinates because the receiver may be a child of `w` or,
    // where something overlaps, another widget of the same window: the global point picks the
    // receiver and is then mapped into its coordinates. If the window has no child there, it takes
    // the click itself.
    const QPoint global = w->mapToGlobal(local);
    QWidget* under = QApplication::widgetAt(global);
    if (under == nullptr || under->window() != window) {
        under = window->childAt(window->mapFromGlobal(global));
        if (under == nullptr)
            under = window;
    }
    // A press may free the widget (a list rebuilt); nothing more goes to it then.
    QPointer<QWidget> receiver = under;
    const QPoint at = under->mapFromGlobal(global);
    const Qt::MouseButton button = kind == TClick::Right ? Qt::RightButton : Qt::LeftButton;
    auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        if (receiver.isNull())
            return;
        // `button` is the one that changed, `buttons` what is held after the event, so a release
        // carries NoButton.
        QMouseEvent event(type, QPointF(at), QPointF(global), button, buttons, mods);
        Deliver(receiver, &event);
    };
    send(QEvent::MouseButtonPress, button);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    if (kind == TClick::Double) {
        // As the window system's: the second press comes, then the double click.
        send(QEvent::MouseButtonPress, button);
        send(QEvent::MouseButtonDblClick, button);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    }
    if (kind == TClick::Right && !receiver.isNull()) {
        // Last: the menu it opens runs its own loop until it closes.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, global, mods);
        Deliver(receiver, &event);
    }
}

struct TKeyPress {
    int Key = 0;
    Qt::KeyboardModifiers Mods;
    QString Text;
};

// "Return", "Escape", "Tab", "ctrl+A", "shift+Tab", "F2": one key with its modifiers.
TKeyPress ParseKey(const QString& name) {
    const QKeySequence seq = QKeySequence::fromString(name, QKeySequence::PortableText);
    // Rejects an empty name (count 0), a chord such as "ctrl+K, ctrl+C" (count 2) and a name that
    // Qt does not know.
    if (seq.count() != 1 || seq[0].key() == Qt::Key_unknown)
        Fail("unknown key \"" + name + "\"");
    TKeyPress key{seq[0].key(), seq[0].keyboardModifiers(), {}};
    switch (key.Key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key.Text = "\r";
        break;
    case Qt::Key_Tab:
        key.Text = "\t";
        break;
    case Qt::Key_Backspace:
        key.Text = "\b";
        break;
    case Qt::Key_Escape:
        key.Text = "\x1b";
        break;
    case Qt::Key_Delete:
        key.Text = "\x7f";
        break;
    default:
        // Edit widgets insert the event's text and not its key code, so letters need the text a
        // keyboard would give. "A" gives 65 - 65 + 97 = 'a', "shift+A" gives 'A', and "ctrl+A"
        // gives the control character 65 - 65 + 1 = 1. Other printable keys stand for themselves
        // unless Ctrl is held; for the rest, such as F2, the text stays empty.
        if (key.Key >= Qt::Key_A && key.Key <= Qt::Key_Z) {
            if (key.Mods & Qt::ControlModifier)
                key.Text = QChar(key.Key - Qt::Key_A + 1);
            else
                key.Text = QChar((key.Mods & Qt::ShiftModifier) ? key.Key : key.Key - Qt::Key_A + 'a');
        } else if (key.Key >= Qt::Key_Space && key.Key <= Qt::Key_AsciiTilde &&
                   !(key.Mods & Qt::ControlModifier)) {
            key.Text = QChar(key.Key);
        }
    }
    return key;
}

// A character as the keyboard types it.
TKeyPress CharKey(const QString& ch) {
    if (ch == "\n")
        return {Qt::Key_Return, Qt::NoModifier, "\r"};
    if (ch == "\t")
        return {Qt::Key_Tab, Qt::NoModifier, "\t"};
    const QChar c = ch.at(0);
    // A character with no simple key code still arrives, as Key_unknown with its text; that covers
    // accented letters and surrogate pairs. 'a' and 'A' both become key 65, told apart by text and
    // Shift. Shift is set for capitals only: '!' goes out as key 33 without it.
    TKeyPress key{Qt::Key_unknown, Qt::NoModifier, ch};
    if (ch.size() == 1 && c.unicode() < 0x80 && c.isPrint())
        key.Key = c.toUpper().unicode();
    if (c.isUpper())
        key.Mods = Qt::ShiftModifier;
    return key;
}

// One key, pressed and released, to the focus widget of the window `w` is in (where the window
// system sends keys); a key with Ctrl or Alt is offered to the shortcut map first.
void PressKey(QWidget* w, const TKeyPress& key) {
    // focusWidget() is the window's own record of its focus and works even while the window is not
    // the active one. It is read anew for each key, so after a Tab the next key goes to the widget
    // that Tab moved to.
    QWidget* receiver = w->window()->focusWidget();
    if (receiver == nullptr)
        receiver = w;
    QPointer<QWidget> guard = receiver;
    // True means the key was taken as a shortcut, so no press follows; sending one too could act
    // on it twice. Either step may run code that frees the receiver, hence the guard before the
    // press and again before the release.
    if ((key.Mods & (Qt::ControlModifier | Qt::AltModifier)) &&
        qt_sendShortcutOverrideEvent(receiver, 0, key.Key, key.Mods, key.Text, false, 1))
        return;
    if (guard.isNull())
        return;
    QKeyEvent press(QEvent::KeyPress, key.Key, key.Mods, key.Text);
    Deliver(receiver, &press);
    if (guard.isNull())
        return;
    QKeyEvent release(QEvent::KeyRelease, key.Key, key.Mods, key.Text);
    Deliver(receiver, &release);
}

// --- menus and dialogs ---

QList<QMenu*> VisibleMenus() {
    // The order matters to Menu, which takes the first entry with the wanted caption: with a
    // sub-menu open over its parent, the sub-menu is searched first.
    QList<QMenu*> out;
    for (QWidget* w : VisibleWindows())
        if (auto* menu = qobject_cast<QMenu*>(w))
            out.push_back(menu);
    // The one opened last (a sub-menu) first.
    if (QWidget* popup = QApplication::activePopupWidget())
        if (auto* menu = qobject_cast<QMenu*>(popup); menu != nullptr && out.removeOne(menu))
            out.prepend(menu);
    return out;
}

QJsonObject MenuJson(const QMenu* menu) {
    QJsonArray actions;
    for (const QAction* a : menu->actions()) {
        if (a->isSeparator() || !a->isVisible())
            continue;
        QJsonObject action{
            {"text", Plain(a->text())}, {"enabled", a->isEnabled()}, {"submenu", a->menu() != nullptr}};
        if (a->isCheckable())
            action["checked"] = a->isChecked();
        actions.append(action);
    }
    return {{"objectName", menu->objectName()},
            {"title", menu->title()},
            {"actions", actions},
            {"geometry", RectJson(GlobalRect(menu))}};
}

// The actions a widget offers without a menu being open: its own, its tool button's menu, its
// menu bar's, and those of the menus it holds, sub-menus included.
void CollectActions(QWidget* w, QList<QAction*>& out) {
    // A std::function, since the lambda calls itself for sub-menus. The contains test keeps an
    // action that is reached in several ways at its first place, and ends the recursion should a
    // menu lead back to itself. The widget's own actions are added first, so they win when Menu
    // looks for a caption that occurs twice.
    std::function<void(const QList<QAction*>&)> add = [&](const QList<QAction*>& actions) {
        for (QAction* a : actions) {
            if (out.contains(a))
                continue;
            out.push_back(a);
            if (a->menu() != nullptr)
                add(a->menu()->actions());
        }
    };
    add(w->actions());
    if (auto* button = qobject_cast<QToolButton*>(w); button != nullptr && button->menu() != nullptr)
        add(button->menu()->actions());
    for (QMenuBar* bar : w->findChildren<QMenuBar*>())
        add(bar->actions());
    for (QMenu* menu : w->findChildren<QMenu*>())
        add(menu->actions());
    for (QWidget* child : w->findChildren<QWidget*>())
        add(child->actions());
}

// The dialog a command means: one whose title matches "title", else the active modal window, else
// the last visible dialog.
QWidget* TopDialog(const QJsonObject& cmd) {
    const QString title = cmd.value("title").toString();
    const QRegularExpression titleRe = Pattern(title, "title");
    // With no title, the active modal window is taken whatever its class. With one, only visible
    // QDialogs are tried. The loop has no break, so a later match replaces an earlier one. The
    // result is not null: Fail throws instead.
    QWidget* found = nullptr;
    if (title.isEmpty())
        found = QApplication::activeModalWidget();
    if (found == nullptr)
        for (QWidget* w : VisibleWindows())
            if (qobject_cast<QDialog*>(w) != nullptr &&
                (title.isEmpty() || titleRe.match(w->windowTitle()).hasMatch()))
                found = w;
    if (found == nullptr)
        Fail(QString("no dialog shown%1 (windows shown: %2)")
                 .arg(title.isEmpty() ? QString() : " titled /" + title + "/", WindowNames()));
    return found;
}

QList<QAbstractButton*> DialogButtons(QWidget* dialog) {
    QList<QAbstractButton*> out;
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (b->isVisible() && !b->text().isEmpty())
            out.push_back(b);
    return out;
}

QJsonObject DialogJson(QWidget* dialog) {
    // Gathers what the dialog says from its visible labels and text views, in findChildren order,
    // which need not be the order on the screen. What stands in line edits and combo boxes is not
    // in it.
    QStringList texts;
    for (const QWidget* w : dialog->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        if (const auto* l = qobject_cast<const QLabel*>(w); l != nullptr && !l->text().isEmpty())
            texts << l->text();
        else if (const auto* t = qobject_cast<const QTextEdit*>(w))
            texts << t->toPlainText();
    }
    QJsonArray buttons;
    for (const QAbstractButton* b : DialogButtons(dialog)) {
        const auto* push = qobject_cast<const QPushButton*>(b);
        buttons.append(QJsonObject{{"text", Plain(b->text())},
                                   {"objectName", b->objectName()},
                                   {"enabled", b->isEnabled()},
                                   {"default", push != nullptr && push->isDefault()}});
    }
    return {
        {"objectName", dialog->objectName()}, {"class", ClassName(dialog)}, {"title", dialog->windowTitle()},
        {"text", texts.join('\n')},           {"buttons", buttons},         {"isModal", dialog->isModal()}};
}

// --- the server ---

class TTestDriver : public QObject {
  public:
    explicit TTestDriver(const QString& path);
    bool Listen(QString* error);

  private:
    void Accept();
    void Read(QLocalSocket* socket);
    void Answer(const QPointer<QLocalSocket>& socket, const QByteArray& line);
    QJsonObject Handle(const QJsonObject& cmd);
    // Carries out what makes the program act after the answer, in posted order.
    void Later(std::function<void()> act);

    QJsonObject Windows();
    QJsonObject Items(QWidget* w);
    QJsonObject Click(const QJsonObject& cmd, TClick kind);
    QJsonObject Type(const QJsonObject& cmd);
    QJsonObject SetText(const QJsonObject& cmd);
    QJsonObject Select(const QJsonObject& cmd);
    QJsonObject Check(const QJsonObject& cmd);
    QJsonObject Menu(const QJsonObject& cmd);
    QJsonObject MessageBox(const QJsonObject& cmd);
    QJsonObject FileDialog(const QJsonObject& cmd);
    QJsonObject Grab(const QJsonObject& cmd);

    QString FPath;
    QLocalServer* FServer;
};

TTestDriver::TTestDriver(const QString& path) : FPath(path), FServer(new QLocalServer(this)) {
    connect(FServer, &QLocalServer::newConnection, this, [this] { Accept(); });
}

bool TTestDriver::Listen(QString* error) {
    // Made in a private folder and moved into place, so no other user ever reaches it.
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(FPath)) {
        *error = FServer->errorString();
        return false;
    }
    ::chmod(QFile::encodeName(FServer->fullServerName()).constData(), S_IRUSR | S_IWUSR);
    return true;
}

void TTestDriver::Accept() {
    // One newConnection signal may stand for several waiting clients, so the queue is emptied. A
    // socket frees itself when its client leaves; commands still queued hold it by QPointer and
    // find it null.
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void TTestDriver::Read(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        // Each command waits its turn behind what the ones before it set in motion.
        QPointer<QLocalSocket> guard = socket;
        // A posted call is delivered by whatever event loop is running, so commands still arrive
        // while a modal dialog or a menu opened by an earlier click runs its own loop. Calling
        // Answer directly would put a second command ahead of the click that the first one posted.
        QMetaObject::invokeMethod(
            this, [this, guard, line = socket->readLine()] { Answer(guard, line); }, Qt::QueuedConnection);
    }
    // By now the complete lines have been taken, so what is left is part of one unfinished line;
    // over 8,388,608 bytes it ends the connection instead of filling memory.
    if (socket->bytesAvailable() > kMaxLine)
        socket->abort();
}

void TTestDriver::Answer(const QPointer<QLocalSocket>& socket, const QByteArray& line) {
    QJsonObject reply;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    if (!doc.isObject()) {
        reply = {{"ok", false}, {"error", "not a JSON object: " + parseError.errorString()}};
    } else {
        // The handler returns just its own fields and "ok" is added after it, so a throw leaves no
        // half-filled reply: the catch puts a fresh object in its place.
        try {
            reply = Handle(doc.object());
            reply["ok"] = true;
        } catch (const TDriverError& e) {
            reply = {{"ok", false}, {"error", e.Text}};
        }
    }
    if (socket.isNull())
        return;
    socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
    // Sends the bytes now: the event waiting next may be the click this command posted, which can
    // run for long.
    socket->flush();
}

// Qt delivers posted calls in order, after the running Answer has returned, so the reply is
// written before the act starts. A click can open a modal dialog whose exec() does not return
// until the dialog closes; acting inside the handler would hold the answer back as long, and a
// script that waits for it could not go on to close the dialog. Widgets may vanish in between, so
// acts hold them by QPointer and test it first.
void TTestDriver::Later(std::function<void()> act) {
    QMetaObject::invokeMethod(this, std::move(act), Qt::QueuedConnection);
}

// A handler returns its fields or throws through Fail. A missing or misspelt "cmd" falls through
// to the last Fail, so the client gets an error rather than silence.
QJsonObject TTestDriver::Handle(const QJsonObject& cmd) {
    const QString name = cmd.value("cmd").toString();
    if (name == "ping")
        return {{"pid", static_cast<qint64>(::getpid())}};
    if (name == "windows")
        return Windows();
    if (name == "find")
        return WidgetJson(FindWidget(cmd));
    if (name == "items")
        return Items(FindWidget(cmd));
    if (name == "click")
        return Click(cmd, TClick::Left);
    if (name == "doubleclick")
        return Click(cmd, TClick::Double);
    if (name == "rightclick")
        return Click(cmd, TClick::Right);
    if (name == "type")
        return Type(cmd);
    if (name == "settext")
        return SetText(cmd);
    if (name == "select")
        return Select(cmd);
    if (name == "check")
        return Check(cmd);
    if (name == "menu")
        return Menu(cmd);
    if (name == "messagebox")
        return MessageBox(cmd);
    if (name == "filedialog")
        return FileDialog(cmd);
    if (name == "grab")
        return Grab(cmd);
    if (name == "move") {
        // Windows of two programs apart on one screen, so a picture shows both.
        QWidget* window = FindWidget(cmd)->window();
        window->move(cmd.value("x").toInt(), cmd.value("y").toInt());
        return WidgetJson(window);
    }
    if (name == "log") {
        WriteLog("TestDriver: " + cmd.value("text").toString().toStdString());
        return {};
    }
    if (name == "quit") {
        // The session's way out, as SIGTERM takes it: settings saved, logged off.
        Later([] { ::kill(::getpid(), SIGTERM); });
        return {};
    }
    Fail("unknown command \"" + name + "\"");
}

QJsonObject TTestDriver::Windows() {
    QJsonArray list;
    const QWidget* active = QApplication::activeWindow();
    const QWidget* modal = QApplication::activeModalWidget();
    for (const QWidget* w : VisibleWindows())
        list.append(QJsonObject{{"objectName", w->objectName()},
                                {"class", ClassName(w)},
                                {"windowTitle", w->windowTitle()},
                                {"geometry", RectJson(GlobalRect(w))},
                                {"isModal", w->isModal()},
                                {"activeModal", w == modal},
                                {"active", w == active}});
    return {{"windows", list}};
}

QJsonObject TTestDriver::Items(QWidget* w) {
    QJsonObject out = WidgetJson(w);
    if (QAbstractItemView* view = ItemView(w)) {
        out["rows"] = RowsJson(view);
    } else if (const auto* text = qobject_cast<const QTextEdit*>(w)) {
        out["plain"] = text->toPlainText();
        out["html"] = text->toHtml();
        out["images"] = TextImagesJson(text);
    } else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
        QJsonArray rows;
        for (int i = 0; i < combo->count(); ++i)
            rows.append(QJsonObject{{"row", i}, {"texts", QJsonArray{combo->itemText(i)}}});
        out["rows"] = rows;
    } else {
        Fail(QString("\"%1\" (%2) has no items").arg(w->objectName(), ClassName(w)));
    }
    return out;
}

QJsonObject TTestDriver::Click(const QJsonObject& cmd, TClick kind) {
    QWidget* w = FindWidget(cmd);
    CheckReachable(w);
    // The centre, unless an item or "x" and "y" say otherwise; those two count from the widget's
    // top left corner and are ignored when an item is named.
    QPoint local = w->rect().center();
    // Taken before the click is posted, so the reply shows the state the click will meet: a check
    // box about to be ticked still reports "checked" false.
    QJsonObject out = WidgetJson(w);
    auto* textView = qobject_cast<QTextEdit*>(w);
    if (textView != nullptr && (cmd.contains("item") || cmd.contains("item_re"))) {
        // A text view's items are its pictures, named by their alt text.
        const TTextImage image = ShowTextImage(textView, cmd);
        local = image.Rect.center();
        // The picture's rect is in viewport coordinates, so the viewport must be the click's
        // target; the text view's own origin can differ by its frame.
        w = textView->viewport();
        out["item"] = image.Alt;
    } else if (cmd.contains("item") || cmd.contains("item_re")) {
        QAbstractItemView* view = ItemView(w);
        if (view == nullptr)
            Fail(QString("\"%1\" (%2) has no items").arg(w->objectName(), ClassName(w)));
        const QModelIndex index = FindItem(view, cmd);
        ShowItem(view, index);
        w = view->viewport();
        local = view->visualRect(index).center();
        out["item"] = CellText(index);
    } else if (cmd.contains("x") && cmd.contains("y")) {
        local = QPoint(cmd.value("x").toInt(), cmd.value("y").toInt());
    }
    const Qt::KeyboardModifiers mods = cmd.value("ctrl").toBool()    ? Qt::ControlModifier
                                       : cmd.value("shift").toBool() ? Qt::ShiftModifier
                                                                     : Qt::NoModifier;
    QPointer<QWidget> target = w;
    Later([target, local, kind, mods] {
        if (target.isNull())
            WriteLog("TestDriver: the widget to click is gone");
        else
            ClickAt(target, local, kind, mods);
    });
    return out;
}

QJsonObject TTestDriver::Type(const QJsonObject& cmd) {
    QWidget* w =
        cmd.contains("path") || cmd.contains("title") ? FindWidget(cmd) : QApplication::focusWidget();
    if (w == nullptr)
        Fail("no widget has the focus; name one with \"path\"");
    CheckReachable(w);
    std::vector<TKeyPress> keys;
    const QString text = cmd.value("text").toString();
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A character beyond 16 bits takes two QChars, and both must go in one key event. For "a"
        // followed by an emoji the size is 3: i = 0 gives n = 1, i = 1 gives n = 2, and `i += n -
        // 1` with the loop's ++i ends at 3.
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        keys.push_back(CharKey(text.mid(i, n)));
        i += n - 1;
    }
    // "keys" may be one name or an array; when absent, the lone empty value is filtered out below.
    // Keys follow the text, so "text" of "abc" with "keys" of "Return" types the word and then
    // presses Return. The names are parsed before anything is posted, so a bad one fails the
    // command with no key sent.
    const QJsonValue names = cmd.value("keys");
    for (const QJsonValue& name : names.isArray() ? names.toArray() : QJsonArray{names})
        if (!name.isUndefined() && !name.isNull())
            keys.push_back(ParseKey(name.toString()));
    QPointer<QWidget> target = w;
    Later([target, keys = std::move(keys)] {
        if (target.isNull())
            return;
        target->window()->raise();
        target->window()->activateWindow();
        // The named widget needs the focus, since PressKey sends each key to the window's focus
        // widget and not to the target itself. If a key frees the target (Return closing its
        // dialog), the rest are dropped.
        target->setFocus(Qt::OtherFocusReason);
        for (const TKeyPress& key : keys) {
            if (target.isNull())
                return;
            PressKey(target, key);
        }
    });
    return WidgetJson(w);
}

QJsonObject TTestDriver::SetText(const QJsonObject& cmd) {
    QWidget* w = FindWidget(cmd);
    CheckReachable(w);
    const QString text = cmd.value("text").toString();
    // Text is set at once, not posted, so the reply already holds the new value. It replaces the
    // old content without key events; handlers of textChanged run, those of QLineEdit's textEdited
    // do not. The "type" command is the one for code that reacts to keys.
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(text);
    } else if (auto* textEdit = qobject_cast<QTextEdit*>(w)) {
        if (cmd.value("html").toBool())
            textEdit->setHtml(text);
        else
            textEdit->setPlainText(text);
        textEdit->moveCursor(QTextCursor::End);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        plain->setPlainText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(w); combo != nullptr && combo->isEditable()) {
        combo->setEditText(text);
    } else {
        Fail(QString("\"%1\" (%2) takes no text").arg(w->objectName(), ClassName(w)));
    }
    return WidgetJson(w);
}

QJsonObject TTestDriver::Select(const QJsonObject& cmd) {
    auto* combo = qobject_cast<QComboBox*>(FindWidget(cmd));
    if (combo == nullptr)
        Fail("not a combo box");
    CheckReachable(combo);
    const QString text = cmd.value("item").toString();
    const int index = combo->findText(text, Qt::MatchExactly);
    if (index < 0)
        Fail(QString("\"%1\" has no item \"%2\"").arg(combo->objectName(), text));
    // As a pick from the list: the index changes, then the pick is announced.
    combo->setCurrentIndex(index);
    // setCurrentIndex sends change signals only, and those only when the index differs. Qt keeps
    // activated for a user's pick, so it is sent by hand, also when the item was already current.
    // The slots run before the answer is written.
    emit combo->activated(index);
    emit combo->textActivated(combo->itemText(index));
    return WidgetJson(combo);
}

QJsonObject TTestDriver::Check(const QJsonObject& cmd) {
    QWidget* w = FindWidget(cmd);
    CheckReachable(w);
    // True unless the command says otherwise. This is the state wanted, not a toggle, so repeating
    // the command changes nothing.
    const bool want = cmd.value("checked").toBool(true);
    if (cmd.contains("item") || cmd.contains("item_re")) {
        QAbstractItemView* view = ItemView(w);
        if (view == nullptr)
            Fail(QString("\"%1\" (%2) has no items").arg(w->objectName(), ClassName(w)));
        const QModelIndex index = FindItem(view, cmd);
        if (!(index.flags() & Qt::ItemIsUserCheckable))
            Fail("the item \"" + CellText(index) + "\" has no check box");
        // The model is set directly, with no click, so this is done before the answer goes out. It
        // applies to the cell that FindItem matched, so the named cell itself must be the
        // checkable one.
        view->model()->setData(index, want ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
        return WidgetJson(w);
    }
    auto* button = qobject_cast<QAbstractButton*>(w);
    if (button == nullptr || !button->isCheckable())
        Fail(QString("\"%1\" (%2) has no check box").arg(w->objectName(), ClassName(w)));
    // click() toggles, so it is sent only when the state differs. It runs the button's own
    // handlers, which may open a dialog, and so is posted; the reply still shows the old state.
    if (button->isChecked() != want) {
        QPointer<QAbstractButton> target = button;
        Later([target] {
            if (!target.isNull())
                target->click();
        });
    }
    return WidgetJson(w);
}

QJsonObject TTestDriver::Menu(const QJsonObject& cmd) {
    const QString text = cmd.value("text").toString();
    const QList<QMenu*> menus = VisibleMenus();
    // Three uses: no "text" lists the open menus; "text" alone clicks an item of an open menu;
    // "text" with "path" or "title" triggers an action of that widget with no menu open.
    if (text.isEmpty()) {
        QJsonArray list;
        for (const QMenu* menu : menus)
            list.append(MenuJson(menu));
        return {{"menus", list}};
    }
    // A menu on the screen is clicked as a user clicks it: its own handler closes it and triggers.
    if (!cmd.contains("path") && !cmd.contains("title")) {
        for (QMenu* menu : menus)
            for (QAction* a : menu->actions()) {
                if (a->isSeparator() || !a->isVisible() || Plain(a->text()) != text)
                    continue;
                if (!a->isEnabled())
                    Fail("the menu item \"" + text + "\" is disabled");
                QPointer<QMenu> target = menu;
                QPointer<QAction> action = a;
                Later([target, action] {
                    if (target.isNull() || action.isNull())
                        return;
                    // ClickAt sends no mouse move, so the item is made the active one by hand.
                    target->setActiveAction(action);
                    ClickAt(target, target->actionGeometry(action).center(), TClick::Left, Qt::NoModifier);
                });
                return MenuJson(menu);
            }
        QStringList shown;
        for (const QMenu* menu : menus)
            for (const QAction* a : menu->actions())
                if (!a->isSeparator() && a->isVisible())
                    shown << Plain(a->text());
        Fail(QString("no menu item \"%1\" shown (items shown: %2)").arg(text, shown.join(", ")));
    }
    QWidget* w = FindWidget(cmd);
    CheckReachable(w);
    QList<QAction*> actions;
    CollectActions(w, actions);
    for (QAction* a : actions) {
        if (a->isSeparator() || Plain(a->text()) != text)
            continue;
        if (!a->isEnabled())
            Fail("the action \"" + text + "\" is disabled");
        // trigger() runs the action without opening its menu, so code that a menu runs when it is
        // about to show does not run here.
        QPointer<QAction> action = a;
        Later([action] {
            if (!action.isNull())
                action->trigger();
        });
        return {{"text", Plain(a->text())}, {"objectName", a->objectName()}};
    }
    Fail(QString("no action \"%1\" in \"%2\"").arg(text, w->objectName()));
}

QJsonObject TTestDriver::MessageBox(const QJsonObject& cmd) {
    QWidget* dialog = TopDialog(cmd);
    QJsonObject out = DialogJson(dialog);
    // Without "press" the command only describes the dialog, so a script can read the question
    // first and answer it with a second command.
    if (!cmd.contains("press"))
        return out;
    const QString press = cmd.value("press").toString();
    for (QAbstractButton* b : DialogButtons(dialog)) {
        if (Plain(b->text()) != press)
            continue;
        CheckReachable(b);
        QPointer<QWidget> target = b;
        Later([target] {
            if (!target.isNull())
                ClickAt(target, target->rect().center(), TClick::Left, Qt::NoModifier);
        });
        out["pressed"] = press;
        return out;
    }
    Fail(QString("no button \"%1\" in \"%2\"").arg(press, dialog->windowTitle()));
}

QJsonObject TTestDriver::FileDialog(const QJsonObject& cmd) {
    QWidget* dialog = TopDialog(cmd);
    const QString file = cmd.value("file").toString();
    if (file.isEmpty())
        Fail("give the \"file\" to choose");
    if (auto* fileDialog = qobject_cast<QFileDialog*>(dialog)) {
        // A native dialog belongs to the desktop and has no Qt widgets to drive. The file is
        // chosen now and accepting is posted, because accept() ends the dialog's loop and lets the
        // waiting caller run on with the result.
        if (!fileDialog->testOption(QFileDialog::DontUseNativeDialog))
            Fail("a native file dialog cannot be driven");
        fileDialog->selectFile(file);
        QPointer<QFileDialog> target = fileDialog;
        Later([target] {
            if (!target.isNull())
                static_cast<QDialog*>(target.data())->accept(); // QFileDialog's own, which is protected
        });
        return DialogJson(dialog);
    }
    // The program's own file dialogs: the name box takes the path, the accepting button is clicked.
    QComboBox* name = dialog->findChild<QComboBox*>("comboFilename");
    if (name == nullptr || !name->isVisible() || !name->isEditable())
        Fail(QString("\"%1\" is no file dialog").arg(dialog->windowTitle()));
    // The role decides, so the caption may be anything; with several visible accepting buttons the
    // last one found is taken.
    QAbstractButton* accept = nullptr;
    for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>())
        for (QAbstractButton* b : box->buttons())
            if (b->isVisible() && box->buttonRole(b) == QDialogButtonBox::AcceptRole)
                accept = b;
    if (accept == nullptr)
        Fail(QString("\"%1\" has no accepting button").arg(dialog->windowTitle()));
    CheckReachable(accept);
    // Set only after the checks have passed, so a failed command leaves the name box as it was.
    name->setEditText(file);
    QPointer<QWidget> target = accept;
    Later([target] {
        if (!target.isNull())
            ClickAt(target, target->rect().center(), TClick::Left, Qt::NoModifier);
    });
    QJsonObject out = DialogJson(dialog);
    out["pressed"] = Plain(accept->text());
    return out;
}

QJsonObject TTestDriver::Grab(const QJsonObject& cmd) {
    const QString file = cmd.value("file").toString();
    if (file.isEmpty())
        Fail("give the \"file\" to save to");
    QPixmap picture;
    // grab() paints the window itself, so whatever covers it on the screen is not in the picture;
    // with neither key the whole primary screen is taken as it looks.
    if (cmd.contains("path") || cmd.contains("title")) {
        picture = FindWidget(cmd)->window()->grab();
    } else {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr)
            Fail("no screen");
        picture = screen->grabWindow(0);
    }
    if (picture.isNull() || !picture.save(file, "PNG"))
        Fail("cannot save the picture to " + file);
    return {{"file", file}, {"w", picture.width()}, {"h", picture.height()}};
}

} // namespace

// Without the variable, or with an empty one, there is no driver and the program runs as usual; a
// failure to listen is reported on stderr and likewise gives null. The caller owns the driver, and
// freeing it also ends the server, which is its child object.
std::unique_ptr<QObject> StartTestDriver() {
    const char* path = std::getenv("QUORVEL_TEST_DRIVER");
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    auto driver = std::make_unique<TTestDriver>(QFile::decodeName(path));
    QString error;
    if (!driver->Listen(&error)) {
        std::fprintf(stderr, "quorvel: the test driver cannot listen on %s: %s\n", path,
                     error.toLocal8Bit().constData());
        return nullptr;
    }
    WriteLog(std::string("TestDriver: listening on ") + path);
    return driver;
}
