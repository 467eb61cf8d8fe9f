// The test driver end-end scripts use: a client on its own thread drives a small window through
// the socket while the GUI thread serves it, modal windows and context menus included.
#ifdef QV_TEST_DRIVER

#include "desktop/app/testdriver.h"

#include "tests/desktop/desktopapp.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"

#include <QAbstractTextDocumentLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalSocket>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

// The window the script drives: a name box, a list (double click and context menu), a text view
// with pictures (a right click names the one under it), a button that asks a modal question, and a
// label that tells what happened.
struct TDrivenWindow {
    // Window is the Qt parent of the widgets the pointers below refer to, so it deletes them;
    // nothing else here may free them.
    QWidget Window;
    QLineEdit* Name;
    QListWidget* List;
    QTextEdit* Text;
    QLabel* Answer;

    // The object names set here are the script's addresses: it reaches the name box as
    // "DrivenFrm/editName". Renaming a widget means changing the paths in the test too. The
    // handlers capture this, so the struct has to stay where it was built.
    TDrivenWindow() {
        Window.setObjectName("DrivenFrm");
        Window.setWindowTitle("Driven window");
        auto* layout = new QVBoxLayout(&Window);
        Name = new QLineEdit(&Window);
        Name->setObjectName("editName");
        List = new QListWidget(&Window);
        List->setObjectName("listItems");
        for (const char* text : {"one", "two", "three"})
            List->addItem(text);
        List->item(2)->setFlags(List->item(2)->flags() | Qt::ItemIsUserCheckable);
        // A list item shows a check box only once it has a check state. This gives "three" one;
        // "one" and "two" have none, which is why the script expects null for the first row's
        // "check" and 0 for the third's.
        List->item(2)->setCheckState(Qt::Unchecked);
        List->setContextMenuPolicy(Qt::CustomContextMenu);
        Text = new QTextEdit(&Window);
        Text->setObjectName("viewText");
        Text->setReadOnly(true);
        QImage picture(24, 24, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        // Both img tags in the HTML name this one resource, so only their alt texts tell the
        // pictures apart.
        Text->document()->addResource(QTextDocument::ImageResource, QUrl("pic:one"), picture);
        // The second picture far below the first, out of view until scrolled to.
        Text->setHtml("<p>a <img src=\"pic:one\" alt=\"first picture\"> b</p>" +
                      QString("<p>line</p>").repeated(60) +
                      "<p><img src=\"pic:one\" alt=\"second picture\"></p>");
        Text->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(Text, &QWidget::customContextMenuRequested, Text, [this](const QPoint& at) {
            // The signal gives a point in the viewport, while hitTest wants one in the whole
            // document, so the scrolled distance is added: a click at y 30 with the view scrolled
            // by 900 is tested at y 930. With ExactHit the result is -1 when no text or picture
            // lies under the point.
            const int position = Text->document()->documentLayout()->hitTest(
                at + QPoint(0, Text->verticalScrollBar()->value()), Qt::ExactHit);
            QTextCursor cursor(Text->document());
            // A cursor's charFormat is that of the character before it, so the cursor goes one
            // past the character that was hit. A miss (-1) becomes position 0, which is valid, and
            // the test of position below turns it into "no picture".
            cursor.setPosition(position + 1);
            const QTextCharFormat format = cursor.charFormat();
            Answer->setText(position >= 0 && format.isImageFormat()
                                ? "picture " + format.property(QTextFormat::ImageAltText).toString()
                                : "no picture");
        });
        auto* ask = new QPushButton("&Ask", &Window);
        ask->setObjectName("btnAsk");
        Answer = new QLabel(&Window);
        Answer->setObjectName("lblAnswer");
        // The casts give the braces a single element type, without which the loop could not deduce
        // its list. The order is the order from top to bottom in the window.
        for (QWidget* w :
             {static_cast<QWidget*>(Name), static_cast<QWidget*>(List), static_cast<QWidget*>(Text),
              static_cast<QWidget*>(ask), static_cast<QWidget*>(Answer)})
            layout->addWidget(w);
        QObject::connect(List, &QListWidget::itemDoubleClicked, Answer,
                         [this](QListWidgetItem* item) { Answer->setText("double " + item->text()); });
        QObject::connect(List, &QWidget::customContextMenuRequested, List, [this](const QPoint& at) {
            // The menu lives on the stack and exec runs its own event loop, so this handler
            // returns only when the menu has closed. Requests made meanwhile are served inside
            // that loop.
            QMenu menu(List);
            menu.setObjectName("popupList");
            QAction* remove = menu.addAction("&Remove");
            // Disabled on purpose: the script checks that choosing it is refused.
            menu.addAction("Keep")->setEnabled(false);
            // The row is looked up before the menu runs, so the one removed is the one that was
            // under the click, whatever happens while the menu is open. It is null when the click
            // hit no row.
            QListWidgetItem* item = List->itemAt(at);
            // exec returns null when the menu closes without a choice, which never equals remove.
            // Deleting a QListWidgetItem also takes it out of its list.
            if (menu.exec(List->viewport()->mapToGlobal(at)) == remove && item != nullptr)
                delete item;
        });
        QObject::connect(ask, &QPushButton::clicked, Answer, [this] {
            QDialog box(&Window);
            box.setObjectName("AskFrm");
            box.setWindowTitle("Ask");
            auto* boxLayout = new QVBoxLayout(&box);
            boxLayout->addWidget(new QLabel("Really?", &box));
            auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, &box);
            boxLayout->addWidget(buttons);
            QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
            QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
            // The label changes only after the box has closed and exec has returned, so "yes" or
            // "no" there means that the modal loop is over.
            Answer->setText(box.exec() == QDialog::Accepted ? "yes" : "no");
        });
        Window.resize(400, 500);
        Window.show();
    }
};

// The script's side: one blocking connection, on the client's thread.
class TClient {
  public:
    // The waitFor calls need no event loop, so the socket works on a plain std::thread. It has to
    // be made and used on that same thread.
    explicit TClient(const QString& path) {
        socket_.connectToServer(path);
        connected_ = socket_.waitForConnected(10000);
    }
    bool Connected() const { return connected_; }

    // Compact JSON holds no line breaks, so each request is exactly one line, as the newline added
    // by Raw requires.
    QJsonObject Call(const QJsonObject& request) {
        return Raw(QJsonDocument(request).toJson(QJsonDocument::Compact));
    }

    // Takes bytes as they are, so that a malformed request can be sent too. An answer may arrive
    // in pieces, hence the loop until a whole line is there; the 20 seconds apply to each wait for
    // more data. Silence gives an answer with ok false, and a line that is no JSON object gives an
    // empty one.
    QJsonObject Raw(const QByteArray& line) {
        socket_.write(line + '\n');
        socket_.waitForBytesWritten(10000);
        while (!socket_.canReadLine())
            if (!socket_.waitForReadyRead(20000))
                return {{"ok", false}, {"error", "no answer"}};
        return QJsonDocument::fromJson(socket_.readLine()).object();
    }

    // Asks until the answer satisfies `done` (the driver answers before a click is carried out).
    QJsonObject Until(const QJsonObject& request, const std::function<bool(const QJsonObject&)>& done) {
        // 200 tries with 50 ms between them make about 10 seconds, plus the time of the calls.
        // Running out records a failure but does not stop the script: the caller gets the last
        // answer.
        QJsonObject answer;
        for (int i = 0; i < 200; ++i) {
            answer = Call(request);
            if (done(answer))
                return answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "never: " << QJsonDocument(answer).toJson().constData();
        return answer;
    }

  private:
    QLocalSocket socket_;
    bool connected_ = false;
};

QString TextOf(const QJsonObject& answer) {
    return answer.value("text").toString();
}

// Takes the first text of each row. An answer without rows, such as an error, gives an empty list.
QStringList RowTexts(const QJsonObject& answer) {
    QStringList out;
    for (const QJsonValue& row : answer.value("rows").toArray())
        out << row.toObject().value("texts").toArray().first().toString();
    return out;
}

TEST(TestDriver, AScriptDrivesWindowsModalBoxesAndMenus) {
    DesktopApp();
    const std::string path = (std::filesystem::path(testsupport::TestHome()) / "driver.sock").string();
    // The variable is set only around the start of the driver, and removed again before anything
    // else runs.
    setenv("QUORVEL_TEST_DRIVER", path.c_str(), 1);
    const std::unique_ptr<QObject> driver = StartTestDriver();
    unsetenv("QUORVEL_TEST_DRIVER");
    ASSERT_NE(driver, nullptr);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits: a socket's mode of 0140600 leaves 0600, which lets only
    // its owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The window and the flag are declared before the thread that uses them by reference, and the
    // join below comes before they are destroyed.
    TDrivenWindow window;
    std::atomic<bool> finished = false;
    std::thread script([&] {
        // However the script ends (a failed ASSERT returns early), the GUI thread stops waiting.
        struct TFinished {
            std::atomic<bool>& Flag;
            ~TFinished() { Flag = true; }
        } finish{finished};
        TClient client(QString::fromStdString(path));
        ASSERT_TRUE(client.Connected());
        auto widget = [](const char* name) { return QJsonObject{{"cmd", "find"}, {"path", name}}; };

        // What is shown, and errors that say what was wrong.
        const QJsonObject windows = client.Call({{"cmd", "windows"}});
        ASSERT_TRUE(windows.value("ok").toBool());
        EXPECT_TRUE(QJsonDocument(windows).toJson().contains("\"Driven window\""));
        const QJsonObject missing = client.Call(widget("DrivenFrm/nothing"));
        EXPECT_FALSE(missing.value("ok").toBool());
        EXPECT_TRUE(missing.value("error").toString().contains("no visible widget \"DrivenFrm/nothing\""));
        // The default of true makes a missing "ok" fail the check: the driver has to say false
        // itself.
        EXPECT_EQ(client.Raw("{not json").value("ok").toBool(true), false);
        EXPECT_EQ(client.Call({{"cmd", "fly"}}).value("error").toString(), "unknown command \"fly\"");
        EXPECT_EQ(client.Call({{"cmd", "find"}, {"title", "^Driven"}}).value("class").toString(), "QWidget");

        // Keys: characters, then Ctrl+A and a character that replaces the selection.
        client.Call({{"cmd", "type"}, {"path", "DrivenFrm/editName"}, {"text", "Hi there"}});
        client.Until(widget("DrivenFrm/editName"),
                     [](const QJsonObject& a) { return TextOf(a) == "Hi there"; });
        // Ctrl+A selects "Hi there", so the X typed next replaces it; without the selection the
        // box would read "Hi thereX".
        client.Call(
            {{"cmd", "type"}, {"path", "DrivenFrm/editName"}, {"keys", QJsonArray{"ctrl+A"}}, {"text", ""}});
        client.Call({{"cmd", "type"}, {"path", "DrivenFrm/editName"}, {"text", "X"}});
        client.Until(widget("DrivenFrm/editName"), [](const QJsonObject& a) { return TextOf(a) == "X"; });

        // Items: rows with their check state; an item's check box; a double click on a row.
        const QJsonObject items = client.Call({{"cmd", "items"}, {"path", "DrivenFrm/listItems"}});
        EXPECT_EQ(RowTexts(items), (QStringList{"one", "two", "three"}));
        // The default of -1 tells a missing state from Qt::Unchecked, which is 0. After the check
        // command the same row must read 2, Qt::Checked.
        EXPECT_EQ(items.value("rows").toArray()[2].toObject().value("check").toInt(-1), 0);
        EXPECT_TRUE(items.value("rows").toArray()[0].toObject().value("check").isNull());
        client.Call({{"cmd", "check"}, {"path", "DrivenFrm/listItems"}, {"item", "three"}});
        EXPECT_EQ(client.Call({{"cmd", "items"}, {"path", "DrivenFrm/listItems"}})
                      .value("rows")
                      .toArray()[2]
                      .toObject()
                      .value("check")
                      .toInt(),
                  2);
        client.Call({{"cmd", "doubleclick"}, {"path", "DrivenFrm/listItems"}, {"item", "two"}});
        client.Until(widget("DrivenFrm/lblAnswer"),
                     [](const QJsonObject& a) { return TextOf(a) == "double two"; });
        EXPECT_TRUE(client.Call({{"cmd", "click"}, {"path", "DrivenFrm/listItems"}, {"item", "four"}})
                        .value("error")
                        .toString()
                        .startsWith("no item \"four\""));

        // A text view's pictures, by their alt texts; one out of view is scrolled to and clicked.
        const QJsonArray images =
            client.Call({{"cmd", "items"}, {"path", "DrivenFrm/viewText"}}).value("images").toArray();
        ASSERT_EQ(images.size(), 2);
        EXPECT_EQ(images[0].toObject().value("alt").toString(), "first picture");
        EXPECT_TRUE(images[0].toObject().value("shown").toBool());
        EXPECT_FALSE(images[1].toObject().value("shown").toBool());
        // The second picture comes first because reaching it scrolls the first out of view, so
        // each round has to scroll. The expected label differs each time, so a text left from the
        // round before cannot pass.
        for (const char* which : {"second", "first"}) {
            client.Call(
                {{"cmd", "rightclick"}, {"path", "DrivenFrm/viewText"}, {"item_re", QString("^") + which}});
            client.Until(widget("DrivenFrm/lblAnswer"), [which](const QJsonObject& a) {
                return TextOf(a) == QString("picture ") + which + " picture";
            });
        }
        EXPECT_TRUE(client.Call({{"cmd", "click"}, {"path", "DrivenFrm/viewText"}, {"item", "third picture"}})
                        .value("error")
                        .toString()
                        .startsWith("no picture \"third picture\""));

        // A modal question: served inside its own loop, the window behind it out of reach.
        client.Call({{"cmd", "click"}, {"path", "DrivenFrm/btnAsk"}});
        // The click on Ask is answered before the box is up, so the script asks until a box is
        // reported.
        const QJsonObject box = client.Until({{"cmd", "messagebox"}},
                                             [](const QJsonObject& a) { return a.value("ok").toBool(); });
        EXPECT_EQ(box.value("title").toString(), "Ask");
        EXPECT_EQ(TextOf(box), "Really?");
        EXPECT_EQ(box.value("buttons").toArray().size(), 2);
        EXPECT_TRUE(client.Call({{"cmd", "click"}, {"path", "DrivenFrm/btnAsk"}})
                        .value("error")
                        .toString()
                        .contains("blocked by the modal window AskFrm"));
        EXPECT_TRUE(client.Call({{"cmd", "messagebox"}, {"press", "Yes"}}).value("ok").toBool());
        client.Until(widget("DrivenFrm/lblAnswer"), [](const QJsonObject& a) { return TextOf(a) == "yes"; });

        // A context menu: listed while it shows, its item clicked; a disabled item refused.
        client.Call({{"cmd", "rightclick"}, {"path", "DrivenFrm/listItems"}, {"item", "one"}});
        const QJsonObject menus = client.Until(
            {{"cmd", "menu"}}, [](const QJsonObject& a) { return !a.value("menus").toArray().isEmpty(); });
        const QJsonArray actions = menus.value("menus").toArray()[0].toObject().value("actions").toArray();
        ASSERT_EQ(actions.size(), 2);
        // The action was added as "&Remove"; the driver reports it without the mnemonic mark.
        EXPECT_EQ(actions[0].toObject().value("text").toString(), "Remove");
        // The refusal must leave the menu open, since the next call picks Remove from the same
        // menu.
        EXPECT_FALSE(client.Call({{"cmd", "menu"}, {"text", "Keep"}}).value("ok").toBool());
        EXPECT_TRUE(client.Call({{"cmd", "menu"}, {"text", "Remove"}}).value("ok").toBool());
        // The row goes only after the menu's exec has returned, so the list is asked until it has
        // changed.
        client.Until({{"cmd", "items"}, {"path", "DrivenFrm/listItems"}}, [](const QJsonObject& a) {
            return RowTexts(a) == QStringList{"two", "three"};
        });

        // A picture of the window.
        const std::string png = (std::filesystem::path(testsupport::TestHome()) / "driven.png").string();
        EXPECT_TRUE(
            client.Call({{"cmd", "grab"}, {"path", "DrivenFrm"}, {"file", QString::fromStdString(png)}})
                .value("ok")
                .toBool());
        // Checks only that a file of some size was written, not what it shows.
        EXPECT_GT(std::filesystem::file_size(png), 100u);
    });
    // The GUI thread has to wait here before it joins: a bare join would block it, and the driver
    // could then answer nothing the script asks.
    const bool done = testsupport::WaitUntil([&] { return finished.load(); }, 60000);
    script.join();
    EXPECT_TRUE(done);
}

} // namespace

#endif
