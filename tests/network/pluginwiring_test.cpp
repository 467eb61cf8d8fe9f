// The plug-ins on the road of a peer request: a friend's command arrives through the receiving
// side, reaches the plug-in library, and the events it raises reach the automation object's sinks
// and the plug-ins; a plug-in's own request goes out through the peer request call.

#include "network/pluginwiring.h"

#include "network/quorvelcoreobj.h"
#include "network/registeredmessages.h"
#include "platform/comregistry.h"
#include "platform/registry.h"
#include "tests/network/conversationfixture.h"
#include "tests/support/testhome.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using conversationtest::ConversationTest;
using testsupport::PeerResponder;

namespace {

class TChatSink : public TComObject<IVexalineEvents> {
  public:
    HRESULT Notify(std::int32_t eventGroup, std::int32_t event, const TVariant& data) noexcept override {
        heard.push_back(std::to_string(eventGroup) + "," + std::to_string(event) + "," + data.ToString());
        threads.push_back(std::this_thread::get_id());
        return S_OK;
    }
    std::vector<std::string> heard;
    std::vector<std::thread::id> threads;
};

class PluginWiringTest : public ConversationTest {
  protected:
    void SetUp() override {
        ConversationTest::SetUp();
        testsupport::EnsureCoreApp();
        platform::Registry::WriteString(platform::Hive::LocalMachine,
                                        "Software\\Quorvel\\Harbrook\\Known Servers", "Files",
                                        QV_TESTPLUGIN_PATH);
        object = MakeComObject<TQuorvelCoreObj>();
        services = MakeComObject<TQuorvelCoreServices>(PeerCoreServicesHooks());
        services->SetNotify(object.Get());
        LoadPlugins(services.Get());
        InstallPluginHooks(object.Get());

        sink = MakeComObject<TChatSink>();
        IConnectionPoint* point = nullptr;
        ASSERT_EQ(object->FindConnectionPoint(IVexalineEvents::kIID, &point), S_OK);
        std::uint32_t cookie = 0;
        ASSERT_EQ(point->Advise(sink->Unknown(), &cookie), S_OK);
        point->Release();
    }
    void TearDown() override {
        RemovePluginHooks();
        services->SetNotify(nullptr);
        object->RevokeActive();
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FreeRegisteredMessages();
        sink.Reset();
        object.Reset();
        services.Reset();
        ResetComTables();
        ConversationTest::TearDown();
    }

    // Serves the event loop until the condition holds or ten seconds have passed.
    static bool Eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 1000; ++i) {
            QCoreApplication::processEvents();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TComPtr<TQuorvelCoreObj> object;
    TComPtr<TQuorvelCoreServices> services;
    TComPtr<TChatSink> sink;
};

TEST_F(PluginWiringTest, AFriendsCommandReachesThePluginAndItsEventReachesTheSink) {
    PeerResponder peer(LocalPeer());
    MakeConversation(kGuid, "bob", "127.0.0.1", peer.Port());

    std::string reply;
    ASSERT_EQ(RequestServer("bob", kGuid, "<user>bob</user>", "TPEcho", reply), 200);
    EXPECT_NE(reply.find("<conversation>" + std::string(kGuid) + "</conversation>"), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("<message><VXMessage><user>bob</user></VXMessage></message>"), std::string::npos);

    // Refusals come back as fault 1: the plug-in's text, or the invalid-command text.
    ASSERT_EQ(RequestServer("bob", kGuid, "", "ZZNobody", reply), 200);
    EXPECT_EQ(reply, BuildError(1, "Command Error - Invalid Command in Command Table"));
    ASSERT_EQ(RequestServer("bob", kGuid, "", "TPUnknown", reply), 200);
    EXPECT_EQ(reply, BuildError(1, "Command Error - Invalid Command in Command Table"));

    // The plug-in raises an event on the peer server's thread; the sink hears it on its own.
    ASSERT_EQ(RequestServer("bob", kGuid, "<VXEvent/>", "TPFire", reply), 200);
    EXPECT_TRUE(Eventually([&] { return !sink->heard.empty(); }));
    ASSERT_EQ(sink->heard.size(), 1u);
    EXPECT_EQ(sink->heard[0], "5,9,<VXMessage><VXEvent/></VXMessage>");
    EXPECT_EQ(sink->threads[0], std::this_thread::get_id());
}

TEST_F(PluginWiringTest, TheCoresOwnEventsReachSinksAndPlugins) {
    FireNewConversation(kGuid, "bob", "1");
    ASSERT_EQ(sink->heard.size(), 1u);
    EXPECT_EQ(sink->heard[0].rfind("0,0,<newConversation id =\"" + std::string(kGuid) + "\"", 0), 0u)
        << sink->heard[0];
    std::string events;
    ASSERT_TRUE(HandlePluginCommand(0, "", "TPEvents", "", "", "", 0, "", events));
    EXPECT_EQ(events, sink->heard[0] + ";");
}

TEST_F(PluginWiringTest, APluginsRequestGoesThroughThePeerRequestCall) {
    PeerResponder peer(LocalPeer());
    MakeConversation(kGuid, "friend", "127.0.0.1", peer.Port());
    std::string response;
    // The friend (this same process) has no plug-in for "IMSms": status 200 carrying the fault.
    ASSERT_TRUE(HandlePluginCommand(0, kGuid, "TPRequest", "<user>alice</user>", "", "", 0, "", response));
    EXPECT_EQ(response, "-1|" + BuildError(1, "Command Error - Invalid Command in Command Table"));
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0].pageType, "ENCRYPTED");

    ASSERT_TRUE(HandlePluginCommand(0, kGuid, "TPServices", "", "", "", 0, "", response));
    EXPECT_NE(response.find("|<node name=\"friend\" ip=\"127.0.0.1\""), std::string::npos) << response;
    EXPECT_NE(response.find("<active><name>friend</name></active>"), std::string::npos) << response;
}

} // namespace
