// Two users, each in a home of his own, chat through the whole road: the chat engine sends, the
// request call carries the command encrypted with the conversation's keys, the friend's peer
// server hands it to the real chat plug-in, whose event reaches the friend's chat object through
// the automation object. Alice is this process; bob is a helper process.

#include "chat/chatformcontroller.h"
#include "chat/receiverids.h"
#include "common/base/fpthread.h"
#include "common/crypto/vxsecurity.h"
#include "common/db/userstable.h"
#include "network/pluginwiring.h"
#include "network/registeredmessages.h"
#include "platform/registry.h"
#include "tests/chat/chatfixture.h"
#include "tests/support/helperprocess.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace chattest {
namespace {

// Bob in a home and a helper process of his own, his chat served by the real chat plug-in; alice's
// node cache knows him on line.
testsupport::HelperProcess StartBob(const testsupport::PeerResponder& alice) {
    testsupport::HelperProcess bob({"chat-peer", testsupport::TestHome() + "/bob", "bob", "alice",
                                    vectors::kPublic512, std::to_string(alice.Port()), QV_MURMEX_PATH});
    std::istringstream ready(bob.ReadLine());
    std::string word, bobKey;
    int port = 0;
    ready >> word >> port >> bobKey;
    EXPECT_EQ(word, "ready");
    TTransportSettings::StoreNodeInfo({"bob", "127.0.0.1", port, 0, "Online", bobKey, kNodeFlagOnline});
    return bob;
}

class TwoHomesTest : public ChatTest {
  protected:
    void SetUp() override {
        ChatTest::SetUp();
        platform::Registry::WriteString(platform::Hive::LocalMachine,
                                        "Software\\Quorvel\\Harbrook\\Known Servers", "Chat", QV_MURMEX_PATH);
        LoadPlugins(services.Get());
        InstallPluginHooks(object.Get());
        peer = std::make_unique<testsupport::PeerResponder>(LocalPeer());
    }
    void TearDown() override {
        peer.reset();
        RemovePluginHooks();
        FreeRegisteredMessages();
        ChatTest::TearDown();
    }
    std::unique_ptr<testsupport::PeerResponder> peer;
};

TEST_F(TwoHomesTest, MessagesLongMessagesJoinAndTyping) {
    testsupport::HelperProcess bob = StartBob(*peer);
    ASSERT_FALSE(HasFailure());

    TMessageChatUtils chat;
    TChatRecorder rec;
    rec.Attach(chat);
    ASSERT_TRUE(chat.IMStartConversation("bob", kChatPurpose));
    const std::string id = chat.GetConversationId();
    ASSERT_TRUE(TGUID::TryParse(id).has_value()) << id;
    EXPECT_EQ(bob.ReadLine(), "conversation " + id + " alice");

    // Alice to bob.
    ASSERT_TRUE(chat.IMSendMessage("bob", "alice <b>hello</b> & \"bye\""));
    EXPECT_EQ(bob.ReadLine(), "message alice <b>hello</b> & \"bye\"");
    std::string longText;
    while (longText.size() < 30000)
        longText += "alice says \xE2\x82\xAC & <i>more</i>; ";
    ASSERT_TRUE(chat.IMSendMessage("bob", longText));
    EXPECT_EQ(bob.ReadLine(),
              "message long " + std::to_string(longText.size()) + " " + VXHashString(longText));
    ASSERT_TRUE(chat.IMSendTypingMessage("bob"));
    EXPECT_EQ(bob.ReadLine(), "typing alice");
    ASSERT_TRUE(chat.IMSendJoinMessage("bob", "carol"));
    EXPECT_EQ(bob.ReadLine(), "join carol");

    // Bob to alice: his sends are served by alice's peer server on its own thread; the events reach
    // alice's chat object through this thread's event loop.
    bob.WriteLine("say hi alice <3");
    EXPECT_EQ(bob.ReadLine(), "sent 1");
    bob.WriteLine("typing");
    EXPECT_EQ(bob.ReadLine(), "sent 1");
    ASSERT_TRUE(WaitUntil([&] { return rec.heard.size() >= 2; }));
    EXPECT_EQ(rec.heard, (std::vector<std::string>{"message hi alice <3", "typing bob"}));

    bob.CloseInput();
    EXPECT_EQ(bob.Wait(), 0);
}

// Bob, a participant of alice's chat, announces that others joined: carol, a friend of alice, and
// mallory, whom alice's node cache knows (as it knows anyone the service told of) but who is no
// friend of hers. Alice's chat window takes carol in and sends her its next line; mallory is
// neither shown nor made a node, and is sent nothing.
class JoinNoticeTest : public ChatTest {
  protected:
    void SetUp() override {
        ChatTest::SetUp();
        // The plug-in asks the core for the conversation's nodes, as in the program.
        services->SetNotify(nullptr);
        services = MakeComObject<TQuorvelCoreServices>(PeerCoreServicesHooks());
        services->SetNotify(object.Get());
        platform::Registry::WriteString(platform::Hive::LocalMachine,
                                        "Software\\Quorvel\\Harbrook\\Known Servers", "Chat", QV_MURMEX_PATH);
        LoadPlugins(services.Get());
        InstallPluginHooks(object.Get());
        TChatFormController::SetListenerHooks({});
        peer = std::make_unique<testsupport::PeerResponder>(LocalPeer());
    }
    void TearDown() override {
        TFPThread::WaitForAll(30000);
        WaitUntil([] { return TChatFormController::LiveCores() == 0; }, 10000);
        peer.reset();
        RemovePluginHooks();
        FreeRegisteredMessages();
        ChatTest::TearDown();
    }
    std::unique_ptr<testsupport::PeerResponder> peer;
};

TEST_F(JoinNoticeTest, AJoinNoticeBringsInOnlyAFriendOfTheUser) {

    testsupport::HelperProcess bob = StartBob(*peer);
    ASSERT_FALSE(HasFailure());
    // Carol and mallory: peers that take whatever is sent to them.
    const auto takeAll = [](const std::string&, const std::string&) {
        TDirectReply reply;
        reply.Status = 200;
        return reply;
    };
    testsupport::PeerResponder carol(takeAll), mallory(takeAll);
    TTransportSettings::StoreNodeInfo(
        {"carol", "127.0.0.1", carol.Port(), 0, "Online", vectors::kPublic512, kNodeFlagOnline});
    TTransportSettings::StoreNodeInfo(
        {"mallory", "127.0.0.1", mallory.Port(), 0, "Online", vectors::kPublic512, kNodeFlagOnline});
    CreateUserTables();
    for (const char* name : {"bob", "carol"}) {
        TUser u;
        u.Name = name;
        u.Status = "Online";
        OpenTable<TUsersTable>()->InsertEntity(u);
    }

    {
        TChatFormController chat(TChatWindowHost{});
        std::vector<std::string> participants;
        chat.OnParticipantAdded = [&](const std::string& id, const std::string&, std::int32_t) {
            participants.push_back(id);
        };
        chat.StartChatWith("alice", "bob");
        ASSERT_TRUE(WaitUntil([&] { return !chat.ConversationId().empty() && chat.Ready(); }));
        EXPECT_EQ(bob.ReadLine(), "conversation " + chat.ConversationId() + " alice");

        for (const char* joined : {"mallory", "carol"}) {
            bob.WriteLine(std::string("join ") + joined);
            EXPECT_EQ(bob.ReadLine(), "sent 1");
        }
        // Join notices are taken in order: once carol is in, mallory's has been dealt with.
        ASSERT_TRUE(WaitUntil([&] { return participants.size() == 2; }));
        Pump();
        EXPECT_EQ(participants, (std::vector<std::string>{"bob", "carol"}));
        EXPECT_EQ(chat.Participants().GetList(), (std::vector<std::string>{"bob", "carol"}));
        TNodeInformation nodes;
        EXPECT_FALSE(nodes.NodeExists(chat.ConversationId(), "mallory"));

        chat.SendHtml("for friends only");
        EXPECT_NE(bob.ReadLine().find("for friends only"), std::string::npos);
        ASSERT_TRUE(WaitUntil([&] { return carol.Count() >= 1; }));
        TFPThread::WaitForAll(30000);
        EXPECT_EQ(mallory.Count(), 0u);
    }
    TFPThread::WaitForAll(30000);
    bob.CloseInput();
    EXPECT_EQ(bob.Wait(), 0);
}

} // namespace
} // namespace chattest
