// The emoticons' pictures, the picker offscreen, and the reply editor's typed and picked
// emoticons.
#include "chat/emoticontable.h"
#include "desktop/chat/emoticonpictures.h"
#include "desktop/chat/quorvelemoticons.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

QApplication& UiApp() {
    static int argc = 1;
    static char name[] = "desktop_chat_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // One application for every test of this executable, whichever file makes it first.
    if (QCoreApplication::instance() == nullptr)
        new QApplication(argc, argv);
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

class EmoticonsTest : public ::testing::Test {
  protected:
    void SetUp() override { UiApp(); }
};

TEST_F(EmoticonsTest, TwelveDistinctPaintedPictures) {
    const std::vector<QPixmap> list = EmoticonImageList();
    ASSERT_EQ(list.size(), 12u);
    std::set<QByteArray> seen;
    for (const QPixmap& pixmap : list) {
        ASSERT_EQ(pixmap.size(), QSize(30, 30));
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);   // the corner is transparent
        EXPECT_NE(qAlpha(image.pixel(15, 15)), 0); // the face is painted
        seen.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    EXPECT_EQ(seen.size(), 12u);
    EXPECT_TRUE(EmoticonPixmap(12).isNull());
    EXPECT_EQ(EmoticonPixmap(3, 40).size(), QSize(40, 40));
}

TEST_F(EmoticonsTest, ReceivedNamesFindTheirPictures) {
    QPixmap bitmap;
    ASSERT_TRUE(FindEmoticon(QStringLiteral("Blush"), bitmap));
    EXPECT_EQ(bitmap.toImage(), EmoticonPixmap(11).toImage());
    QPixmap other;
    EXPECT_FALSE(FindEmoticon(QStringLiteral("Facepalm"), other));
    EXPECT_TRUE(other.isNull());

    // The chat document draws a received emoticon from its reference; an unknown name draws nothing.
    TChatDocument document;
    document.setHtml(QString::fromStdString("<p>" + EmoticonImageHtml(5) + "</p>"));
    const QVariant grin =
        document.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("qvemoticon:Big%20Grin")));
    ASSERT_TRUE(grin.canConvert<QImage>());
    EXPECT_EQ(grin.value<QImage>(), EmoticonPixmap(5).toImage());
    EXPECT_FALSE(
        document.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("qvemoticon:Nope"))).isValid());
}

TEST_F(EmoticonsTest, PickerGeometry) {
    EXPECT_EQ(PickerSize(12, 6, QSize(40, 40)), QSize(242, 82));
    EXPECT_EQ(PickerSize(13, 6, QSize(40, 40)), QSize(242, 122));
    const QRect work(0, 0, 1000, 700);
    struct Case {
        QPoint Origin;
        QPoint Expected;
    };
    const Case cases[] = {
        {{100, 100}, {100, 125}},            // below, left edges together
        {{900, 100}, {900 + 30 - 242, 125}}, // would pass the right edge: right-aligned
        {{100, 650}, {100, 650 - 82}},       // would pass the bottom: above
        {{758, 593}, {758, 618}},            // exactly fits both ways
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickerPosition(c.Origin, QSize(30, 25), QSize(242, 82), work), c.Expected) << c.Origin.x();
}

TEST_F(EmoticonsTest, ThePickerShowsEveryEmoticonAndReportsTheOnePicked) {
    QWidget window;
    window.resize(300, 200);
    auto* button = new QToolButton(&window);
    button->setObjectName(QStringLiteral("btnEmoticons"));
    button->setGeometry(10, 10, 30, 25);
    window.show();

    TEmoticons picker;
    picker.Images = EmoticonImageList();
    picker.Button = button;
    int picked = -1;
    int calls = 0;
    picker.OnPicked = [&](TEmoticons& sender) {
        picked = sender.Index;
        ++calls;
    };
    picker.Popup();
    QWidget* form = picker.PickerForm();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->size(), QSize(242, 82));
    EXPECT_EQ(QPoint(picker.X, picker.Y), form->pos());
    const QList<QToolButton*> buttons = form->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 12);
    auto* blush = form->findChild<QToolButton*>(QStringLiteral("Emoticon11"));
    ASSERT_NE(blush, nullptr);
    EXPECT_EQ(blush->pos(), QPoint(1 + 5 * 40, 1 + 40));
    EXPECT_EQ(blush->size(), QSize(40, 40));
    EXPECT_EQ(blush->accessibleName(), QStringLiteral("Blush"));
    EXPECT_EQ(blush->property("skin").toString(), QStringLiteral("os_button_flat_resize"));
    EXPECT_EQ(form->findChild<QWidget*>(QStringLiteral("EmoticonPanel"))->property("skin").toString(),
              QStringLiteral("os_panel_white"));

    blush->click();
    EXPECT_EQ(picked, 11);
    EXPECT_EQ(picker.Index, 11);
    EXPECT_EQ(calls, 1);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(picker.PickerForm(), nullptr); // closed and gone

    // Opening it again builds a fresh one.
    picker.Popup();
    ASSERT_NE(picker.PickerForm(), nullptr);
    picker.PickerForm()->findChild<QToolButton*>(QStringLiteral("Emoticon0"))->click();
    EXPECT_EQ(picked, 0);
}

TEST_F(EmoticonsTest, TheReplyEditorTurnsTypedCodesIntoPictures) {
    QTextEdit editor;
    editor.setDocument(new TChatDocument(&editor));
    editor.setPlainText(QStringLiteral("hello :-)"));
    ASSERT_TRUE(ReplaceTypedEmoticon(editor));
    const QString html = editor.toHtml();
    EXPECT_TRUE(html.contains(QStringLiteral("src=\"qvemoticon:Smile\""))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("alt=\"EMOTICON\r\nSmile\r\n|Smile\""))) << html.toStdString();
    // The picture and its space (plain text shows the no-break space as a space).
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("hello ") + QChar(0xFFFC) + QChar(u' '));
    EXPECT_TRUE(editor.textCursor().atEnd());
    EXPECT_FALSE(ReplaceTypedEmoticon(editor));

    // A greater-than sign typed before ":(" gives Angry; ":(" alone Sad.
    editor.setPlainText(QStringLiteral(">:( and :("));
    ASSERT_TRUE(ReplaceTypedEmoticon(editor));
    EXPECT_TRUE(editor.toHtml().contains(QStringLiteral("qvemoticon:Angry")));
    EXPECT_FALSE(editor.toHtml().contains(QStringLiteral("qvemoticon:Sad")));
    ASSERT_TRUE(ReplaceTypedEmoticon(editor));
    EXPECT_TRUE(editor.toHtml().contains(QStringLiteral("qvemoticon:Sad")));

    // A picked emoticon goes in at the caret.
    editor.setPlainText(QStringLiteral("ab"));
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(1);
    editor.setTextCursor(cursor);
    InsertPickedEmoticon(editor, 8);
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("a") + QChar(0xFFFC) + QStringLiteral("b"));
    EXPECT_TRUE(editor.toHtml().contains(QStringLiteral("qvemoticon:Cool")));

    // The picture is one character of the editor: one Backspace right after it removes it.
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(&editor, &backspace);
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("ab"));
    EXPECT_FALSE(editor.toHtml().contains(QStringLiteral("EMOTICON")));
}

TEST_F(EmoticonsTest, ATypedCodeKeepsTheUndoHistory) {
    QTextEdit editor;
    editor.setDocument(new TChatDocument(&editor));
    editor.insertPlainText(QStringLiteral("first line"));
    editor.insertPlainText(QStringLiteral(" :-)"));
    ASSERT_TRUE(ReplaceTypedEmoticon(editor));
    // One undo takes the picture back to its code; what was typed before stays undoable too.
    editor.undo();
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("first line :-)"));
    EXPECT_TRUE(editor.document()->isUndoAvailable());
    editor.redo();
    EXPECT_TRUE(editor.toHtml().contains(QStringLiteral("qvemoticon:Smile")));
}

} // namespace
