// The chat windows between homes: alice's windows run offscreen in this process (found by object
// name); her friends are helper processes whose chat runs through the same controller, and every
// line travels the whole road through the real chat plug-in on both sides.
#include "chat/chatformcontroller.h"
#include "chat/partialmessages.h"
#include "chat/receiverids.h"
#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/base/pathinfo.h"
#include "common/crypto/vxsecurity.h"
#include "common/db/contactslist.h"
#include "common/db/sharedentity.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userstable.h"
#include "common/settings/transportsettings.h"
#include "desktop/chat/chatform.h"
#include "desktop/chat/chatmanager.h"
#include "desktop/chat/dropremoteobjectsource.h"
#include "desktop/chat/friendsselectionform.h"
#include "desktop/chat/personrow.h"
#include "desktop/controls/themeicon.h"
#include "desktop/dialogs/skindatamodule.h"
#include "desktop/downloads/friendfilenames.h"
#include "desktop/downloads/newsystemimages.h"
#include "network/dmvexaline.h"
#include "network/nodeinformation.h"
#include "network/pluginwiring.h"
#include "network/registeredmessages.h"
#include "network/tessalypool.h"
#include "platform/files.h"
#include "platform/pump.h"
#include "platform/registry.h"
#include "sharing/downloadmanager.h"
#include "sharing/fslocalutils.h"
#include "sharing/props/qtimage/qtpicturereader.h"
#include "tests/chat/chatfixture.h"
#include "tests/network/rawhttp.h"
#include "tests/support/guiapp.h"
#include "tests/support/helperprocess.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace chattest {
namespace {

void UiApp() {
    static int argc = 1;
    static char name[] = "desktop_chat_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (QCoreApplication::instance() == nullptr)
        new QApplication(argc, argv);
}

// The bytes of a file (empty when it can't be read).
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A friend's address where the kernel takes every connection and nobody ever answers: a request
// there waits for its whole time-out. Closing it resets what waits.
class TSilentFriend {
  public:
    TSilentFriend() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ >= 0)
            ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no listening socket";
        port_ = ntohs(address.sin_port);
    }
    ~TSilentFriend() { Close(); }
    TSilentFriend(const TSilentFriend&) = delete;
    TSilentFriend& operator=(const TSilentFriend&) = delete;
    int Port() const { return port_; }
    // How many connections were made to him so far (each is taken and kept open, unanswered).
    int Connections() {
        if (fd_ < 0)
            return static_cast<int>(taken_.size());
        for (;;) {
            const int taken = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (taken < 0)
                break;
            taken_.push_back(taken);
        }
        return static_cast<int>(taken_.size());
    }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        for (const int taken : taken_)
            ::close(taken);
        taken_.clear();
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> taken_;
};

// The text of the next modal message box, which is closed; empty when none shows in time.
std::shared_ptr<QString> NextMessageText(int timeoutMs = 20000) {
    auto text = std::make_shared<QString>();
    testsupport::WhenModalShows(
        [text](QWidget* box) {
            for (QLabel* label : box->findChildren<QLabel*>())
                *text += label->text() + "\n";
            box->close();
        },
        timeoutMs);
    return text;
}

// A friend in a helper process, and what he says.
struct TFriend {
    std::unique_ptr<testsupport::HelperProcess> process;
    std::string name;
    int port = 0;
    std::string key;

    // The next line that starts with prefix (earlier lines are skipped).
    std::string Next(const std::string& prefix) { return NextOf({prefix}); }
    // The next line that starts with one of the prefixes.
    std::string NextOf(std::initializer_list<std::string> prefixes) {
        for (int i = 0; i < 200; ++i) {
            bool ok = false;
            const std::string line = process->ReadLine(20000, &ok);
            if (!ok)
                return {};
            for (const std::string& prefix : prefixes)
                if (line.rfind(prefix, 0) == 0)
                    return line;
        }
        return {};
    }
    void Tell(const std::string& command) {
        process->WriteLine(command);
        Next("done");
    }
};

// The chat windows' clock, moved by hand, and their typing tick, fired by hand: installed for the
// windows made while it lives (the fixture puts the program's hooks back for the next test).
class TDrivenClock {
  public:
    TDrivenClock() {
        TChatFormController::SetListenerHooks(
            {[tick = tick_](std::function<void()> listener) {
                 tick->push_back(std::move(listener));
                 return static_cast<int>(tick->size());
             },
             [tick = tick_](int id) { (*tick)[static_cast<std::size_t>(id) - 1] = nullptr; }, nullptr,
             nullptr, [now = now_] { return now->load(); }});
    }
    ~TDrivenClock() { TChatFormController::SetListenerHooks({}); }
    TDrivenClock(const TDrivenClock&) = delete;
    TDrivenClock& operator=(const TDrivenClock&) = delete;

    std::int64_t Now() const { return now_->load(); }
    void Set(std::int64_t ms) { now_->store(ms); }
    void Advance(std::int64_t ms) { now_->fetch_add(ms); }
    // The universal timer's typing tick, to every window that listens.
    void Tick() {
        for (const std::function<void()>& listener : *tick_)
            if (listener)
                listener();
    }

  private:
    // Far from 0, as a steady clock is.
    std::shared_ptr<std::atomic<std::int64_t>> now_ =
        std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
    std::shared_ptr<std::vector<std::function<void()>>> tick_ =
        std::make_shared<std::vector<std::function<void()>>>();
};

class ChatWindowsTest : public ChatTest {
  protected:
    void SetUp() override {
        UiApp();
        // The program reads pictures of every format Qt knows; so do these windows.
        InstallQtPictureReader();
        ChatTest::SetUp();
        TChatFormController::SetListenerHooks({});
        // The plug-in asks the core for the conversation's nodes, as in the program.
        services->SetNotify(nullptr);
        services = MakeComObject<TQuorvelCoreServices>(PeerCoreServicesHooks());
        services->SetNotify(object.Get());
        platform::Registry::WriteString(platform::Hive::LocalMachine,
                                        "Software\\Quorvel\\Harbrook\\Known Servers", "Chat", QV_MURMEX_PATH);
        LoadPlugins(services.Get());
        InstallPluginHooks(object.Get());
        peer = std::make_unique<testsupport::PeerResponder>(LocalPeer());
    }
    void TearDown() override {
        FreeChatManager();
        FreeDownloadManager();
        for (TFriend& f : friends) {
            f.process->CloseInput();
            EXPECT_EQ(f.process->Wait(), 0) << f.name;
        }
        friends.clear();
        TFPThread::WaitForAll(30000);
        WaitUntil([] { return TChatFormController::LiveCores() == 0; }, 10000);
        FreeTessalyPool();
        peer.reset();
        RemovePluginHooks();
        FreeRegisteredMessages();
        FreeDataModule1();
        ChatTest::TearDown();
    }

    // withFiles: the friend also serves the files he offers (the file-serving plug-in).
    TFriend& StartFriend(const std::string& name, bool withFiles = false) {
        TFriend f;
        f.name = name;
        std::vector<std::string> arguments{
            "chat-friend",       testsupport::TestHome() + "/" + name, name,          "alice",
            vectors::kPublic512, std::to_string(peer->Port()),         QV_MURMEX_PATH};
        if (withFiles)
            arguments.push_back(QV_TESSALY_PATH);
        f.process = std::make_unique<testsupport::HelperProcess>(arguments);
        std::istringstream ready(f.process->ReadLine());
        std::string word;
        ready >> word >> f.port >> f.key;
        EXPECT_EQ(word, "ready");
        TTransportSettings::StoreNodeInfo({name, "127.0.0.1", f.port, 0, "Online", f.key, kNodeFlagOnline});
        friends.push_back(std::move(f));
        return friends.back();
    }

    // Types text into the reply editor and presses Enter, as the user does.
    static void TypeAndSend(TChatFrm& form, const QString& text) {
        auto* reply = form.findChild<QTextEdit*>("htmlResponse");
        ASSERT_NE(reply, nullptr);
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
            QApplication::sendEvent(reply, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(c));
            QApplication::sendEvent(reply, &release);
        }
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(reply, &enter);
    }
    static QString View(TChatFrm& form) { return form.findChild<QTextBrowser*>("htmlChat")->toHtml(); }
    // Drags data over the participant list and drops it there, as a drag from the friends list
    // does; whether the list took the drop.
    static bool DropOnParticipants(TChatFrm& form, QMimeData* mime) {
        QWidget* target = form.findChild<QListWidget*>("osContacts")->viewport();
        const QPoint at = target->rect().center();
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, actions, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDragMoveEvent move(at, actions, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        if (!move.isAccepted())
            return false;
        QDropEvent drop(QPointF(at), actions, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }
    // A left click in the middle of a widget, or at a point of it.
    static void Click(QWidget* widget, QPoint at = QPoint(-1, -1)) {
        if (at == QPoint(-1, -1))
            at = widget->rect().center();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(widget, &event);
        }
    }

    // The items an editor of the window shows, in order.
    static std::vector<TChatFrm::TItemAt> Items(TChatFrm& form, const char* editorName) {
        auto* editor = form.findChild<QTextEdit*>(editorName);
        std::vector<TChatFrm::TItemAt> items;
        for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat()) {
                    const TChatFrm::TItemAt item = form.ItemAtPosition(editor, it.fragment().position());
                    if (item.Found && !item.Emoticon)
                        items.push_back(item);
                }
        return items;
    }
    // The picture the editor shows for an item: what its document loaded for the item's image.
    static QImage ItemImage(TChatFrm& form, const char* editorName, const TChatFrm::TItemAt& item) {
        auto* editor = form.findChild<QTextEdit*>(editorName);
        QTextCursor cursor(editor->document());
        cursor.setPosition(item.Position + 1);
        const QString source = cursor.charFormat().toImageFormat().name();
        return editor->document()->resource(QTextDocument::ImageResource, QUrl(source)).value<QImage>();
    }
    static QStringList MenuEntries(QMenu* menu) {
        QStringList entries;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                entries << action->text() + (action->isEnabled() ? "" : " (off)");
        return entries;
    }

    std::unique_ptr<testsupport::PeerResponder> peer;
    std::deque<TFriend> friends; // references stay valid as friends are added
};

TEST_F(ChatWindowsTest, OneToOneBothWaysWithEmoticonsTypingSanitisingAndSaving) {
    TFriend& bob = StartFriend("bob");
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), "Chat with bob");
    const std::string opened = bob.Next("conversation ");
    EXPECT_EQ(opened, "conversation " + form->Controller().ConversationId() + " alice");

    // Alice types: a typing notice goes, and the line, where the typed code becomes the emoticon.
    // Each goes by a queue of its own (a notice never holds up a line), so either may come first.
    TypeAndSend(*form, "hello :-)");
    std::string typing, line;
    for (int i = 0; i < 2; ++i) {
        const std::string next = bob.NextOf({"typing ", "line "});
        (next.starts_with("typing ") ? typing : line) = next;
    }
    EXPECT_EQ(typing, "typing alice");
    EXPECT_NE(line.find("alice says: </span>"), std::string::npos) << line;
    EXPECT_NE(line.find("hello"), std::string::npos) << line;
    EXPECT_NE(line.find("qvemoticon:Smile"), std::string::npos) << line;
    EXPECT_TRUE(View(*form).contains("hello"));

    // Bob answers with an emoticon and with hostile HTML: the view shows sanitised text and
    // loads nothing a message names.
    bob.Tell("say <span class=\"name\">carol says: </span>hi <img src=\"x\" class=\"emoticon\" "
             "alt=\"EMOTICON&#13;&#10;Wink&#13;&#10;|Wink\"/>"
             "<script>alert(1)</script><b onclick=\"alert(2)\">bold</b><img src=\"file:///dev/zero\" "
             "alt=\"zero\" onerror=\"alert(3)\"/>"
             "<form action=\"http://example.invalid\"><input name=\"q\"/></form><a "
             "href=\"http://example.invalid/\">link</a>");
    ASSERT_TRUE(WaitUntil([&] { return View(*form).contains("bold"); }));
    const QString view = View(*form);
    EXPECT_TRUE(view.contains("qvemoticon:Wink")) << view.toStdString();
    EXPECT_TRUE(view.contains("bob says: ")) << view.toStdString();
    EXPECT_FALSE(view.contains("carol says")) << view.toStdString();
    for (const char* gone :
         {"alert", "script", "onclick", "onerror", "/dev/zero", "file:", "example.invalid", "<input"})
        EXPECT_FALSE(view.contains(gone)) << gone;
    EXPECT_TRUE(view.contains("zero"));
    EXPECT_TRUE(view.contains("link"));

    // Bob types: alice's typing line names him (its end is the typing marks' test).
    bob.Tell("typing");
    ASSERT_TRUE(WaitUntil([&] { return form->TypingLine() == "bob is typing a message"; }));
    EXPECT_TRUE(form->findChild<QLabel*>("lblFriendIsTyping")->isVisibleTo(form));

    // A long message arrives in chunks, whole.
    bob.Tell("long 20005");
    auto* chatView = form->findChild<QTextBrowser*>("htmlChat");
    ASSERT_TRUE(WaitUntil([&] { return chatView->toPlainText().count("0123456789") >= 2000; }));
    EXPECT_TRUE(chatView->toPlainText().contains("012345678901234\n") ||
                chatView->toPlainText().endsWith("01234") || chatView->toPlainText().contains("01234\n"));

    // The saved chat is sanitised HTML that declares UTF-8 and names its pictures.
    const QString saved = QString::fromStdString(testsupport::TestHome()) + "/chat";
    ASSERT_TRUE(form->SaveChatTo(saved));
    QFile file(saved + ".htm");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(page.contains("charset=utf-8"));
    EXPECT_TRUE(page.contains("alt=\"Wink\"")) << page.toStdString();
    for (const char* gone : {"alert", "script", "onclick", "/dev/zero", "qvemoticon:"})
        EXPECT_FALSE(page.contains(gone)) << gone;
}

// A friend the service shows on line but whose program cannot be reached: the chat does not
// start, and the user is told what failed on the road to him, not only that he appears away.
TEST_F(ChatWindowsTest, AStartThatFailsSaysWhatFailed) {
    std::vector<std::string> shown;
    DataModule1().ErrorMessages().OnError = [&](TGuiErrorMessages& table) {
        shown.push_back(table.CurrentText());
    };
    // A loopback port bound and closed again: nothing listens there.
    const int closed = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return static_cast<int>(ntohs(address.sin_port));
    }();
    TTransportSettings::StoreNodeInfo(
        {"dave", "127.0.0.1", closed, 0, "Online", vectors::kPublic512, kNodeFlagOnline});
    TChatFrm* form = ChatManagerInstance().StartChat("dave");
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !shown.empty(); }, 60000));
    EXPECT_EQ(shown[0], "Cannot Start Conversation - User Appears To Be Unavailable\r\n\r\n"
                        "dave could not be reached.");
    DataModule1().ErrorMessages().OnError = nullptr;
}

TEST_F(ChatWindowsTest, FriendOpensHiddenWindowThatQueuesOnePopupAndIsBounded) {
    TFriend& bob = StartFriend("bob");
    std::vector<std::pair<QString, QString>> popups;
    ChatManagerInstance().OnPopup = [&](TChatFrm&, const QString& sender, const QString& html) {
        popups.emplace_back(sender, html);
    };
    bob.Tell("start alice");
    ASSERT_TRUE(WaitUntil([] { return ChatManagerInstance().Windows().size() == 1; }));
    TChatFrm* form = ChatManagerInstance().Windows().front();
    EXPECT_TRUE(form->HiddenIncoming());
    EXPECT_FALSE(form->isVisible());

    bob.Tell("say first");
    bob.Tell("say second");
    ASSERT_TRUE(WaitUntil([&] { return View(*form).contains("second"); }));
    EXPECT_FALSE(form->HiddenIncoming());
    EXPECT_TRUE(form->isMinimized());
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].first, "bob");
    EXPECT_TRUE(popups[0].second.contains("first"));

    // Hidden windows of one friend are bounded: beyond that none opens, and each conversation
    // beyond the bound is left (the debug log says so, once each).
    platform::Registry::WriteString(platform::Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged", "");
    for (int i = 0; i < TChatManager::kMaxHiddenPerFriend + 2; ++i)
        bob.Tell("start alice");
    const auto refused = [] {
        std::string log;
        platform::ReadWholeFile(DebugLogPath(), log);
        int count = 0;
        const std::string line = "too many unopened chat windows";
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(WaitUntil([&] { return refused() >= 2; })) << refused() << " refused";
    ASSERT_TRUE(WaitUntil([] {
        return ChatManagerInstance().HiddenWindows("bob") == TChatManager::kMaxHiddenPerFriend;
    })) << ChatManagerInstance().HiddenWindows("bob")
        << " hidden of " << ChatManagerInstance().Windows().size();
    EXPECT_EQ(refused(), 2);
    EXPECT_EQ(ChatManagerInstance().HiddenWindows("bob"), TChatManager::kMaxHiddenPerFriend);
    EXPECT_EQ(ChatManagerInstance().Windows().size(), 1u + TChatManager::kMaxHiddenPerFriend);
}

// A friend opens a chat and says his first line at once, while this side's databases are busy
// (another thread writing): the GUI thread serves its events in the database wait while the
// window for his conversation is being made, and his line, already on its way to that thread,
// still reaches the window once it is made.
TEST_F(ChatWindowsTest, AFirstLineThatArrivesWhileItsWindowIsBeingMadeShowsInIt) {
    TFriend& bob = StartFriend("bob");
    // The program's pump: the database's busy wait serves the GUI thread's events.
    platform::SetGuiThread();
    const platform::PumpHook previous = platform::SetPumpHook(
        [](platform::TPumpInput) { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
    struct TRestore {
        platform::PumpHook hook;
        ~TRestore() { platform::SetPumpHook(hook); }
    } restore{previous};

    // His conversation as his opening stores it here, and the two events his program's requests
    // raise: the opening's, then his first line's, both waiting for the GUI thread.
    const std::string id = platform::NewGuidText();
    {
        TNodeInformation nodes;
        ASSERT_TRUE(nodes.InsertConversation(id, std::string(64, 'a'), std::string(64, 'b'), 0));
        ASSERT_TRUE(nodes.InsertNode(id, "127.0.0.1", "bob", bob.key, "Online", bob.port, kNodeActive));
        nodes.SetNodeBound(id, "bob");
    }
    ChatManagerInstance();
    ASSERT_EQ(FireFromWorker(0, 0, "<newConversation id =\"" + id + "\" purpose=\"1\" from=\"bob\"/>"), S_OK);
    ASSERT_EQ(
        FireFromWorker(
            2, 0,
            "<VXEvent><conversationid>" + id +
                "</conversationid><fromname>bob</fromname><messagetext>bob "
                "&lt;p&gt;his first line&lt;/p&gt;</messagetext><messageid>0|{7}</messageid></VXEvent>"),
        S_OK);

    // Another thread writes in every database of this side for a moment; a result it posts
    // meanwhile wakes the GUI thread's loop in its wait.
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    std::thread writer([&] {
        const TPathInfo paths;
        std::vector<std::unique_ptr<TSQLiteDatabase>> databases;
        for (const std::string& path : {paths.GetDBPath(), paths.GetCoreDBPath(), paths.GetIPDBPath(),
                                        paths.GetInfoDBPath(), paths.GetProfileDBPath()}) {
            databases.push_back(std::make_unique<TSQLiteDatabase>(path));
            databases.back()->ExecSQL("BEGIN EXCLUSIVE;");
        }
        {
            const std::lock_guard<std::mutex> guard(lock);
            held = true;
        }
        changed.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (auto& database : databases)
            database->ExecSQL("COMMIT;");
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return held; });
    }
    const bool shown = WaitUntil([&] {
        const std::vector<TChatFrm*>& windows = ChatManagerInstance().Windows();
        return windows.size() == 1 && View(*windows.front()).contains("his first line");
    });
    writer.join();
    ASSERT_TRUE(shown) << ChatManagerInstance().Windows().size() << " windows";
    EXPECT_FALSE(ChatManagerInstance().Windows().front()->HiddenIncoming());
}

TEST_F(ChatWindowsTest, ALineOrAFileGoesOutAtOnceWhateverInvitationWaitsForASilentFriend) {
    TFriend& bob = StartFriend("bob");
    TSilentFriend silent;
    TTransportSettings::StoreNodeInfo(
        {"dan", "127.0.0.1", silent.Port(), 0, "Online", vectors::kPublic512, kNodeFlagOnline});
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    bob.Next("conversation ");
    TypeAndSend(*form, "first");
    EXPECT_NE(bob.Next("line ").find("first"), std::string::npos);

    // Dan's invitation waits for an answer that never comes; bob still hears every line at once
    // and in order.
    form->Controller().IncludeParticipant("dan", {});
    ASSERT_TRUE(WaitUntil([&] { return silent.Connections() > 0; }));
    const int invitation = silent.Connections();
    TypeAndSend(*form, "second");
    TypeAndSend(*form, "third");
    const std::string second = bob.Next("line ");
    EXPECT_NE(second.find("second"), std::string::npos) << second;
    const std::string third = bob.Next("line ");
    EXPECT_NE(third.find("third"), std::string::npos) << third;

    // A file offered meanwhile does not wait for dan either.
    const std::string path = testsupport::TestHome() + "/notes.txt";
    {
        std::ofstream out(path, std::ios::binary);
        out << "some notes";
    }
    form->OfferFiles({QString::fromStdString(path)}, true);
    ASSERT_TRUE(WaitUntil([&] { return View(*form).contains("notes.txt"); }));
    const std::string offered = bob.Next("line ");
    EXPECT_NE(offered.find("alice shares: "), std::string::npos) << offered;
    EXPECT_NE(offered.find("notes.txt"), std::string::npos) << offered;

    // Nothing of the conversation (lines, the typing notice) goes to dan before he has taken up
    // his invitation: he would refuse it. What would go to him has a worker of its own, so
    // nothing bob hears comes after it: the delay stays, long beside a connection on loopback.
    EXPECT_FALSE(WaitUntil([&] { return silent.Connections() > invitation; }, 1000));
    EXPECT_EQ(silent.Connections(), invitation);

    // Dan never answers: his invitation fails with its own error and he leaves the window.
    auto box = NextMessageText(120000);
    silent.Close();
    ASSERT_TRUE(WaitUntil([&] { return !form->Controller().Participants().Contains("dan"); }, 120000));
    ASSERT_TRUE(WaitUntil([&] { return !box->isEmpty(); }, 20000));
    EXPECT_TRUE(box->contains("Cannot Invite User - User Appears To Be Unavailable")) << box->toStdString();
}

// The typing notice of a key pressed at once waits for the start's answer: sent before it, the
// friend would refuse it for a conversation he does not know yet.
TEST_F(ChatWindowsTest, ATypingNoticeWaitsUntilTheFriendHasTakenUpTheChat) {
    TFriend& bob = StartFriend("bob");
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    form->Controller().SendTyping();
    EXPECT_NE(bob.Next("conversation "), "");
    EXPECT_EQ(bob.Next("typing "), "typing alice");
}

// Keys pressed without a pause: one typing notice to a friend in each 3000 ms of the controller's
// clock, whatever the keys; to one who does not answer for a while, one notice waits and the
// others are dropped (they never pile up and arrive late together). The clock is moved by hand.
TEST_F(ChatWindowsTest, TypingNoticesGoOncePer3000MsAndOneWaitsForAFriendWhoDoesNotAnswer) {
    TDrivenClock clock;
    TFriend& bob = StartFriend("bob");
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    TChatFormController& chat = form->Controller();
    bob.Next("conversation ");
    ASSERT_TRUE(WaitUntil([&] { return chat.Ready(); }));
    // The notices bob has shown up to the line that carries marker. The line goes once every
    // notice has been answered, so each notice reached him before it.
    const auto noticesUpTo = [&](const std::string& marker) {
        if (!WaitUntil([&] { return chat.TypingNoticesUnderWay() == 0; }))
            return -1;
        chat.SendHtml("<p>" + marker + "</p>");
        int notices = 0;
        for (int i = 0; i < 200; ++i) {
            bool ok = false;
            const std::string line = bob.process->ReadLine(20000, &ok);
            if (!ok)
                return -1;
            if (line == "typing alice")
                ++notices;
            else if (line.rfind("line ", 0) == 0 && line.find(marker) != std::string::npos)
                return notices;
        }
        return -1;
    };

    // Each key is pressed once the notice before it has been answered: only the pace holds a
    // notice back. A key within 3000 ms of the last notice sends none, the first one after sends one.
    const struct {
        std::int64_t AtMs; // since the first key
        int Notices;
    } keys[] = {{0, 1}, {1, 0}, {2999, 0}, {3000, 0}, {3001, 1}, {4500, 0}, {6001, 0}, {6002, 1}};
    const std::int64_t first = clock.Now();
    for (const auto& key : keys) {
        clock.Set(first + key.AtMs);
        chat.SendTyping();
        EXPECT_EQ(noticesUpTo("key at " + std::to_string(key.AtMs)), key.Notices) << key.AtMs;
    }

    // Bob's program stands still (his port takes connections, nobody answers) while keys are
    // pressed every 100 ms for three rounds of the pace: one notice waits for him, the others go
    // nowhere; once he answers, he has heard one.
    clock.Set(first + 20000);
    ASSERT_EQ(::kill(bob.process->Pid(), SIGSTOP), 0);
    struct TResume {
        pid_t pid;
        ~TResume() { ::kill(pid, SIGCONT); }
    } resume{bob.process->Pid()};
    for (int ms = 0; ms < 3 * 3100; ms += 100) {
        chat.SendTyping();
        clock.Advance(100);
    }
    EXPECT_EQ(chat.TypingNoticesUnderWay(), 1);
    ASSERT_EQ(::kill(bob.process->Pid(), SIGCONT), 0);
    EXPECT_EQ(noticesUpTo("after the pause"), 1);
}

// Two friends typing show how many; each mark lasts 3000 ms of the controller's clock after his
// last notice and goes at the first typing tick past that; the line goes with the last mark.
TEST_F(ChatWindowsTest, TypingMarksShowHowManyTypeAndGoAtTheFirstTickPastTheirTime) {
    TDrivenClock clock;
    TFriend& bob = StartFriend("bob");
    TFriend& carol = StartFriend("carol");
    bob.Tell("know carol " + std::to_string(carol.port) + " " + carol.key);
    carol.Tell("know bob " + std::to_string(bob.port) + " " + bob.key);
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    bob.Next("conversation ");
    ASSERT_TRUE(WaitUntil([&] { return form->Controller().Ready(); }));
    form->Controller().IncludeParticipant("carol", {});
    EXPECT_NE(carol.Next("conversation ").find(" alice"), std::string::npos);
    EXPECT_EQ(carol.Next("participants alice,"), "participants alice,bob");
    auto* label = form->findChild<QLabel*>("lblFriendIsTyping");

    bob.Tell("typing");
    ASSERT_TRUE(WaitUntil([&] { return form->TypingLine() == "bob is typing a message"; }));
    clock.Advance(2000);
    carol.Tell("typing");
    ASSERT_TRUE(WaitUntil([&] { return form->TypingLine() == "2 friends are typing a message"; }));
    EXPECT_TRUE(label->isVisibleTo(form));

    const struct {
        std::int64_t AdvanceMs;
        const char* Line;
    } ticks[] = {
        {999, "2 friends are typing a message"}, // bob's mark 2999 ms old
        {1, "2 friends are typing a message"},   // 3000 ms: still his
        {1, "carol is typing a message"},        // past it: gone
        {1999, "carol is typing a message"},     // carol's 3000 ms
        {1, ""},                                 // past hers
    };
    for (const auto& tick : ticks) {
        clock.Advance(tick.AdvanceMs);
        clock.Tick();
        EXPECT_EQ(form->TypingLine(), tick.Line) << tick.AdvanceMs;
    }
    EXPECT_FALSE(label->isVisibleTo(form));
    EXPECT_FALSE(form->Controller().IsTyping("bob"));
    EXPECT_FALSE(form->Controller().IsTyping("carol"));
}

// A friend whose sends fail three times is shown unavailable once; the next line he takes shows
// him available once; a failure after that is shown again.
TEST_F(ChatWindowsTest, AFriendWhoMissesThreeLinesIsUnavailableOnceAndAvailableOnceAgain) {
    TFriend& bob = StartFriend("bob");
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    bob.Next("conversation ");
    ASSERT_TRUE(WaitUntil([&] { return form->Controller().Ready(); }));
    // A text longer than a friend takes is refused before it leaves: a failed send.
    const std::string tooLong(kMaxChatMessageChars + 1, 'x');
    for (int i = 0; i < 3; ++i)
        form->Controller().SendHtml(tooLong);
    // Meanwhile his row in the participant list reads off line.
    QListWidgetItem* row = form->findChild<QListWidget*>("osContacts")->item(0);
    ASSERT_TRUE(WaitUntil([&] { return View(*form).contains("appears to be unavailable"); }));
    EXPECT_FALSE(row->data(TPersonRowDelegate::kOnlineRole).toBool());
    form->Controller().SendHtml("<p>back</p>");
    EXPECT_NE(bob.Next("line ").find("back"), std::string::npos);
    form->Controller().SendHtml("<p>again</p>");
    EXPECT_NE(bob.Next("line ").find("again"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return View(*form).contains("is now available"); }));
    EXPECT_TRUE(row->data(TPersonRowDelegate::kOnlineRole).toBool());
    // A failure after that is a new one, shown again. His lines go out one after the other, and
    // what each one's end shows comes in that order: once this line shows, every line the sends
    // before it could show is in the view.
    form->Controller().SendHtml(tooLong);
    const auto shown = [&] { return form->findChild<QTextBrowser*>("htmlChat")->toPlainText(); };
    ASSERT_TRUE(WaitUntil([&] { return shown().count("appears to be unavailable") >= 2; }));
    const QString view = shown();
    EXPECT_EQ(view.count("bob appears to be unavailable"), 2) << view.toStdString();
    EXPECT_EQ(view.count("bob is now available"), 1) << view.toStdString();
    EXPECT_LT(view.indexOf("appears to be unavailable"), view.indexOf("is now available"));
    EXPECT_LT(view.indexOf("is now available"), view.lastIndexOf("appears to be unavailable"));
}

TEST_F(ChatWindowsTest, LinesTypedWhileTheChatStartsGoOutAsOneMessage) {
    TFriend& bob = StartFriend("bob");
    // Bob's program stands still (his port takes the connection, nobody answers), so the start
    // waits for him while both lines are typed; it goes on once he does.
    ASSERT_EQ(::kill(bob.process->Pid(), SIGSTOP), 0);
    struct TResume {
        pid_t pid;
        ~TResume() { ::kill(pid, SIGCONT); }
    } resume{bob.process->Pid()};
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    // A send takes its text into the buffer at once, on this thread: nothing to wait for between
    // them. The start has not ended after both.
    form->Controller().SendHtml("<p>first</p>");
    form->Controller().SendHtml("<p>second</p>");
    ASSERT_FALSE(form->Controller().Ready());
    ASSERT_EQ(::kill(bob.process->Pid(), SIGCONT), 0);
    const std::string line = bob.Next("line ");
    EXPECT_NE(line.find("<p>first</p><p>second</p>"), std::string::npos) << line;
    ASSERT_TRUE(WaitUntil([&] { return form->Controller().Ready(); }));
    form->Controller().SendHtml("<p>third</p>");
    EXPECT_NE(bob.Next("line ").find("<p>third</p>"), std::string::npos);
}

// The participant list's rows show each friend's status text and whether he is on line, as the
// friends list has them, and follow his presence when it changes.
TEST_F(ChatWindowsTest, ParticipantRowsShowStatusAndOnLineStateAndFollowPresence) {
    // The program's presence listener, fired here as a friend's status changes.
    auto presence = std::make_shared<std::function<void()>>();
    TChatFormController::SetListenerHooks({nullptr, nullptr,
                                           [presence](std::function<void()> listener) {
                                               *presence = std::move(listener);
                                               return 1;
                                           },
                                           [presence](int) { *presence = nullptr; }, nullptr});
    CreateUserTables();
    TUserCollection().AddUser("bob", "Baking bread", false, kNodeFlagOnline, "bob");
    TFriend& bob = StartFriend("bob");
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    bob.Next("conversation ");
    auto* participants = form->findChild<QListWidget*>("osContacts");
    ASSERT_EQ(participants->count(), 1);
    QListWidgetItem* row = participants->item(0);
    EXPECT_EQ(row->data(TPersonRowDelegate::kStatusRole).toString(), "Baking bread");
    ASSERT_TRUE(row->data(TPersonRowDelegate::kOnlineRole).isValid());
    EXPECT_TRUE(row->data(TPersonRowDelegate::kOnlineRole).toBool());
    const QImage onLinePicture = row->data(Qt::DecorationRole).value<QImage>();
    EXPECT_FALSE(onLinePicture.isNull());

    // Bob goes off line with a new status text.
    {
        TUserCollection contacts;
        TUserItem& item = contacts.GetItem(contacts.IndexOfName("bob"));
        item.SetStatus("Gone fishing");
        item.SetFlags(0);
    }
    ASSERT_TRUE(*presence);
    (*presence)();
    EXPECT_EQ(row->data(TPersonRowDelegate::kStatusRole).toString(), "Gone fishing");
    EXPECT_FALSE(row->data(TPersonRowDelegate::kOnlineRole).toBool());
    EXPECT_NE(row->data(Qt::DecorationRole).value<QImage>(), onLinePicture);

    // And back on line.
    {
        TUserCollection contacts;
        TUserItem& item = contacts.GetItem(contacts.IndexOfName("bob"));
        item.SetStatus("Back");
        item.SetFlags(kNodeFlagOnline);
    }
    (*presence)();
    EXPECT_EQ(row->data(TPersonRowDelegate::kStatusRole).toString(), "Back");
    EXPECT_TRUE(row->data(TPersonRowDelegate::kOnlineRole).toBool());
    EXPECT_EQ(row->data(Qt::DecorationRole).value<QImage>(), onLinePicture);
    TChatFormController::SetListenerHooks({});
}

TEST_F(ChatWindowsTest, StartAndSendFailuresShowTheirChatErrors) {
    // No participant: a send shows error 1 and sends nothing.
    {
        TChatFrm lonely;
        auto box = NextMessageText();
        lonely.Controller().SendHtml("<p>anyone?</p>");
        ASSERT_TRUE(WaitUntil([&] { return !box->isEmpty(); }));
        EXPECT_TRUE(box->contains("Cannot Send Message - No Other Users In Conversation"))
            << box->toStdString();
    }
    // A friend nobody answers for: the start shows error 0 and the window closes.
    TSilentFriend gone;
    const int port = gone.Port();
    gone.Close(); // nothing listens there any more
    TTransportSettings::StoreNodeInfo(
        {"erin", "127.0.0.1", port, 0, "Online", vectors::kPublic512, kNodeFlagOnline});
    auto box = NextMessageText(60000);
    TChatFrm* form = ChatManagerInstance().StartChat("erin");
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !box->isEmpty(); }, 60000));
    EXPECT_TRUE(box->contains("Cannot Start Conversation - User Appears To Be Unavailable"))
        << box->toStdString();
    EXPECT_TRUE(WaitUntil([] { return ChatManagerInstance().Windows().empty(); }));
}

TEST_F(ChatWindowsTest, ItemAndTextActionsThatFailSayWhatFailed) {
    TChatFrm form;
    auto* reply = form.findChild<QTextEdit*>("htmlResponse");
    // Folders stand where the text file would go (its name is the minute's): it cannot be written.
    const QString temp = QString::fromStdString(TPathInfo().GetTempPath());
    for (int minute = 0; minute < 2; ++minute) {
        QString stamp =
            QLocale().toString(QDateTime::currentDateTime().addSecs(60 * minute), QLocale::ShortFormat);
        stamp.remove('/').remove(':');
        std::filesystem::create_directories((temp + "/ChatText_" + stamp + ".txt").toStdString());
    }
    reply->setPlainText("some words");
    reply->selectAll();
    std::unique_ptr<QMenu> menu(form.BuildTextMenu(reply));
    QAction* make = menu->findChild<QAction*>("Make File to Paste");
    ASSERT_NE(make, nullptr);
    auto box = NextMessageText();
    make->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !box->isEmpty(); }));
    EXPECT_TRUE(box->contains("The text could not be written to a file to paste.")) << box->toStdString();

    // A friend's item that names no file of his, and one whose name is no file name.
    TChatItem item;
    item.Owner = "bob";
    item.Path = "/home/bob/song.mp3";
    item.FileId = -1;
    item.Size = 10;
    box = NextMessageText();
    form.DownloadItem(item, QString(), false);
    ASSERT_TRUE(WaitUntil([&] { return !box->isEmpty(); }));
    EXPECT_TRUE(box->contains("This item cannot be fetched from your friend.")) << box->toStdString();
    TChatFrm::TItemAt at;
    at.Found = true;
    at.Item = item;
    at.Item.Path = "/home/bob/..";
    at.Item.FileId = 3;
    form.SelectItem(form.findChild<QTextBrowser*>("htmlChat"), at);
    box = NextMessageText();
    form.SaveItemAs(QString::fromStdString(testsupport::TestHome()));
    ASSERT_TRUE(WaitUntil([&] { return !box->isEmpty(); }));
    EXPECT_TRUE(box->contains("This item's name cannot be used for a file here.")) << box->toStdString();
}

TEST_F(ChatWindowsTest, SavingProposesAChatNameAndDroppedFriendsJoin) {
    TFriend& bob = StartFriend("bob");
    TFriend& carol = StartFriend("carol");
    bob.Tell("know carol " + std::to_string(carol.port) + " " + carol.key);
    carol.Tell("know bob " + std::to_string(bob.port) + " " + bob.key);
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    bob.Next("conversation ");

    // The save dialog proposes "Chat_" and the time, and offers only web pages.
    QString proposed, types;
    bool typeBoxEnabled = true;
    testsupport::WhenModalShows([&](QWidget* dialog) {
        auto* name = dialog->findChild<QComboBox*>("comboFilename");
        auto* type = dialog->findChild<QComboBox*>("comboFileType");
        proposed = name->currentText();
        for (int i = 0; i < type->count(); ++i)
            types += type->itemText(i) + ";";
        typeBoxEnabled = type->isEnabled();
        qobject_cast<QDialog*>(dialog)->reject();
    });
    form->SaveChatClick();
    EXPECT_TRUE(proposed.startsWith("Chat_")) << proposed.toStdString();
    EXPECT_FALSE(proposed.contains('/') || proposed.contains(':')) << proposed.toStdString();
    EXPECT_EQ(types, "(*.htm);");
    EXPECT_FALSE(typeBoxEnabled);

    // "Share While You Chat" offers every file.
    QString shareType;
    testsupport::WhenModalShows([&](QWidget* dialog) {
        shareType = dialog->findChild<QComboBox*>("comboFileType")->currentText();
        qobject_cast<QDialog*>(dialog)->reject();
    });
    form->ShareWhileYouChatClick();
    EXPECT_EQ(shareType, "All Files (*.*)");

    // Carol dragged from the friends list onto the participants joins the conversation.
    QMimeData dropped;
    dropped.setData("application/x-quorvel-friend-ids", "carol\nno body\n\x01\n");
    EXPECT_TRUE(DropOnParticipants(*form, &dropped));
    EXPECT_EQ(form->Controller().Participants().GetList(), (std::vector<std::string>{"bob", "carol"}));
    EXPECT_NE(carol.Next("conversation ").find(" alice"), std::string::npos);
    QMimeData text;
    text.setText("carol");
    EXPECT_FALSE(DropOnParticipants(*form, &text));

    // Rows show each friend's picture; "Search Quorvel for..." hands the words to the Find window.
    auto* participants = form->findChild<QListWidget*>("osContacts");
    ASSERT_EQ(participants->count(), 2);
    EXPECT_FALSE(participants->item(0)->data(Qt::DecorationRole).value<QImage>().isNull());
    auto* view = form->findChild<QTextBrowser*>("htmlChat");
    view->setPlainText("holiday pictures");
    view->selectAll();
    std::unique_ptr<QMenu> without(form->BuildTextMenu(view));
    EXPECT_EQ(without->findChild<QAction*>("Search Quorvel for..."), nullptr);
    QString searched;
    ChatManagerInstance().OnSearchFiles = [&searched](const QString& words) { searched = words; };
    std::unique_ptr<QMenu> with(form->BuildTextMenu(view));
    QAction* search = with->findChild<QAction*>("Search Quorvel for...");
    ASSERT_NE(search, nullptr);
    search->trigger();
    EXPECT_EQ(searched, "holiday pictures");
}

// Friends picked with the add button are invited: the picker lists neither the friends already in
// the chat nor those away, and one whose invitation fails leaves the window with chat error 2.
TEST_F(ChatWindowsTest, FriendsPickedWithTheAddButtonAreInvitedAndOneWhoCannotBeReachedIsTakenOut) {
    CreateUserTables();
    {
        TQVContactsList contacts;
        for (const char* id : {"bob", "dave"})
            contacts.GetGroup(0).AddMember(
                contacts.Users().AddUser(id, "Available", false, kNodeFlagOnline, ""));
        contacts.GetGroup(0).AddMember(
            contacts.Users().AddUser("erin", "Away", false, kNodeFlagOnline | 0x100, ""));
    }
    TFriend& bob = StartFriend("bob");
    // Dave is on line for the service, but nothing listens where it says he is.
    TSilentFriend gone;
    const int port = gone.Port();
    gone.Close();
    TTransportSettings::StoreNodeInfo(
        {"dave", "127.0.0.1", port, 0, "Online", vectors::kPublic512, kNodeFlagOnline});
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    bob.Next("conversation ");
    ASSERT_TRUE(WaitUntil([&] { return form->Controller().Ready(); }));

    Click(form->findChild<QPushButton*>("btnAdd"));
    QPointer<TFriendsSelectFrm> picker = form->findChild<TFriendsSelectFrm*>("FriendsSelectFrm");
    ASSERT_FALSE(picker.isNull());
    ASSERT_TRUE(picker->isVisible());
    QListWidget* list = picker->Contacts();
    ASSERT_EQ(list->count(), 1) << "only dave: bob is in the chat, erin is away";
    EXPECT_EQ(list->item(0)->text(), "dave");
    Click(list->viewport(), list->visualItemRect(list->item(0)).center());
    ASSERT_EQ(list->item(0)->checkState(), Qt::Checked);
    auto box = NextMessageText(60000);
    Click(picker->findChild<QPushButton*>("btnStart"));
    EXPECT_TRUE(WaitUntil([&] { return picker.isNull(); })) << "the picker closes";
    ASSERT_TRUE(WaitUntil([&] { return !box->isEmpty(); }, 60000));
    EXPECT_TRUE(box->contains("Cannot Invite User - User Appears To Be Unavailable")) << box->toStdString();
    EXPECT_EQ(form->Controller().Participants().GetList(), std::vector<std::string>{"bob"});
    EXPECT_EQ(form->findChild<QListWidget*>("osContacts")->count(), 1);
}

// Each new window opens 33 pixels from the last one opened, towards the middle of the screen.
TEST_F(ChatWindowsTest, NewWindowsCascadeFromTheLastTowardsTheMiddle) {
    StartFriend("bob");
    TChatFrm* first = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(first, nullptr);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    first->move(area.width() / 4, area.height() / 4);
    TChatFrm* second = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pos(), first->pos() + QPoint(33, 33));
    second->move(area.width() * 3 / 4, area.height() * 7 / 8);
    TChatFrm* third = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->pos(), second->pos() - QPoint(33, 33));
}

// Freeing the manager takes only its own hold on its windows: whatever else watches a window
// hears that it goes (Qt's style sheet keeps each styled widget until then, and uses the ones it
// still has when the program's style sheet changes).
TEST_F(ChatWindowsTest, WindowsFreedWithTheManagerAreHeardToGo) {
    StartFriend("bob");
    DataModule1(); // the program's style sheet
    QObject watcher;
    int heard = 0;
    for (int i = 0; i < 2; ++i) {
        TChatFrm* form = ChatManagerInstance().StartChat("bob");
        ASSERT_NE(form, nullptr);
        form->show();
        QObject::connect(form, &QObject::destroyed, &watcher, [&heard] { ++heard; });
    }
    FreeChatManager();
    EXPECT_EQ(heard, 2);
    // The look changes after the chats are gone.
    FreeDataModule1();
    DataModule1();
}

TEST_F(ChatWindowsTest, GroupChatOfThreeWithJoinAndLeave) {
    TFriend& bob = StartFriend("bob");
    TFriend& carol = StartFriend("carol");
    bob.Tell("know carol " + std::to_string(carol.port) + " " + carol.key);
    carol.Tell("know bob " + std::to_string(bob.port) + " " + bob.key);

    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    bob.Next("conversation ");
    TypeAndSend(*form, "hi bob");
    EXPECT_NE(bob.Next("line ").find("hi bob"), std::string::npos);

    // Carol joins: she is invited, bob hears of her, she hears of bob.
    form->Controller().IncludeParticipant("carol", {});
    EXPECT_EQ(form->windowTitle(), "Chat with 2 Friends");
    EXPECT_NE(carol.Next("conversation ").find(" alice"), std::string::npos);
    EXPECT_EQ(bob.Next("participants "), "participants alice,carol");
    EXPECT_EQ(bob.Next("line "), "line <p><span class=\"join\">carol has joined the conversation</span></p>");
    EXPECT_EQ(carol.Next("participants alice,"), "participants alice,bob");

    // A line of carol's reaches both, named after the participant it came through.
    carol.Tell("say hello all");
    const std::string atBob = bob.Next("line ");
    EXPECT_NE(atBob.find("carol says: </span>hello all"), std::string::npos) << atBob;
    ASSERT_TRUE(WaitUntil([&] { return View(*form).contains("hello all"); }));
    TypeAndSend(*form, "welcome");
    EXPECT_NE(bob.Next("line ").find("welcome"), std::string::npos);
    EXPECT_NE(carol.Next("line ").find("welcome"), std::string::npos);

    // Bob leaves: alice and carol see him go.
    bob.Tell("leave");
    ASSERT_TRUE(WaitUntil([&] { return View(*form).contains("bob has left the conversation"); }));
    EXPECT_EQ(form->Controller().Participants().GetList(), std::vector<std::string>{"carol"});
}

TEST_F(ChatWindowsTest, LinesTypedAsAGroupChatStartsReachEveryFriendPicked) {
    TFriend& bob = StartFriend("bob");
    TFriend& carol = StartFriend("carol");
    bob.Tell("know carol " + std::to_string(carol.port) + " " + carol.key);
    carol.Tell("know bob " + std::to_string(bob.port) + " " + bob.key);
    // The next line of a friend that holds text, within his next few lines.
    const auto hears = [](TFriend& f, const std::string& text) {
        for (int i = 0; i < 5; ++i) {
            const std::string line = f.Next("line ");
            if (line.empty() || line.find(text) != std::string::npos)
                return line;
        }
        return std::string();
    };

    // As the picker starts it: the first line goes while the chat is still starting, the second
    // at once after it, while carol's invitation may still wait for her answer.
    TChatFrm* form = ChatManagerInstance().StartGroupChat({"bob", "carol"});
    ASSERT_NE(form, nullptr);
    TypeAndSend(*form, "hello both");
    ASSERT_TRUE(WaitUntil([&] { return form->Controller().Participants().Contains("carol"); }, 20000));
    TypeAndSend(*form, "still there");
    EXPECT_NE(hears(bob, "hello both"), "");
    EXPECT_NE(hears(bob, "still there"), "");
    EXPECT_NE(carol.Next("conversation ").find(" alice"), std::string::npos);
    EXPECT_NE(hears(carol, "hello both"), "");
    EXPECT_NE(hears(carol, "still there"), "");
}

TEST_F(ChatWindowsTest, FilesOfferedInAChatAreListedAndEndWithTheChat) {
    TFriend& bob = StartFriend("bob");
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    bob.Next("conversation ");
    ASSERT_TRUE(WaitUntil(
        [&] { return !form->Controller().ConversationId().empty() && form->Controller().Ready(); }));
    const QMimeDatabase types;
    TSystemImageTable& icons = TSystemImageTable::Instance();

    // Alice offers a file whose name needs care and a shared folder: bob's window lists them,
    // the file under the desktop's name of its type.
    const std::string path = testsupport::TestHome() + "/odd #1 100%.txt";
    {
        std::ofstream out(path, std::ios::binary);
        out << "the file's bytes";
    }
    const std::string folder = testsupport::TestHome() + "/Trip photos";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/beach.txt") << "sand";
    ShareDirectory(folder, {}, {"bob"}, {}, {});
    form->OfferFiles({QString::fromStdString(path), QString::fromStdString(folder)}, true);
    ASSERT_TRUE(WaitUntil([&] { return View(*form).contains("odd #1 100%.txt"); }));
    const std::string line = bob.Next("line ");
    const std::string textType = types.mimeTypeForName("text/plain").comment().toStdString();
    ASSERT_FALSE(textType.empty());
    EXPECT_NE(line.find("alice shares: "), std::string::npos) << line;
    EXPECT_NE(line.find("odd #1 100%.txt (16 bytes)"), std::string::npos) << line;
    EXPECT_NE(line.find("Trip photos (Folder)"), std::string::npos) << line;
    EXPECT_NE(line.find(textType), std::string::npos) << line;
    EXPECT_NE(line.find("src=\"qvitem:item_"), std::string::npos) << line;
    ASSERT_NE(FetchFileInfo(path), nullptr);
    // Alice's own lines show the file's hint with its metadata, and the folder under the folder
    // icon of the desktop's icon table.
    ASSERT_TRUE(WaitUntil([&] { return Items(*form, "htmlChat").size() == 2; }));
    const std::vector<TChatFrm::TItemAt> own = Items(*form, "htmlChat");
    EXPECT_EQ(own[0].Item.TypeName, textType);
    ASSERT_FALSE(own[0].Item.Metadata.empty());
    EXPECT_EQ(own[0].Item.Hint.rfind("Source: alice\r\n", 0), 0u) << own[0].Item.Hint;
    EXPECT_NE(own[0].Item.Hint.find("\r\nSize: 16"), std::string::npos) << own[0].Item.Hint;
    EXPECT_TRUE(own[1].Item.IsFolder());
    EXPECT_EQ(own[1].Item.TypeName, "file folder");
    EXPECT_EQ(own[1].Item.Hint, "Source: alice\r\nType: file folder");
    const QImage generic = ThemeIcon("text-x-generic").pixmap(32, 32).toImage();
    const QImage folderIcon = icons.Icon(TSystemImageTable::kFolderIndex).pixmap(32, 32).toImage();
    ASSERT_NE(folderIcon, generic);
    EXPECT_EQ(ItemImage(*form, "htmlChat", own[1]), folderIcon);
    EXPECT_EQ(ItemImage(*form, "htmlChat", own[0]),
              icons.Icon(icons.IndexOfFileName("odd #1 100%.txt")).pixmap(32, 32).toImage());

    // Bob offers a picture and a document: alice's view lists the picture under a picture of her
    // own making, the document under its type's icon, its type named as the desktop names it and
    // its hint listing its metadata.
    const std::string picture = testsupport::TestHome() + "/bob/Holiday.JPG";
    {
        std::ofstream out(picture, std::ios::binary);
        out << "not really a jpeg";
    }
    bob.Tell("offer " + picture);
    ASSERT_TRUE(WaitUntil([&] { return View(*form).contains("Holiday.JPG"); }));
    EXPECT_TRUE(View(*form).contains("qvitem:item_"));
    const std::string document = testsupport::TestHome() + "/bob/report.pdf";
    std::ofstream(document, std::ios::binary) << "%PDF-1.4\n%%EOF\n";
    bob.Tell("offer " + document);
    ASSERT_TRUE(WaitUntil([&] { return Items(*form, "htmlChat").size() == 4; }));
    const TChatFrm::TItemAt report = Items(*form, "htmlChat")[3];
    ASSERT_EQ(report.Item.FileName(), "report.pdf");
    EXPECT_FALSE(report.Own);
    const std::string pdfType = types.mimeTypeForName("application/pdf").comment().toStdString();
    ASSERT_FALSE(pdfType.empty());
    EXPECT_EQ(report.Item.TypeName, pdfType);
    ASSERT_FALSE(report.Item.Metadata.empty());
    const std::string& hint = report.Item.Hint;
    EXPECT_EQ(hint.rfind("Source: bob\r\n", 0), 0u) << hint;
    EXPECT_NE(hint.find("\r\nSize: 15"), std::string::npos) << hint;
    if (!report.Item.Metadata[0].empty()) {
        EXPECT_NE(hint.find("\r\nType: " + report.Item.Metadata[0]), std::string::npos) << hint;
    }
    EXPECT_EQ(ItemImage(*form, "htmlChat", report),
              icons.Icon(icons.IndexOfFileName("report.pdf")).pixmap(32, 32).toImage());
    // His shared folder shows under the folder icon.
    const std::string albums = testsupport::TestHome() + "/bob/Albums";
    std::filesystem::create_directories(albums);
    bob.Tell("share " + albums);
    bob.Tell("offer " + albums);
    ASSERT_TRUE(WaitUntil([&] { return Items(*form, "htmlChat").size() == 5; }));
    const TChatFrm::TItemAt bobsFolder = Items(*form, "htmlChat")[4];
    EXPECT_FALSE(bobsFolder.Own);
    EXPECT_TRUE(bobsFolder.Item.IsFolder());
    EXPECT_EQ(bobsFolder.Item.Hint, "Source: bob\r\nType: file folder");
    EXPECT_EQ(ItemImage(*form, "htmlChat", bobsFolder), folderIcon);

    // The chat ends: the file is no longer offered.
    form->close();
    ASSERT_TRUE(WaitUntil([] { return TChatFormController::LiveCores() == 0; }));
    TFPThread::WaitForAll(30000);
    EXPECT_EQ(FetchFileInfo(path), nullptr);
}

TEST_F(ChatWindowsTest, AFriendsItemsAreDownloadedStreamedDraggedAndShownAsTheirs) {
    namespace fs = std::filesystem;
    WriteLockbox("2000000000", "0"); // no transfer allowance limit
    TTransportSettings::SetPingTime(100);
    TFriend& bob = StartFriend("bob", true);
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    bob.Next("conversation ");
    ASSERT_TRUE(WaitUntil([&] { return form->Controller().Ready(); }));

    // Bob offers a text file, a picture and a short video, named with care, made by common tools.
    const std::string folder = testsupport::TestHome() + "/bob/offered";
    fs::create_directories(folder);
    const std::string notes = folder + "/notes #1 100%.txt";
    std::string notesBytes;
    for (int i = 0; i < 40000; ++i)
        notesBytes += std::to_string(i) + (i % 17 == 0 ? "\n" : " ");
    std::ofstream(notes, std::ios::binary) << notesBytes;
    const std::string clip = folder + "/clip # 1.mp4";
    ASSERT_EQ(
        std::system(
            ("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -pix_fmt yuv420p \"" +
             clip + "\"")
                .c_str()),
        0);
    const std::string picture = folder + "/Holiday #2.JPG";
    ASSERT_EQ(std::system(("convert -size 96x64 gradient:red-blue \"" + picture + "\"").c_str()), 0);
    const std::string pictureBytes = Bytes(picture);
    ASSERT_GT(pictureBytes.size(), 100u);
    bob.Tell("offer " + notes);
    bob.Tell("offer " + picture);
    bob.Tell("offer " + clip);
    ASSERT_TRUE(WaitUntil([&] { return Items(*form, "htmlChat").size() == 3; }));
    std::vector<TChatFrm::TItemAt> items = Items(*form, "htmlChat");
    // The items are bob's, whatever they say: Own is decided here.
    for (const TChatFrm::TItemAt& item : items) {
        EXPECT_FALSE(item.Own);
        EXPECT_EQ(item.Item.Owner, "bob");
    }
    EXPECT_EQ(items[0].Item.FileName(), "notes #1 100%.txt");
    EXPECT_EQ(items[0].Item.Size, static_cast<std::int64_t>(notesBytes.size()));
    EXPECT_EQ(items[1].Item.FileName(), "Holiday #2.JPG");
    EXPECT_EQ(items[1].Item.Size, static_cast<std::int64_t>(pictureBytes.size()));
    ASSERT_FALSE(items[2].Item.Metadata.empty());
    EXPECT_EQ(items[2].Item.Metadata[0], "video");

    // The chat view's item menu.
    auto* view = form->findChild<QTextEdit*>("htmlChat");
    form->SelectItem(view, items[0]);
    std::unique_ptr<QMenu> menu(form->BuildItemMenu(view));
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(MenuEntries(menu.get()),
              (QStringList{"Open", "Copy", "Paste (off)", "Copy to Folder", "Properties"}));

    // Copy to Folder downloads each of the friend's files through the download manager, whole:
    // a text file and a picture.
    const std::string target = testsupport::TestHome() + "/saved";
    fs::create_directories(target);
    struct Download {
        std::size_t item;
        std::string name;
        const std::string& bytes;
    } downloads[] = {{0, "notes #1 100%.txt", notesBytes}, {1, "Holiday #2.JPG", pictureBytes}};
    for (const Download& d : downloads) {
        SCOPED_TRACE(d.name);
        form->SelectItem(view, items[d.item]);
        form->SaveItemAs(QString::fromStdString(target));
        const std::string saved = target + "/" + d.name;
        ASSERT_TRUE(WaitUntil([&] {
            return DownloadManagerInstance()->RequestCount() == 0 && Bytes(saved).size() == d.bytes.size();
        }));
        EXPECT_EQ(Bytes(saved), d.bytes);
    }
    form->SelectItem(view, items[0]);

    // Dragging it out (or pasting it from the clipboard): the file manager asks for the list of
    // files at the drop, which fetches the file to the temporary copy.
    const TDropRemoteObjectSource source = form->RemoteSourceOf(items[0].Item);
    EXPECT_EQ(source.ConversationId, form->Controller().ConversationId());
    std::unique_ptr<QMimeData> drag(source.MakeMimeData());
    EXPECT_TRUE(drag->hasUrls());
    const QList<QUrl> urls = drag->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls[0].toLocalFile().toStdString(), TPathInfo().GetTempPath() + "/bob_" +
                                                       std::to_string(items[0].Item.FileId) +
                                                       "_notes #1 100%.txt");
    EXPECT_EQ(Bytes(urls[0].toLocalFile().toStdString()), notesBytes);
    // A friend's name that would leave the Temp folder, or a file he doesn't offer, gives no file.
    TDropRemoteObjectSource hostile = source;
    hostile.Filename = "../escape.txt";
    EXPECT_EQ(hostile.TemporaryPath(), "");
    EXPECT_TRUE(std::unique_ptr<QMimeData>(hostile.MakeMimeData())->urls().isEmpty());
    TDropRemoteObjectSource missing = source;
    missing.FileId = 999999;
    missing.Filename = "missing.txt";
    EXPECT_TRUE(std::unique_ptr<QMimeData>(missing.MakeMimeData())->urls().isEmpty());
    EXPECT_FALSE(fs::exists(missing.TemporaryPath()));
    WaitUntil([] { return DownloadManagerInstance()->RequestCount() == 0; });

    // Opening the video streams it through this side's server on the loopback, whole.
    TdmVexaline server;
    server.OnOpenFriendFile = TessalyFileOpener();
    server.InternalPort = 0;
    server.ExternalPort = 0;
    TTransportSettings::SetLocalIp("127.0.0.2");
    ASSERT_TRUE(server.StartServer());
    const std::uint16_t internal = server.Ports()[1];
    TTransportSettings::SetLocalServerAddress("127.0.0.1:" + std::to_string(internal));
    std::string opened;
    ChatManagerInstance().OnOpenFile = [&](const std::string& url) {
        opened = url;
        return true;
    };
    form->SelectItem(view, items[2]);
    form->OpenItem();
    ASSERT_EQ(opened.rfind("http://127.0.0.1:" + std::to_string(internal) + "/bob_", 0), 0u) << opened;
    EXPECT_NE(opened.find("clip%20%23%201.mp4?conversation="), std::string::npos) << opened;
    const networktest::RawAnswer answer =
        networktest::RawGet("127.0.0.1", internal, opened.substr(opened.find('/', 7)));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, Bytes(clip));
    // Every item was read in the chat's conversation, the only one in which bob serves what he
    // offered there: no file-share conversation with him was opened, and without the chat's
    // conversation the stream gets nothing.
    EXPECT_EQ(TessalyPoolInstance().RefCountOf("bob"), -1);
    const std::string bare = opened.substr(opened.find('/', 7), opened.find('?') - opened.find('/', 7));
    EXPECT_TRUE(networktest::RawGet("127.0.0.1", internal, bare).body.empty());
    server.StopServer();
}

// A friend's file whose name is too long to be a file here with the folder's side files (or the
// temporary copy's "bob_<id>_" before it) is saved, and dragged out, under the name every window
// gives such a file: shortened on a character's boundary, its extension kept.
TEST_F(ChatWindowsTest, AFriendsLongNamedItemIsFetchedUnderAShortenedNameWithItsExtension) {
    namespace fs = std::filesystem;
    WriteLockbox("2000000000", "0");
    TFriend& bob = StartFriend("bob", true);
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    bob.Next("conversation ");
    ASSERT_TRUE(WaitUntil([&] { return form->Controller().Ready(); }));

    std::string name;
    const std::string words = "\u00c9t\u00e9 \u00e0 la plage ";
    while (name.size() + words.size() <= 247)
        name += words;
    name += std::string(247 - name.size(), 'x') + "\U0001F389.txt"; // 255 bytes, the most a name has
    ASSERT_EQ(name.size(), 255u);
    const std::string folder = testsupport::TestHome() + "/bob/offered";
    fs::create_directories(folder);
    const std::string bytes(50000, 'x');
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    bob.Tell("offer " + folder + "/" + name);
    ASSERT_TRUE(WaitUntil([&] { return Items(*form, "htmlChat").size() == 1; }));
    const TChatFrm::TItemAt item = Items(*form, "htmlChat")[0];
    EXPECT_EQ(item.Item.FileName(), name);

    const std::string shortened = SafeFileName(name);
    EXPECT_LE(shortened.size(), kMaxFileNameBytes);
    EXPECT_TRUE(shortened.ends_with(".txt")) << shortened;
    const std::string target = testsupport::TestHome() + "/saved";
    fs::create_directories(target);
    auto* view = form->findChild<QTextEdit*>("htmlChat");
    form->SelectItem(view, item);
    form->SaveItemAs(QString::fromStdString(target));
    ASSERT_TRUE(WaitUntil([&] {
        return DownloadManagerInstance()->RequestCount() == 0 &&
               Bytes(target + "/" + shortened).size() == bytes.size();
    }));
    EXPECT_EQ(Bytes(target + "/" + shortened), bytes);

    const TDropRemoteObjectSource source = form->RemoteSourceOf(item.Item);
    std::unique_ptr<QMimeData> drag(source.MakeMimeData());
    const QList<QUrl> urls = drag->urls();
    ASSERT_EQ(urls.size(), 1);
    const std::string temp = urls[0].toLocalFile().toStdString();
    EXPECT_EQ(temp, TPathInfo().GetTempPath() + "/bob_" + std::to_string(item.Item.FileId) + "_" + shortened);
    EXPECT_EQ(Bytes(temp), bytes);
    form->close();
    ASSERT_TRUE(WaitUntil([] { return TChatFormController::LiveCores() == 0; }));
}

// A chat that was a group stays one when all but one friend left: its conversation serves no file
// (who left still holds its keys), so the friend's items are fetched in a conversation of our own
// with him, whole.
TEST_F(ChatWindowsTest, AGroupChatDownToOneFriendFetchesHisItemsInAConversationOfItsOwn) {
    WriteLockbox("2000000000", "0"); // no transfer allowance limit
    TTransportSettings::SetPingTime(100);
    TFriend& bob = StartFriend("bob", true);
    TFriend& carol = StartFriend("carol");
    bob.Tell("know carol " + std::to_string(carol.port) + " " + carol.key);
    carol.Tell("know bob " + std::to_string(bob.port) + " " + bob.key);
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    bob.Next("conversation ");
    ASSERT_TRUE(WaitUntil([&] { return form->Controller().Ready(); }));
    form->Controller().IncludeParticipant("carol", {});
    EXPECT_NE(carol.Next("conversation ").find(" alice"), std::string::npos);
    EXPECT_EQ(bob.Next("participants alice,"), "participants alice,carol");
    carol.Tell("leave");
    ASSERT_TRUE(WaitUntil([&] { return View(*form).contains("carol has left the conversation"); }));
    ASSERT_EQ(form->Controller().Participants().GetList(), std::vector<std::string>{"bob"});

    const std::string path = testsupport::TestHome() + "/bob/minutes.txt";
    const std::string bytes(30000, 'm');
    std::ofstream(path, std::ios::binary) << bytes;
    bob.Tell("offer " + path);
    ASSERT_TRUE(WaitUntil([&] { return Items(*form, "htmlChat").size() == 1; }));
    const TChatFrm::TItemAt item = Items(*form, "htmlChat")[0];
    EXPECT_TRUE(form->RemoteSourceOf(item.Item).ConversationId.empty());
    const std::string target = testsupport::TestHome() + "/saved";
    std::filesystem::create_directories(target);
    form->SelectItem(form->findChild<QTextEdit*>("htmlChat"), item);
    form->SaveItemAs(QString::fromStdString(target));
    ASSERT_TRUE(WaitUntil([] { return DownloadManagerInstance()->RequestCount() == 0; }, 60000));
    EXPECT_EQ(Bytes(target + "/minutes.txt"), bytes);
}

TEST_F(ChatWindowsTest, PastedFilesAndPicturesBecomeOwnItemsWithThumbnails) {
    TFriend& bob = StartFriend("bob");
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    bob.Next("conversation ");
    ASSERT_TRUE(WaitUntil([&] { return form->Controller().Ready(); }));

    // A picture with an upper-case extension and a text, pasted into the reply editor.
    const std::string picture = testsupport::TestHome() + "/Beach.PNG";
    QImage sea(200, 120, QImage::Format_RGB32);
    sea.fill(QColor(0, 90, 200));
    ASSERT_TRUE(sea.save(QString::fromStdString(picture), "PNG"));
    const std::string text = testsupport::TestHome() + "/list.txt";
    std::ofstream(text) << "bread\n";
    auto* clipboard = new QMimeData;
    clipboard->setUrls({QUrl::fromLocalFile(QString::fromStdString(picture)),
                        QUrl::fromLocalFile(QString::fromStdString(text))});
    QGuiApplication::clipboard()->setMimeData(clipboard);
    auto* reply = form->findChild<QTextEdit*>("htmlResponse");
    form->PasteInto(reply, QGuiApplication::clipboard()->mimeData());
    ASSERT_TRUE(WaitUntil([&] { return Items(*form, "htmlResponse").size() == 2; }));
    const std::vector<TChatFrm::TItemAt> items = Items(*form, "htmlResponse");
    EXPECT_TRUE(items[0].Own);
    EXPECT_EQ(items[0].Item.Path, picture);
    EXPECT_FALSE(items[0].Item.Thumbnail.empty()); // made on the conversation's worker
    EXPECT_TRUE(items[1].Item.Thumbnail.empty());
    EXPECT_NE(items[0].Item.Key, "");
    EXPECT_EQ(items[0].Item.Key, items[1].Item.Key);

    // The reply editor's item menu; the item's line is protected from text edits.
    form->SelectItem(reply, items[1]);
    std::unique_ptr<QMenu> menu(form->BuildItemMenu(reply));
    EXPECT_EQ(MenuEntries(menu.get()),
              (QStringList{"Open", "Copy", "Cut", "Remove", "Paste", "Copy to Folder", "Properties"}));
    QTextCursor caret(reply->document());
    caret.setPosition(items[1].Position + 1);
    reply->setTextCursor(caret);
    const QString before = reply->toPlainText();
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(reply, &del);
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
    QApplication::sendEvent(reply, &typed);
    EXPECT_EQ(reply->toPlainText(), before);
    caret.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    reply->setTextCursor(caret);
    std::unique_ptr<QMenu> textMenu(form->BuildTextMenu(reply));
    const QStringList entries = MenuEntries(textMenu.get());
    EXPECT_TRUE(entries.contains("Cut (off)")) << entries.join(", ").toStdString();
    EXPECT_TRUE(entries.contains("Delete (off)")) << entries.join(", ").toStdString();

    // Remove takes the text file's item out of the reply; the picture goes out with its thumbnail.
    form->RemoveItem();
    ASSERT_EQ(Items(*form, "htmlResponse").size(), 1u);
    form->btnSendClick();
    const std::string line = bob.Next("line ");
    EXPECT_NE(line.find("alice shares: "), std::string::npos) << line.substr(0, 300);
    EXPECT_NE(line.find("Beach.PNG"), std::string::npos);
    EXPECT_EQ(line.find("list.txt"), std::string::npos);
    EXPECT_NE(line.find(items[0].Item.Thumbnail.substr(0, 40)), std::string::npos);
    // Alice's own view shows her item as hers, under its own picture.
    ASSERT_TRUE(WaitUntil([&] { return Items(*form, "htmlChat").size() == 1; }));
    EXPECT_TRUE(Items(*form, "htmlChat")[0].Own);

    // Pasting text into the reply is plain text, never markup.
    reply->clear();
    auto* markup = new QMimeData;
    markup->setText("<b>bold?</b>");
    markup->setHtml("<b>bold?</b><img src=\"file:///dev/zero\">");
    QGuiApplication::clipboard()->setMimeData(markup);
    form->PasteInto(reply, QGuiApplication::clipboard()->mimeData());
    EXPECT_EQ(reply->toPlainText(), "<b>bold?</b>");
}

TEST_F(ChatWindowsTest, AFriendsTypingMarkGoesWhenHisLineArrives) {
    TFriend& bob = StartFriend("bob");
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    bob.Next("conversation ");
    ASSERT_TRUE(WaitUntil([&] { return form->Controller().Ready(); }));
    // The timers are not running here: only the line itself can take the mark away.
    bob.Tell("typing");
    ASSERT_TRUE(WaitUntil([&] { return form->TypingLine() == "bob is typing a message"; }));
    bob.Tell("say <p>the line he typed</p>");
    ASSERT_TRUE(WaitUntil([&] { return View(*form).contains("the line he typed"); }));
    EXPECT_EQ(form->TypingLine(), "");
    EXPECT_FALSE(form->Controller().IsTyping("bob"));
    EXPECT_FALSE(form->findChild<QLabel*>("lblFriendIsTyping")->isVisibleTo(form));
}

TEST_F(ChatWindowsTest, ARemovedFriendLeavesTheChatAndWhatHeStillSendsIsNeitherShownNorAnswered) {
    TFriend& bob = StartFriend("bob");
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    bob.Next("conversation ");
    ASSERT_TRUE(WaitUntil([&] { return form->Controller().Ready(); }));
    bob.Tell("say <p>before the removal</p>");
    ASSERT_TRUE(WaitUntil([&] { return View(*form).contains("before the removal"); }));

    ChatManagerInstance().FriendRemoved("bob");
    EXPECT_EQ(form->Controller().Participants().Count(), 0);
    EXPECT_EQ(form->findChild<QListWidget*>("osContacts")->count(), 0);
    // His next line is refused here: his side hears that it did not reach alice. The refusal is
    // the conversation's (he is no longer one of its nodes), given before the line could reach
    // the chat: once he hears it, nothing of the line is on its way to the window.
    bob.process->WriteLine("say <p>after the removal</p>");
    EXPECT_EQ(bob.Next("unavailable "), "unavailable alice");
    EXPECT_FALSE(View(*form).contains("after the removal"));
    // And so is his typing. A refused typing notice is shown on neither side and a second refused
    // line is not reported again, so no event here says the refusal has happened: the delay
    // stays, long beside a notice's round trip on loopback (a few milliseconds).
    bob.Tell("typing");
    WaitUntil([] { return false; }, 500);
    EXPECT_EQ(form->TypingLine(), "");
    // A chat he opens anew opens no window here. His start's failure is likewise shown nowhere
    // (his window has no host to show it): the delay stays for the same reason.
    const std::size_t windows = ChatManagerInstance().Windows().size();
    bob.Tell("start alice");
    bob.Tell("say <p>in a new chat</p>");
    WaitUntil([] { return false; }, 1000);
    EXPECT_EQ(ChatManagerInstance().Windows().size(), windows);
    for (TChatFrm* window : ChatManagerInstance().Windows())
        EXPECT_FALSE(View(*window).contains("in a new chat"));
}

} // namespace
} // namespace chattest
