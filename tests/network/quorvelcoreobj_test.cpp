// The automation object: events to connected sinks on the sinks' own thread, the running-object
// table, local requests to the plug-ins and the log-on members.

#include "network/quorvelcoreobj.h"

#include "common/base/pathinfo.h"
#include "common/base/textutils.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "network/quorvelcoreservices.h"
#include "network/qvcorelog.h"
#include "network/registeredmessages.h"
#include "platform/comregistry.h"
#include "platform/files.h"
#include "tests/common/support/rsa_vectors.h"
#include "tests/network/lanfixture.h"
#include "tests/support/testhome.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

namespace {

// A chat window's sink: records what it hears and on which thread.
class TRecordingSink : public TComObject<IVexalineEvents> {
  public:
    // The event is recorded before the hook runs and before the result is chosen, so a hook
    // already finds the current event in heard, and a sink set to fail still shows that it was
    // told.
    HRESULT Notify(std::int32_t eventGroup, std::int32_t event, const TVariant& data) noexcept override {
        heard.push_back(std::to_string(eventGroup) + "," + std::to_string(event) + "," + data.ToString());
        threads.push_back(std::this_thread::get_id());
        if (onNotify)
            onNotify();
        return fail ? E_FAIL : S_OK;
    }
    std::vector<std::string> heard; // touched only on the main thread, where the sink lives
    std::vector<std::thread::id> threads;
    bool fail = false;
    // Runs inside Notify, in the middle of a delivery, which lets a test disconnect a sink,
    // connect one or serve the event loop at that moment. On the first event heard.size() is
    // already 1. Left empty, it is skipped.
    std::function<void()> onNotify;
};

// An object that is no events sink at all.
class TOtherSink : public TComObject<IQuorvelCoreNotify> {
  public:
    // Answers with a failure, so a direct FireEvent that called this object by mistake would not
    // give the S_OK the test asserts.
    HRESULT Notify(std::int32_t, std::int32_t, const TVariant&) noexcept override { return E_UNEXPECTED; }
};

// A plug-in server made by the test: takes "LC" codes, answers what it was handed.
class TLocalServer : public TComObject<IQuorvelServer> {
  public:
    HRESULT Get_ReceiverName(std::string& name) noexcept override {
        name = "Local";
        return S_OK;
    }
    // A refusal is told through handled and the response text while the call itself still returns
    // S_OK. The arguments are joined with bars into seen, so one comparison covers them all except
    // the unnamed one.
    HRESULT HandleCommand(std::int32_t thread, const TVariant& conversation, const TVariant& command,
                          const TVariant& message, const TVariant& local, const TVariant& remote,
                          std::int32_t port, const TVariant&, TVariant& response,
                          WordBool& handled) noexcept override {
        seen = std::to_string(thread) + "|" + conversation.ToString() + "|" + command.ToString() + "|" +
               message.ToString() + "|" + local.ToString() + "|" + remote.ToString() + "|" +
               std::to_string(port);
        handled = ToWordBool(command.ToString() == "LCok");
        // With refusal left empty the response is empty too, which is the case where the caller
        // has to supply the invalid-command text itself.
        response = TVariant(handled ? std::string("<VXMessageResponse>done</VXMessageResponse>") : refusal);
        return S_OK;
    }
    WordBool WantsMessage(const TVariant& command) noexcept override {
        // A search that starts backwards from position 0 can match only at the very beginning, so
        // this is a case-sensitive prefix test: "LCno" is wanted here and then refused in
        // HandleCommand, while "ZZcmd" is not wanted.
        return ToWordBool(command.ToString().rfind("LC", 0) == 0);
    }
    WordBool WantsEvents() noexcept override { return kWordFalse; }
    HRESULT Notify(std::int32_t, std::int32_t, const TVariant&) noexcept override { return S_OK; }
    // Holds the last call alone. The table test clears it before each case, so an empty text means
    // the plug-in was not called.
    std::string seen;
    std::string refusal;
};

// The fixture joins a services object to an automation object: an event fired on the services
// passes to the automation object, which tells the sinks connected to its events connection point.
class CoreObjTest : public networktest::LanTest {
  protected:
    void SetUp() override {
        LanTest::SetUp();
        testsupport::EnsureCoreApp();
        // The hooks are still empty at this point. A test that needs them fills them and then
        // makes a new object.
        object = MakeComObject<TQuorvelCoreObj>(hooks);
        services = MakeComObject<TQuorvelCoreServices>();
        services->SetNotify(object.Get());
    }
    void TearDown() override {
        // The services let go of the object before it is revoked and released, so nothing fired
        // later can reach it.
        services->SetNotify(nullptr);
        object->RevokeActive();
        object.Reset();
        services.Reset();
        // Deliveries still waiting in the queue are run here, so that they do not spill into the
        // next test. The second call names DeferredDelete because Qt leaves such deletions pending
        // when all types are asked for outside an event loop.
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // One test installs a maker that returns a fixed key pair; without this line it would stay
        // in force for later tests.
        SetKeyPairMaker(nullptr);
        LanTest::TearDown();
    }
    std::uint32_t Connect(IUnknown* sink) {
        IConnectionPoint* point = nullptr;
        EXPECT_EQ(object->FindConnectionPoint(IVexalineEvents::kIID, &point), S_OK);
        std::uint32_t cookie = 0;
        EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
        // FindConnectionPoint handed out a counted reference, which is given back here. The
        // connection itself lives on under the cookie.
        point->Release();
        return cookie;
    }
    void Disconnect(std::uint32_t cookie) {
        IConnectionPoint* point = nullptr;
        ASSERT_EQ(object->FindConnectionPoint(IVexalineEvents::kIID, &point), S_OK);
        EXPECT_EQ(point->Unadvise(cookie), S_OK);
        point->Release();
    }
    // Raises an event from a peer-server-like thread of its own.
    HRESULT FireFromWorker(std::int32_t group, std::int32_t event, const std::string& data) {
        HRESULT hr = E_UNEXPECTED;
        std::thread worker([&] { hr = services->FireEvent(group, event, TVariant(data)); });
        // Joining makes hr readable without a race. This thread serves no events while it waits,
        // so on return an event for a sink living here is posted but not yet delivered, which the
        // tests below build on.
        worker.join();
        return hr;
    }
    static void Pump() {
        // Several rounds, because handling one event may post another. Tests call this after the
        // expected delivery, to give an unwanted extra one the chance to show itself.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // A registered user, logged on through the local check.
    static void LogOn() {
        const std::string users = PathInfo().GetUserFile();
        std::filesystem::create_directories(std::filesystem::path(users).parent_path());
        platform::AtomicWriteFile(users, "alice\r\n");
        // The stored hash is made from the same name and password, so the check succeeds. This
        // goes straight to the user information and passes by the automation object, so none of
        // its hooks run.
        ASSERT_EQ(FPUserInfo().Authenticate("alice", "pw", PasswordHash("alice", "pw", false)), arOk);
        TTransportSettings::SetUserId("alice");
    }

    TAutomationHooks hooks;
    TComPtr<TQuorvelCoreObj> object;
    TComPtr<TQuorvelCoreServices> services;
};

TEST_F(CoreObjTest, EventsFromAnotherThreadReachTheSinkOnItsOwnThread) {
    const TComPtr<TRecordingSink> sink = MakeComObject<TRecordingSink>();
    Connect(sink->Unknown());
    const TComPtr<TOtherSink> other = MakeComObject<TOtherSink>();
    Connect(other->Unknown()); // not an events sink: skipped

    ASSERT_EQ(FireFromWorker(2, 0, "<VXEvent><conversationid>{C}</conversationid></VXEvent>"), S_OK);
    EXPECT_TRUE(sink->heard.empty()) << "posted, not called on the raising thread";
    // The condition serves the event loop itself, since the posted call can run only when the
    // sink's thread does so.
    EXPECT_TRUE(Eventually([&] {
        QCoreApplication::processEvents();
        return !sink->heard.empty();
    }));
    ASSERT_EQ(sink->heard.size(), 1u);
    EXPECT_EQ(sink->heard[0], "2,0,<VXEvent><conversationid>{C}</conversationid></VXEvent>");
    EXPECT_EQ(sink->threads[0], std::this_thread::get_id());

    // Raised on the sink's own thread, the call is direct.
    ASSERT_EQ(services->FireEvent(0, 1, TVariant("<Conversation/>")), S_OK);
    ASSERT_EQ(sink->heard.size(), 2u);
    EXPECT_EQ(sink->heard[1], "0,1,<Conversation/>");
}

// Removal goes by the sink and not by the cookie: two connections give a count of 2 and two calls
// for one event, then giving up the first cookie brings the count to 0, and the second event
// leaves heard at 2.
TEST_F(CoreObjTest, ASinkConnectedTwiceHearsTwiceAndOneDisconnectionRemovesBoth) {
    const TComPtr<TRecordingSink> sink = MakeComObject<TRecordingSink>();
    const std::uint32_t first = Connect(sink->Unknown());
    Connect(sink->Unknown());
    EXPECT_EQ(object->SinkCount(), 2u);
    ASSERT_EQ(services->FireEvent(2, 2, TVariant("typing")), S_OK);
    EXPECT_EQ(sink->heard.size(), 2u);

    Disconnect(first);
    EXPECT_EQ(object->SinkCount(), 0u);
    ASSERT_EQ(services->FireEvent(2, 2, TVariant("typing")), S_OK);
    EXPECT_EQ(sink->heard.size(), 2u);
}

TEST_F(CoreObjTest, AnEventPostedBeforeTheSinkLeftIsNotDelivered) {
    const TComPtr<TRecordingSink> sink = MakeComObject<TRecordingSink>();
    const TComPtr<TRecordingSink> stays = MakeComObject<TRecordingSink>();
    const std::uint32_t cookie = Connect(sink->Unknown());
    Connect(stays->Unknown());
    ASSERT_EQ(FireFromWorker(2, 0, "late"), S_OK);
    // The event is already in the queue when the sink leaves, so its connection has to be checked
    // again at delivery. The sink that stays proves the event did run, and that the silence of the
    // other is not mere delay.
    Disconnect(cookie);
    EXPECT_TRUE(Eventually([&] {
        QCoreApplication::processEvents();
        return !stays->heard.empty();
    }));
    Pump();
    EXPECT_TRUE(sink->heard.empty());
}

// A sink its thread connected after an event was fired, before the thread ran it, hears it too,
// after the sinks that were there: the window a thread makes for a conversation that an earlier
// event opened must not miss the conversation's first line, fired while the window was made.
TEST_F(CoreObjTest, ASinkConnectedBeforeThePostedEventRanHearsIt) {
    const TComPtr<TRecordingSink> early = MakeComObject<TRecordingSink>();
    const TComPtr<TRecordingSink> late = MakeComObject<TRecordingSink>();
    Connect(early->Unknown());
    ASSERT_EQ(FireFromWorker(2, 0, "first line"), S_OK);
    // The event was fired with one sink connected and runs with two, so the list that counts is
    // the one at delivery. Each sink must hear the line exactly once.
    Connect(late->Unknown());
    EXPECT_TRUE(Eventually([&] {
        QCoreApplication::processEvents();
        return !late->heard.empty();
    }));
    Pump();
    EXPECT_EQ(early->heard, std::vector<std::string>{"2,0,first line"});
    EXPECT_EQ(late->heard, std::vector<std::string>{"2,0,first line"});
}

// A sink that serves its thread's event loop while it handles an event (a database wait on the GUI
// thread does, while a new conversation's chat window is being made) does not hear the next event
// inside it: that one waits until every sink had the first, then reaches the sinks connected by
// then too, the window among them.
TEST_F(CoreObjTest, AnEventWaitsUntilTheOneUnderWayHasReachedEverySink) {
    const TComPtr<TRecordingSink> opener = MakeComObject<TRecordingSink>();
    const TComPtr<TRecordingSink> window = MakeComObject<TRecordingSink>();
    Connect(opener->Unknown());
    std::vector<std::string> heardBeforeTheWindow;
    opener->onNotify = [&] {
        // The hook runs for both events. Without this test the second event would serve the loop
        // again and connect the window a second time.
        if (opener->heard.size() != 1)
            return;
        // The loop served before the window is connected, woken by something a worker posted.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        Pump();
        // Taken after the loop was served and before the window is connected. If the second event
        // had been let in during the first, this copy would hold two entries.
        heardBeforeTheWindow = opener->heard;
        Connect(window->Unknown());
    };
    // Both events are fired before this thread serves its loop, so the second is already waiting
    // while the opener handles the first. The window, connected during the first, hears the second
    // alone.
    ASSERT_EQ(FireFromWorker(0, 0, "new conversation"), S_OK);
    ASSERT_EQ(FireFromWorker(2, 0, "first line"), S_OK);
    EXPECT_TRUE(Eventually([&] {
        QCoreApplication::processEvents();
        return !window->heard.empty();
    }));
    Pump();
    EXPECT_EQ(heardBeforeTheWindow, std::vector<std::string>{"0,0,new conversation"});
    EXPECT_EQ(opener->heard, (std::vector<std::string>{"0,0,new conversation", "2,0,first line"}));
    EXPECT_EQ(window->heard, std::vector<std::string>{"2,0,first line"});
}

// The sinks of one thread get a posted event together: each in connection order, the one after a
// failing sink still, and one that left while an earlier sink was being told not at all.
TEST_F(CoreObjTest, PostedEventsReachEverySinkOfTheThreadInOrder) {
    const TComPtr<TRecordingSink> first = MakeComObject<TRecordingSink>();
    const TComPtr<TRecordingSink> second = MakeComObject<TRecordingSink>();
    const TComPtr<TRecordingSink> leaver = MakeComObject<TRecordingSink>();
    first->fail = true;
    Connect(first->Unknown());
    Connect(second->Unknown());
    const std::uint32_t leaving = Connect(leaver->Unknown());
    // The last sink is disconnected while the first is being told "one", before its own turn
    // comes. On "two" the size is 2, so the disconnection is not tried again.
    first->onNotify = [&] {
        if (first->heard.size() == 1)
            Disconnect(leaving);
    };
    // Firing gives S_OK although the first sink will fail: the event is merely posted at that
    // time, so the failure can show up in the log but not in the result.
    ASSERT_EQ(FireFromWorker(2, 0, "one"), S_OK);
    ASSERT_EQ(FireFromWorker(2, 0, "two"), S_OK);
    EXPECT_TRUE(Eventually([&] {
        QCoreApplication::processEvents();
        // The second sink is told after the first, so once it has both events the first has them
        // too.
        return second->heard.size() == 2;
    }));
    Pump();
    const std::vector<std::string> both{"2,0,one", "2,0,two"};
    EXPECT_EQ(first->heard, both);
    EXPECT_EQ(second->heard, both);
    EXPECT_TRUE(leaver->heard.empty());
    EXPECT_NE(Log().find("Exception in TQuorvelCoreObj.Notify "), std::string::npos);
}

// The failure is reported, and the sinks after the failing one still hear the event.
TEST_F(CoreObjTest, AFailingSinkOnTheRaisingThreadFailsTheEvent) {
    const TComPtr<TRecordingSink> sink = MakeComObject<TRecordingSink>();
    const TComPtr<TRecordingSink> next = MakeComObject<TRecordingSink>();
    sink->fail = true;
    Connect(sink->Unknown());
    Connect(next->Unknown());
    // Here the sinks are called directly, so the failure goes back to the raiser as well as into
    // the log.
    EXPECT_TRUE(Failed(services->FireEvent(2, 0, TVariant("x"))));
    EXPECT_EQ(sink->heard, std::vector<std::string>{"2,0,x"});
    EXPECT_EQ(next->heard, std::vector<std::string>{"2,0,x"});
    EXPECT_NE(Log().find("Exception in TQuorvelCoreObj.Notify "), std::string::npos);
}

TEST_F(CoreObjTest, RunningObjectTableHoldsTheObjectUntilRevoked) {
    object->RegisterActive();
    IUnknown* found = nullptr;
    ASSERT_EQ(GetActiveObject(CLSID_QuorvelCoreObj, &found), S_OK);
    // Attach takes over the reference that GetActiveObject returned, and the temporary releases it
    // once the query is done; the container keeps a reference of its own.
    const TComPtr<IConnectionPointContainer> container =
        TComPtr<IUnknown>::Attach(found).Query<IConnectionPointContainer>();
    ASSERT_TRUE(container);
    IConnectionPoint* point = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(IQuorvelServer::kIID, &point), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(IVexalineEvents::kIID, &point), S_OK);
    const TComPtr<TRecordingSink> sink = MakeComObject<TRecordingSink>();
    std::uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(sink->Unknown(), &cookie), S_OK);

    // Revoking does more than leave the table: it drops the connected sinks and makes a connection
    // point that a client still holds refuse new ones.
    object->RevokeActive();
    EXPECT_EQ(GetActiveObject(CLSID_QuorvelCoreObj, &found), MK_E_UNAVAILABLE);
    EXPECT_EQ(object->SinkCount(), 0u);
    EXPECT_EQ(point->Advise(sink->Unknown(), &cookie), CONNECT_E_CANNOTCONNECT);
    point->Release();
}

TEST_F(CoreObjTest, TheClassFactoryMakesANewObjectEachTime) {
    const std::uint32_t cookie = RegisterQuorvelCoreObjFactory();
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_QuorvelCoreObj, nullptr, IUserSecurity::kIID, &first), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_QuorvelCoreObj, nullptr, IUserSecurity::kIID, &second), S_OK);
    const auto a = TComPtr<IUserSecurity>::Attach(static_cast<IUserSecurity*>(first));
    const auto b = TComPtr<IUserSecurity>::Attach(static_cast<IUserSecurity*>(second));
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_TRUE(a.Query<IConnectionPointContainer>());
    EXPECT_TRUE(a.Query<IVexalineServices>());
    EXPECT_TRUE(a.Query<IQuorvelCoreNotify>());
    // The object is a source of these events and does not implement them, so asking it for the
    // interface finds nothing.
    EXPECT_FALSE(a.Query<IVexalineEvents>());
    // An outer object that is not null asks for aggregation, which the factory refuses. The
    // variable first may be used again because its reference now belongs to a.
    EXPECT_EQ(CoCreateInstance(CLSID_QuorvelCoreObj, a.Get(), IUnknown::kIID, &first), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(CoreObjTest, RequestLocalHandsCommandsToThePluginsOnlyForALoggedOnUser) {
    TTransportSettings::SetLocalIp("192.168.1.5");
    TTransportSettings::SetExternalPort(8123);
    const TComPtr<TLocalServer> server = MakeComObject<TLocalServer>();
    ASSERT_EQ(RegisterServer(server.Get()), 1);
    const std::string notLoggedIn = BuildError(1, "Message Error - Not logged in");
    const std::string invalid = BuildError(1, "Command Error - Invalid Command in Command Table");

    struct Case {
        const char* name;
        bool logOn, lock;
        const char* command;
        std::string refusal;
        bool result;
        std::string content;
    } cases[] = {
        {"nobody logged on", false, false, "LCok", "", false, notLoggedIn},
        {"console locked", true, true, "LCok", "", false, notLoggedIn},
        {"no plug-in takes it", true, false, "ZZcmd", "", false, invalid},
        {"served", true, false, "LCok", "", true, "<VXMessageResponse>done</VXMessageResponse>"},
        {"refused with a text", true, false, "LCno", "Bad request", false, BuildError(1, "Bad request")},
        {"refused without a text", true, false, "LCno", "", false, invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends whatever log-on the case before left in force, so that the order of the cases does
        // not matter.
        FPUserInfo().LogOff();
        if (c.logOn)
            LogOn();
        if (c.lock)
            FPUserInfo().Lock();
        server->seen.clear();
        server->refusal = c.refusal;
        TVariant content;
        // Starts as the opposite of most expected results, so a refusal that left the flag
        // unwritten would be noticed.
        WordBool result = kWordTrue;
        ASSERT_EQ(object->RequestLocal(TVariant(c.command), TVariant("<a>1</a>"), content, result), S_OK);
        EXPECT_EQ(result != 0, c.result);
        EXPECT_EQ(content.ToString(), c.content);
        if (std::string(c.command).rfind("LC", 0) == 0 && c.logOn && !c.lock)
            EXPECT_EQ(server->seen, "0||" + std::string(c.command) +
                                        "|<VXMessage><a>1</a></VXMessage>|192.168.1.5|"
                                        "192.168.1.5|8123");
        else
            EXPECT_EQ(server->seen, "");
    }

    // Each request and its reply are in the audit log, with their sizes and results, not bodies.
    std::string audit;
    platform::ReadWholeFile(QVCoreLog().FileName(), audit);
    // The size is that of the body as the caller gave it: "<a>1</a>" has 8 characters, counted
    // before the VXMessage wrapping that the plug-in sees. The 43 of the reply are 19 and 20 for
    // the tags and 4 for "done".
    EXPECT_NE(audit.find("\tPEER\tLocalHost\talice\tLCok\t8 bytes\r\n"), std::string::npos) << audit;
    EXPECT_NE(audit.find("\tREPLY\tLocalHost\talice\tLCok\t43 bytes\tok\r\n"), std::string::npos) << audit;
    EXPECT_EQ(audit.find("<a>1</a>"), std::string::npos) << audit;
    EXPECT_EQ(audit.find("done"), std::string::npos) << audit;

    // An audit file that cannot take an entry changes nothing of the answer.
    const std::string file = QVCoreLog().FileName();
    std::filesystem::remove(file);
    // A directory under the log's own name makes opening the file for writing fail.
    std::filesystem::create_directory(file);
    TVariant content;
    WordBool result = kWordFalse;
    ASSERT_EQ(object->RequestLocal(TVariant("LCok"), TVariant("<a>1</a>"), content, result), S_OK);
    EXPECT_NE(result, kWordFalse);
    EXPECT_EQ(content.ToString(), "<VXMessageResponse>done</VXMessageResponse>");
    std::filesystem::remove(file);
}

TEST_F(CoreObjTest, PluginsSeeTheUserOfTheLogOnInForceOnly) {
    // The hash starts as "x", so an empty text afterwards shows that the call really cleared it.
    std::string hash = "x", type;
    EXPECT_EQ(services->Get_UserHash(hash), S_OK);
    EXPECT_EQ(hash, "");
    EXPECT_EQ(services->Get_Locked(), kWordFalse);
    LogOn();
    EXPECT_EQ(services->Get_UserHash(hash), S_OK);
    EXPECT_EQ(hash, PasswordHash("alice", "pw", false));
    EXPECT_EQ(services->Get_UserType(type), S_OK);
    EXPECT_EQ(type, "NormalUser");
    EXPECT_EQ(services->Get_Locked(), kWordTrue) << "true while a user is logged on";
    EXPECT_EQ(services->Get_UserPort(), 0);
    FPUserInfo().LogOff();
    EXPECT_EQ(services->Get_UserHash(hash), S_OK);
    EXPECT_EQ(hash, "") << "no hash after the log-off";
}

TEST_F(CoreObjTest, UserSecurityMembers) {
    bool online = false;
    int networkResult = 0;
    int logOffs = 0;
    hooks.internetCheck = [&] { return online; };
    hooks.networkLogon = [&] { return networkResult; };
    hooks.networkLogOff = [&] { ++logOffs; };
    // The object from SetUp was made with empty hooks, so another is made here. The hooks capture
    // the local variables by reference, so a later assignment to online or networkResult changes
    // their answer.
    object = MakeComObject<TQuorvelCoreObj>(hooks);

    std::int32_t result = -1;
    ASSERT_EQ(object->Logon(TVariant("alice"), TVariant("pw"), result), S_OK);
    // alice is not registered yet, and still the answer is about the connection: the internet
    // check comes before the local one.
    EXPECT_EQ(result, kLogonNoInternet);

    online = true;
    ASSERT_EQ(object->Logon(TVariant("alice"), TVariant("pw"), result), S_OK);
    EXPECT_EQ(result, arNotRegistered) << "the local check's code";

    SetKeyPairMaker([](std::string& privateKey, std::string& publicKey) {
        privateKey = vectors::kPrivate512;
        publicKey = vectors::kPublic512;
        return true;
    });
    LogOn();
    FPUserInfo().LogOff();
    Lockbox().Populate(PasswordHash("alice", "pw", false), "valid", "SRV");
    // The local check now passes, and any code other than 0 from the network hook comes back
    // unchanged as the result.
    networkResult = 7;
    ASSERT_EQ(object->Logon(TVariant("alice"), TVariant("pw"), result), S_OK);
    EXPECT_EQ(result, 7) << "the network log-on's code";
    networkResult = 0;
    ASSERT_EQ(object->Logon(TVariant("alice"), TVariant("pw"), result), S_OK);
    EXPECT_EQ(result, 0);

    WordBool flag = kWordFalse;
    TVariant userId;
    ASSERT_EQ(object->UserLoggedOn(flag), S_OK);
    EXPECT_EQ(flag, kWordTrue);
    ASSERT_EQ(object->Get_UserId(userId), S_OK);
    EXPECT_EQ(userId.ToString(), "alice");
    ASSERT_EQ(object->Lock(), S_OK);
    ASSERT_EQ(object->ConsoleLocked(flag), S_OK);
    EXPECT_EQ(flag, kWordTrue);
    ASSERT_EQ(object->Unlock(TVariant("alice"), TVariant("wrong"), result), S_OK);
    EXPECT_EQ(result, arWrongPassword);
    ASSERT_EQ(object->Unlock(TVariant("alice"), TVariant("pw"), result), S_OK);
    EXPECT_EQ(result, arOk);
    ASSERT_EQ(object->ConsoleLocked(flag), S_OK);
    EXPECT_EQ(flag, kWordFalse);

    // The argument works both ways: passed in empty, it asks for a generated password, and it
    // brings the new one back.
    TVariant newPassword("");
    ASSERT_EQ(object->ChangePassword(TVariant("pw"), newPassword, result), S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(newPassword.ToString().size(), 12u) << "a generated password comes back";

    ASSERT_EQ(object->LogOff(), S_OK);
    // The earlier log-off went straight to the user information, so the network hook has run once,
    // for this call.
    EXPECT_EQ(logOffs, 1);
    ASSERT_EQ(object->UserLoggedOn(flag), S_OK);
    EXPECT_EQ(flag, kWordFalse);

    // Without the network part the log-on fails as an error of the call, not as a success.
    object = MakeComObject<TQuorvelCoreObj>(TAutomationHooks{[] { return true; }, nullptr, nullptr});
    // The changed password is used so that the local check passes and the empty network hook is
    // what stops the log-on.
    EXPECT_EQ(object->Logon(TVariant("alice"), TVariant(newPassword.ToString()), result), E_FAIL);
    EXPECT_EQ(result, kLogonNoInternet);
    EXPECT_NE(Log().find("Exception in TQuorvelCoreObj.LogOn "), std::string::npos);
}

} // namespace
