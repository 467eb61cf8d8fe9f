// The relay receivers against the stand-in's relay services: a sender hands a request to the relay
// send service, a receiver's long poll on the relay receive service brings it, and the answer goes
// back to the sender with the receiver's next call.
#include "network/passiveconversation.h"

#include "common/base/textutils.h"
#include "common/services/qvproxy.h"
#include "common/services/soapenvelope.h"
#include "common/xml/xmlutils.h"
#include "network/connectionpointif.h"
#include "network/conversationhandler.h"
#include "tests/network/networkfixture.h"
#include "tests/support/wait.h"
#include "tools/standin/relayreceiveservice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace {

const char kGuid[] = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";

std::string RelayRequest(const std::string& pageType, const std::string& command) {
    return std::string("<?xml version=\"1.0\"?><Envelope><Body><pagetype>") + pageType +
           "</pagetype><conversationId>" + kGuid + "</conversationId><id>bob</id><command>" + command +
           "</command><VXMessage><name>carol</name></VXMessage></Body></Envelope>\r\n\r\n\r\n\r\n";
}

using testsupport::WaitUntil;

TPassiveReceivers::TClientFactory ShortClients() {
    return [](const std::string& url) {
        return BindConnectionPointServerApc(false, url, CreateSoapClient(5000));
    };
}

class PassiveConversationTest : public networktest::NetworkTest {
  protected:
    void SetUp() override {
        NetworkTest::SetUp();
        receive = &standin.RelayReceive();
        receive->SetPollWait(100);
        TTransportSettings::SetUserId("bob");
        receivers.Timings.ClientTimeoutMs = 5000;
        receivers.ExternalAddress = "203.0.113.7";
        receivers.OnRestart = [this] { ++restarts; };
    }
    void TearDown() override {
        receivers.Stop();
        receive->Close();
        NetworkTest::TearDown();
    }

    // A friend's request through the relay send service; the sender waits for the answer.
    bool Send(const std::string& envelope, std::int32_t& code, std::string& data) {
        auto stp = BindConnectionPointServerStp(false, standin.BaseUrl() + kStpPath, CreateSoapClient(10000));
        TStpErr err = TStpErr::errorStpOk;
        return stp->ProcessStp("", "carol", "bob", envelope, code, data, err);
    }

    TStandinRelayReceive* receive = nullptr;
    TPassiveReceivers receivers;
    std::atomic<int> restarts{0};
};

TEST_F(PassiveConversationTest, RelayedRequestIsHandledAndAnswered) {
    std::mutex lock;
    std::vector<TPeerPost> posts;
    receivers.OnRequest = [&](const TPeerPost& post) {
        std::lock_guard<std::mutex> guard(lock);
        posts.push_back(post);
        TPeerReply reply;
        reply.body = std::string("<Envelope><Body><conversationId>") + kGuid +
                     "</conversationId><VXMessageResponse>a&amp;b</VXMessageResponse></Body></Envelope>";
        return reply;
    };
    standin.RelaySend().SetDeliveryWait(5000);
    receivers.Start();

    std::int32_t code = 0;
    std::string data;
    ASSERT_TRUE(Send(RelayRequest("ENCRYPTED", "IMSms"), code, data));
    EXPECT_EQ(code, 200);
    // The reply envelope travels escaped as a whole.
    EXPECT_EQ(XmlUnescape(data),
              std::string("<Envelope><Body><conversationId>") + kGuid +
                  "</conversationId><VXMessageResponse>a&amp;b</VXMessageResponse></Body></Envelope>");
    EXPECT_EQ(data.find('<'), std::string::npos);

    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].pageType, "ENCRYPTED");
    EXPECT_EQ(posts[0].body, RelayRequest("ENCRYPTED", "IMSms"));
    EXPECT_TRUE(posts[0].relayed);
    EXPECT_EQ(posts[0].localAddress, "203.0.113.7");
    EXPECT_EQ(posts[0].remoteAddress, TTransportSettings::GetPingUrl());
    EXPECT_EQ(posts[0].remotePort, 80);

    // Every receiver polls as "bob" with the process's session id and its own thread number.
    // (On a loaded machine one receiver may poll several times before the last one first does.)
    ASSERT_TRUE(WaitUntil([&] {
        std::set<std::string> seen;
        for (const auto& call : receive->Calls())
            seen.insert(call.threadValue);
        return receive->CallsFrom("bob") >= 6 && seen.size() >= 5;
    }));
    std::set<std::string> threads;
    for (const auto& call : receive->Calls()) {
        EXPECT_EQ(call.sourceApcId, "bob");
        EXPECT_EQ(call.sessionId, RelaySessionId());
        threads.insert(call.threadValue);
    }
    EXPECT_EQ(threads, (std::set<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_TRUE(
        std::regex_match(RelaySessionId(), std::regex(R"(\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\})")));
}

// A command nobody accepts goes back with code 0, so the sender counts the attempt as failed.
TEST_F(PassiveConversationTest, RefusedCommandGivesCodeZero) {
    receivers.OnRequest = [](const TPeerPost&) {
        TPeerReply reply;
        reply.status = 0;
        reply.body = "<Envelope><Body><conversationId>G</conversationId><fault/></Body></Envelope>";
        return reply;
    };
    standin.RelaySend().SetDeliveryWait(5000);
    receivers.Start();
    std::int32_t code = -1;
    std::string data;
    ASSERT_TRUE(Send(RelayRequest("ENCRYPTED", "XXbad"), code, data));
    EXPECT_EQ(code, 0);
    EXPECT_NE(XmlUnescape(data).find("<fault/>"), std::string::npos);
}

TEST_F(PassiveConversationTest, ProcessCommandWithoutHandlerOrData) {
    TPassiveConversation receiver(receivers, 0);
    std::int32_t code = -1;
    std::string reply = "previous";
    receiver.ProcessCommand(RelayRequest("DISCOVERY", "TRAnc"), code, "", reply);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(reply, "previous"); // no request id: nothing happens

    // A message that came plain is refused with a fault, under any page type; a "DISCOVERY" answer
    // without the sender's key goes back with an empty part.
    receiver.ProcessCommand(RelayRequest("OTHER", "XXcmd"), code, "stp-1", reply);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(XmlUnescape(reply),
              std::string("<Envelope><Body><conversationId>") + kGuid +
                  "</conversationId><fault><faultcode>1</faultcode><faultstring>Message not "
                  "protected</faultstring></fault></Body></Envelope>");
    receiver.ProcessCommand(RelayRequest("DISCOVERY", "TRAnc"), code, "stp-2", reply);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(XmlUnescape(reply), std::string("<Envelope><Body><conversationId>") + kGuid +
                                      "</conversationId></Body></Envelope>");

    // An envelope that cannot be read: fault 1, never a dropped request; the peer's data is not
    // written into the log.
    receiver.ProcessCommand("<Envelope><Body>", code, "stp-3", reply);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(XmlUnescape(reply), "<Envelope><Body><conversationId></conversationId>" +
                                      BuildError(1, kFaultRequestFailed) + "</Body></Envelope>");
    EXPECT_NE(Log().find("TPassiveConversation.ProcessCommand: Problem loading Message Data to the DOM"),
              std::string::npos);
    EXPECT_EQ(Log().find("<Envelope><Body>"), std::string::npos);
    EXPECT_NE(Log().find("Exception in TPassiveConversation.ProcessCommand "), std::string::npos);
}

TEST_F(PassiveConversationTest, RefreshAndErrorAnswersAreLogged) {
    receive->Script({false, "", "", TApcErr::errorRefresh});
    receive->Script({false, "", "detail", TApcErr::errorExceptionApc});
    receivers.Start(1);
    ASSERT_TRUE(WaitUntil([&] { return receive->CallsFrom("bob") >= 3; }));
    receivers.Stop();
    EXPECT_NE(Log().find("Refresh Connection Apc Timeout Period : 0"), std::string::npos);
    EXPECT_NE(Log().find("Exception In Apc detail"), std::string::npos);
    EXPECT_EQ(Log().find("Apc Redirect to"), std::string::npos);
}

// errorRefresh with a host sends the polls to that relay for 300000 ms; a data field that names
// no host is not followed.
TEST_F(PassiveConversationTest, RedirectHoldsForItsTime) {
    TStandin other;
    other.Start();
    TStandinRelayReceive* otherReceive = &other.RelayReceive();
    otherReceive->SetPollWait(50);
    std::atomic<std::int64_t> now{1000};
    receivers.SetClock([&] { return now.load(); });
    receivers.Timings.BackoffMaxMs = 100; // the clock stands still: every poll looks quick

    receive->Script({false, "", "{not a host}", TApcErr::errorRefresh});
    receive->Script({false, "", "evil.example/x?y", TApcErr::errorRefresh});
    receive->Script({false, "", other.HostPort(), TApcErr::errorRefresh});
    receivers.Start(1);
    ASSERT_TRUE(WaitUntil([&] { return otherReceive->CallsFrom("bob") >= 2; }));
    EXPECT_NE(Log().find("Apc Redirect to " + other.HostPort()), std::string::npos);
    EXPECT_EQ(Log().find("Apc Redirect to {"), std::string::npos);
    EXPECT_EQ(Log().find("Apc Redirect to evil"), std::string::npos);
    const int before = receive->CallsFrom("bob");
    // Still within the time: the polls stay on the other relay.
    now += TRelayTimings{}.RedirectHoldMs - 1000;
    const int onOther = otherReceive->CallsFrom("bob");
    ASSERT_TRUE(WaitUntil([&] { return otherReceive->CallsFrom("bob") >= onOther + 2; }));
    EXPECT_EQ(receive->CallsFrom("bob"), before);
    // Past it: back to the relay of the transport block.
    now += 2000;
    ASSERT_TRUE(WaitUntil([&] { return receive->CallsFrom("bob") > before; }));
    receivers.Stop();
}

// A relay that answers every poll at once without a request, whatever it answers (or when it
// does not answer at all), is polled at a bounded rate, not again and again without a pause.
TEST_F(PassiveConversationTest, RelayAnsweringAtOnceIsPolledAtABoundedRate) {
    const auto answer = [](bool result, const std::string& data, TApcErr err) {
        return BuildSoapResponse(
            kConnectionPointApcService, "ProcessApc", true, TSoapValue::Boolean(result),
            {{"requestIdForApc", TSoapValue::Text(""), true},
             {"requestDataForApc", TSoapValue::Text(data), true},
             {"err", TSoapValue::Text(RelayErrorName(static_cast<std::int32_t>(err))), true}});
    };
    struct Case {
        const char* what;
        TStandin::TMode mode;
        std::string body;
    };
    const Case cases[] = {
        {"refresh", TStandin::TMode::Raw, answer(false, "", TApcErr::errorRefresh)},
        {"redirect to itself", TStandin::TMode::Raw,
         answer(false, standin.HostPort(), TApcErr::errorRefresh)},
        {"refusal", TStandin::TMode::Raw, answer(false, "", TApcErr::errorNoApcAvailable)},
        {"success without a request", TStandin::TMode::Raw, answer(true, "", TApcErr::errorApcOk)},
        {"not SOAP", TStandin::TMode::Raw, "<html>"},
        {"connection closed", TStandin::TMode::Down, ""},
    };
    // The program's pauses: the first quick answer is followed at once, then the pause doubles
    // from 250 ms, each drawn between its half and its whole. A receiver's sixth poll comes at
    // 0 + 0 + 125 + 250 + 500 + 1000 ms at the earliest.
    receivers.Timings.BackoffFirstMs = 250;
    receivers.Timings.BackoffMaxMs = 4000;
    const int receiversRun = TPassiveReceivers::kReceivers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin.SetMode(c.mode, kApcPath, 0, c.body);
        const int before = standin.Requests(kApcPath);
        receivers.Start(receiversRun);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int polls = standin.Requests(kApcPath) - before;
        receivers.Stop();
        standin.ClearModes();
        EXPECT_GE(polls, receiversRun);
        EXPECT_LE(polls, 5 * receiversRun);
    }
}

// Through a relay that answers every poll at once, a request still arrives within the longest
// pause, and its answer goes back at once (the next poll after a request is not delayed).
TEST_F(PassiveConversationTest, RequestThroughAQuickRelayStillArrivesPromptly) {
    receive->SetPollWait(0);
    standin.RelaySend().SetDeliveryWait(20000);
    const auto now = [] { return std::chrono::steady_clock::now(); };
    std::mutex lock;
    std::chrono::steady_clock::time_point handled;
    receivers.OnRequest = [&](const TPeerPost&) {
        std::lock_guard<std::mutex> guard(lock);
        handled = now();
        TPeerReply reply;
        reply.body =
            std::string("<Envelope><Body><conversationId>") + kGuid + "</conversationId></Body></Envelope>";
        return reply;
    };
    receivers.Start();
    // Six quick answers each: every receiver now pauses for 2 to 4 s between its polls.
    ASSERT_TRUE(WaitUntil([&] {
        std::map<std::string, int> perThread;
        for (const auto& call : receive->Calls())
            ++perThread[call.threadValue];
        int ready = 0;
        for (const auto& [thread, count] : perThread)
            ready += count >= 6 ? 1 : 0;
        return ready == TPassiveReceivers::kReceivers;
    }));

    const auto sent = now();
    std::int32_t code = 0;
    std::string data;
    ASSERT_TRUE(Send(RelayRequest("ENCRYPTED", "IMSms"), code, data));
    const auto answered = now();
    EXPECT_EQ(code, 200);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_LE(handled - sent, std::chrono::milliseconds(receivers.Timings.BackoffMaxMs + 1000));
    EXPECT_LT(answered - handled, std::chrono::milliseconds(1000));
}

// The watchdog terminates the receivers: every one ends, and only the last starts the reconnect.
TEST_F(PassiveConversationTest, TerminateRestartsOnceFromTheLast) {
    receivers.Start();
    ASSERT_TRUE(WaitUntil([&] { return receive->CallsFrom("bob") >= 5; }));
    receivers.Terminate();
    ASSERT_TRUE(receivers.WaitEnded(10000));
    EXPECT_EQ(receivers.EndedReceivers(), 5);
    EXPECT_TRUE(receivers.PassiveStopping());
    EXPECT_EQ(restarts.load(), 1);

    // A new run clears the count and the stop flag.
    receivers.Start();
    EXPECT_EQ(receivers.EndedReceivers(), 0);
    EXPECT_FALSE(receivers.PassiveStopping());
    // Program end: no restart.
    receivers.Stop();
    EXPECT_EQ(receivers.EndedReceivers(), 5);
    EXPECT_EQ(restarts.load(), 1);
}

// The first receiver to end stops the others after their call; the last one to end restarts.
TEST_F(PassiveConversationTest, FirstToEndStopsTheOthers) {
    std::atomic<int> made{0};
    receivers.ClientFactory = [&](const std::string& url) -> std::unique_ptr<IConnectionPointServerApc> {
        if (made++ == 0)
            throw Exception("no client");
        return ShortClients()(url);
    };
    receivers.Start();
    ASSERT_TRUE(receivers.WaitEnded(10000));
    EXPECT_EQ(receivers.EndedReceivers(), 5);
    EXPECT_EQ(restarts.load(), 1);
    EXPECT_NE(Log().find("Exception in TPassiveConversation.Execute no client"), std::string::npos);
}

// A relay that cannot be reached: each call fails, is logged, and the loop goes on.
TEST_F(PassiveConversationTest, UnreachableRelayKeepsPolling) {
    receivers.ClientFactory = [](const std::string&) {
        return BindConnectionPointServerApc(
            false, "http://127.0.0.1:" + std::to_string(ClosedPort()) + kApcPath, CreateSoapClient(1000));
    };
    receivers.Start(1);
    ASSERT_TRUE(
        WaitUntil([&] { return CountInLog("Exception in TPassiveConversation.Execute inner ") >= 2; }));
    EXPECT_NE(Log().find(" ThreadNo : 0 Timeout Period : 0"), std::string::npos);
    receivers.Stop();
    EXPECT_EQ(restarts.load(), 0);
}

} // namespace
