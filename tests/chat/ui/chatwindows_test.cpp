// The chat windows between homes: alice's windows run offscreen in this process (found by object
// name); her friends are helper processes whose chat runs through the same controller, and every
// line travels the whole road through the real chat plug-in on both sides.
#include "tests/chat/chatfixture.h"

#include "chat/chatformcontroller.h"
#include "chat/receiverids.h"
#include "chat/ui/chatform.h"
#include "chat/ui/chatmanager.h"
#include "common/fpthread.h"
#include "common/vxsecurity.h"
#include "desktop/skindatamodule.h"
#include "common/sharedentity.h"
#include "sharing/fslocalutils.h"
#include "network/pluginwiring.h"
#include "network/registeredmessages.h"
#include "platform/registry.h"
#include "tests/support/helperprocess.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QTextBrowser>
#include <QTextEdit>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>

namespace chattest {
namespace {

void UiApp() {
    static int argc = 1;
    static char name[] = "chat_ui_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (QCoreApplication::instance() == nullptr)
        new QApplication(argc, argv);
}

// A friend in a helper process, and what he says.
struct TFriend {
    std::unique_ptr<testsupport::HelperProcess> process;
    std::string name;
    int port = 0;
    std::string key;

    // The next line that starts with prefix (earlier lines are skipped).
    std::string Next(const std::string& prefix) {
        for (int i = 0; i < 200; ++i) {
            bool ok = false;
            const std::string line = process->ReadLine(20000, &ok);
            if (!ok)
                return {};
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

class ChatWindowsTest : public ChatTest {
  protected:
    void SetUp() override {
        UiApp();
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
        for (TFriend& f : friends) {
            f.process->CloseInput();
            EXPECT_EQ(f.process->Wait(), 0) << f.name;
        }
        friends.clear();
        TFPThread::WaitForAll(30000);
        WaitUntil([] { return TChatFormController::LiveCores() == 0; }, 10000);
        peer.reset();
        RemovePluginHooks();
        FreeRegisteredMessages();
        FreeDataModule1();
        ChatTest::TearDown();
    }

    TFriend& StartFriend(const std::string& name) {
        TFriend f;
        f.name = name;
        f.process = std::make_unique<testsupport::HelperProcess>(
            std::vector<std::string>{"chat-friend", testsupport::TestHome() + "/" + name, name, "alice",
                                     vectors::kPublic512, std::to_string(peer->Port()), QV_MURMEX_PATH});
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

    // Alice types: a typing notice goes first, the typed code becomes the emoticon.
    TypeAndSend(*form, "hello :-)");
    EXPECT_EQ(bob.Next("typing "), "typing alice");
    const std::string line = bob.Next("line ");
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

    // Bob types: alice's typing line names him, and it goes once the mark expires.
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

    // Hidden windows of one friend are bounded: beyond that none opens.
    for (int i = 0; i < TChatManager::kMaxHiddenPerFriend + 2; ++i)
        bob.Tell("start alice");
    ASSERT_TRUE(WaitUntil(
        [] { return ChatManagerInstance().HiddenWindows("bob") == TChatManager::kMaxHiddenPerFriend; }));
    WaitUntil([] { return false; }, 3000); // the conversations beyond the bound arrive meanwhile
    EXPECT_EQ(ChatManagerInstance().HiddenWindows("bob"), TChatManager::kMaxHiddenPerFriend);
    EXPECT_EQ(ChatManagerInstance().Windows().size(), 1u + TChatManager::kMaxHiddenPerFriend);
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

TEST_F(ChatWindowsTest, FilesOfferedInAChatAreListedAndEndWithTheChat) {
    TFriend& bob = StartFriend("bob");
    TChatFrm* form = ChatManagerInstance().StartChat("bob");
    ASSERT_NE(form, nullptr);
    bob.Next("conversation ");
    ASSERT_TRUE(WaitUntil(
        [&] { return !form->Controller().ConversationId().empty() && form->Controller().Ready(); }));

    // Alice offers a file whose name needs care: bob's window lists it.
    const std::string path = testsupport::TestHome() + "/odd #1 100%.txt";
    {
        std::ofstream out(path, std::ios::binary);
        out << "the file's bytes";
    }
    form->OfferFiles({QString::fromStdString(path)}, true);
    ASSERT_TRUE(WaitUntil([&] { return View(*form).contains("odd #1 100%.txt"); }));
    const std::string line = bob.Next("line ");
    EXPECT_NE(line.find("alice shares: "), std::string::npos) << line;
    EXPECT_NE(line.find("odd #1 100%.txt (16 bytes)"), std::string::npos) << line;
    EXPECT_NE(line.find("src=\"qvitem:item_"), std::string::npos) << line;
    ASSERT_NE(FetchFileInfo(path), nullptr);

    // Bob offers a picture: alice's view lists it under a picture of her own making.
    const std::string picture = testsupport::TestHome() + "/bob/Holiday.JPG";
    {
        std::ofstream out(picture, std::ios::binary);
        out << "not really a jpeg";
    }
    bob.Tell("offer " + picture);
    ASSERT_TRUE(WaitUntil([&] { return View(*form).contains("Holiday.JPG"); }));
    EXPECT_TRUE(View(*form).contains("qvitem:item_"));

    // The chat ends: the file is no longer offered.
    form->close();
    ASSERT_TRUE(WaitUntil([] { return TChatFormController::LiveCores() == 0; }));
    TFPThread::WaitForAll(30000);
    EXPECT_EQ(FetchFileInfo(path), nullptr);
}

} // namespace
} // namespace chattest
