#include "network/connectionpointif.h"

#include "common/services/qvproxy.h"
#include "common/settings/transportsettings.h"
#include "tests/network/networkfixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using networktest::NetworkTest;

namespace {

TEST(ConnectionPointErrors, TextsNamesAndCategories) {
    struct Case {
        std::int32_t value;
        const char* category;
        const char* text;
    };
    // The category is matched exactly, so "cp" yields no text although 8 is a known code. 0x80 | 8
    // is 136, and its low seven bits give 8 again. 127 is the largest code those bits can hold and
    // gets the numbered fallback text, as 12 does.
    const Case cases[] = {
        {0, "CP", "Apc Ok"},
        {4, "CP", "No Apc Available"},
        {8, "CP", "Exception In Stp"},
        {9, "CP", "No Apc Available and Could Not Create Stp"},
        {10, "CP", "Refresh Connection"},
        {11, "CP", "Remote Error"},
        {0x80 | 8, "CP", "Exception In Stp"}, // the low seven bits count
        {12, "CP", "Connection Point Error 12"},
        {127, "CP", "Connection Point Error 127"},
        {8, "cp", ""},
        {8, "", ""},
        {8, "DB", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ConnectionPointErrorText(c.value, c.category), c.text);
    }
    // Names travel on the wire: every value has one and finds its way back; TApcErr ends at 10.
    for (std::int32_t value = 0; value <= 11; ++value) {
        // -1 lies outside 0 to 11, so a lookup that reports success without writing its result
        // fails the comparison.
        std::int32_t back = -1;
        ASSERT_TRUE(FindRelayErrorName(RelayErrorName(value), 11, back));
        EXPECT_EQ(back, value);
    }
    std::int32_t back = -1;
    EXPECT_EQ(RelayErrorName(8), "errorExceptionStp");
    // The number passed is the highest value the reader's type has. With 10 the lookup must refuse
    // errorRemoteFault, while the loop above finds all twelve names with 11.
    EXPECT_FALSE(FindRelayErrorName("errorRemoteFault", 10, back));
    // Names are matched by case, and 12, one past the last value, has an empty name rather than a
    // fallback text.
    EXPECT_FALSE(FindRelayErrorName("errorexceptionstp", 11, back));
    EXPECT_EQ(RelayErrorName(12), "");
}

TEST(ConnectionPointErrors, RedirectsAndRetrySessions) {
    struct Case {
        TStpErr err;
        const char* data;
        bool follow;
    };
    // A host is taken only if the error is errorRefresh and the data reads as a plain host with an
    // optional port. Empty data, braces, a slash, an "@" or a space refuse it, and so does a good
    // host that comes with another error.
    const Case cases[] = {
        {TStpErr::errorRefresh, "relay2.example:8080", true},
        {TStpErr::errorRefresh, "127.0.0.1", true},
        {TStpErr::errorRefresh, "", false},
        {TStpErr::errorRefresh, "{7A0E4C55-1D2B-4B8E-9B0E-7F1C0B0A1D2E}", false},
        {TStpErr::errorRefresh, "host{x}", false},
        {TStpErr::errorRefresh, "evil.example/steal?x=", false},
        {TStpErr::errorRefresh, "user@evil.example", false},
        {TStpErr::errorRefresh, "relay2 example", false},
        {TStpErr::errorNoApcAvailable, "relay2.example", false},
        {TStpErr::errorStpOk, "relay2.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // The marker shows that a refused redirect leaves the caller's host as it was, so a caller
        // may pass in the host it is using now.
        std::string host = "unchanged";
        EXPECT_EQ(StpRedirectHost(c.err, c.data, host), c.follow);
        EXPECT_EQ(host, c.follow ? std::string(c.data) : std::string("unchanged"));
    }
    EXPECT_EQ(StpRetrySessionId(""), "");
    // The same field can carry an error text, which must not be sent back as a session id;
    // "session-7" comes back as it is.
    EXPECT_EQ(StpRetrySessionId("Error: no receiver"), "");
    EXPECT_EQ(StpRetrySessionId("session-7"), "session-7");
    EXPECT_EQ(RedirectUrl("relay2:81", kStpPath),
              "http://relay2:81/ConnectionPointStp/soap/IConnectionPointServerStp");
}

TEST(ConnectionPointRegistration, NamespacesActionsAndPathsArePinned) {
    struct Case {
        const TSoapService& service;
        const char* operation;
        const char* action;
        const char* path;
    };
    // The strings are written out in full instead of being built from the constants, so that a
    // changed constant fails here. An action is made up of the service's urn, a dash, the
    // interface, "#" and the operation.
    const Case cases[] = {
        {kConnectionPointStpService, "ProcessStp",
         "urn:ConnectionPointServerStpIntf-IConnectionPointServerStp#ProcessStp",
         "/ConnectionPointStp/soap/IConnectionPointServerStp"},
        {kConnectionPointApcService, "ProcessApc",
         "urn:ConnectionPointServerApcIntf-IConnectionPointServerApc#ProcessApc",
         "/ConnectionPointApc/soap/IConnectionPointServerApc"},
        {kConnectionPointAipService, "ProcessAip",
         "urn:ConnectionPointServerAipIntf-IConnectionPointServerAip#ProcessAip",
         "/ConnectionPointAip/soap/IConnectionPointServerAip"},
        {kConnectionPointQosService, "ProcessPing",
         "urn:ConnectionPointQosIntf-IConnectionPointQos#ProcessPing",
         "/ConnectionPointQos/soap/IConnectionPointQos"},
    };
    // One index reads both arrays, so the paths must stay in the order of the rows above: Stp,
    // Apc, Aip, Qos.
    const char* paths[] = {kStpPath, kApcPath, kAipPath, kQosPath};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cases[i].service.SoapAction(cases[i].operation), cases[i].action);
        EXPECT_EQ(std::string(paths[i]), cases[i].path);
    }
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses. The namespace is the first part of the service's action, without the interface
    // name.
    EXPECT_STREQ(kStpErrTypeNs, "urn:ConnectionPointServerStpIntf");
    EXPECT_STREQ(kApcErrTypeNs, "urn:ConnectionPointServerApcIntf");
}

// CreateSoapClient maps the transport block for its proxy: unmapped again before the home goes.
class ConnectionPointBinding : public ::testing::Test {
  protected:
    void TearDown() override { TTransportSettings::Close(); }
};

TEST_F(ConnectionPointBinding, AddressesClientsAndWsdl) {
    // An empty address selects the service's default. Binding makes no call, so these lines need
    // no service to be running.
    EXPECT_EQ(BindConnectionPointServerStp(false, "")->Client().Url(), kDefaultStpUrl);
    EXPECT_EQ(BindConnectionPointServerApc(false, "")->Client().Url(), kDefaultApcUrl);
    EXPECT_EQ(BindConnectionPointServerAip(false, "")->Client().Url(), kDefaultAipUrl);
    EXPECT_EQ(BindConnectionPointQos(false, "")->Client().Url(), kDefaultQosUrl);
    const std::string defaults[] = {kDefaultStpUrl, kDefaultApcUrl, kDefaultAipUrl, kDefaultQosUrl};
    const char* paths[] = {kStpPath, kApcPath, kAipPath, kQosPath};
    // Compares the tail of each default address, as long as the path, with the path itself. An
    // address shorter than its path would make the subtraction wrap round, and substr would throw.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(defaults[i].substr(defaults[i].size() - std::string(paths[i]).size()), paths[i]);

    // The caller's client is kept with its time-outs.
    auto relay = BindConnectionPointServerStp(false, "http://127.0.0.1:9/x", CreateSoapClient(90000));
    EXPECT_EQ(relay->Client().Url(), "http://127.0.0.1:9/x");
    EXPECT_EQ(relay->Client().TotalTimeout(), 90000);
    // The one number given to CreateSoapClient shows up as the total time-out above and as the
    // connect time-out here.
    EXPECT_EQ(BindConnectionPointQos(false, "", CreateSoapClient(30000))->Client().ConnectTimeout(), 30000);

    // With the first argument true, binding throws whether an address is given or not, so a caller
    // gets no half-bound object.
    EXPECT_THROW(BindConnectionPointServerStp(true, "http://x/wsdl"), ESoapError);
    EXPECT_THROW(BindConnectionPointServerAip(true, ""), ESoapError);
    EXPECT_THROW(BindConnectionPointQos(true, ""), ESoapError);
}

class ConnectionPoints : public NetworkTest {
  protected:
    std::unique_ptr<IConnectionPointServerStp> Relay() {
        // 90000 is well above the longest delivery wait set in these tests, 30000, so the
        // service's answer ends a call before the client's time-out does. Each call of Relay makes
        // a new client.
        return BindConnectionPointServerStp(false, TTransportSettings::GetStpUrl(), CreateSoapClient(90000));
    }
};

TEST_F(ConnectionPoints, RelaySendHoldsTheRequestForItsReceiver) {
    auto relay = Relay();
    std::int32_t code = 0;
    std::string data;
    // Starts with a value other than the expected errorStpOk, so a call that never writes err is
    // noticed.
    TStpErr err = TStpErr::errorApcOk;
    // Nobody polls for bob and no delivery wait is set here, so 200 means that the relay accepted
    // the request, not that bob has read it.
    EXPECT_TRUE(relay->ProcessStp("", "alice", "bob", "<Envelope>one</Envelope>", code, data, err));
    EXPECT_EQ(code, 200);
    EXPECT_EQ(err, TStpErr::errorStpOk);
    EXPECT_TRUE(relay->ProcessStp("s-1", "carol", "bob", "<Envelope>two</Envelope>", code, data, err));

    TStandinRelaySend& service = standin.RelaySend();
    // An ASSERT, because the next line indexes the second record.
    ASSERT_EQ(service.Records().size(), 2u);
    EXPECT_EQ(service.Records()[1].sessionId, "s-1");
    // Requests are counted under the receiver, not the sender. Taking one removes it, oldest
    // first, so the third take below finds nothing.
    EXPECT_EQ(service.Pending("bob"), 2u);
    EXPECT_EQ(service.Pending("alice"), 0u);
    TStandinRelaySend::TRequest request;
    ASSERT_TRUE(service.TakeRequest("bob", request));
    EXPECT_EQ(request.sourceStpId, "alice");
    EXPECT_EQ(request.data, "<Envelope>one</Envelope>");
    ASSERT_TRUE(service.TakeRequest("bob", request));
    EXPECT_EQ(request.data, "<Envelope>two</Envelope>");
    EXPECT_FALSE(service.TakeRequest("bob", request));
}

TEST_F(ConnectionPoints, RelaySendScriptedRefusalsAndRedirects) {
    auto relay = Relay();
    TStandinRelaySend& service = standin.RelaySend();
    // Scripted answers are used up in the order they were added, one for each call, and match the
    // rows of expected below.
    service.Redirect("relay2.example:8080");
    service.Redirect("{0F1E2D3C-0000-0000-0000-000000000000}");
    service.Script({false, 0, "Error: receiver gone", TStpErr::errorNoApcAvailableerrorCouldNotCreateStp});

    struct Expect {
        TStpErr err;
        bool follow;
    };
    // The first two rows carry the same error and differ only in the data: a host can be followed,
    // a value in braces cannot. The error alone does not decide.
    const Expect expected[] = {{TStpErr::errorRefresh, true},
                               {TStpErr::errorRefresh, false},
                               {TStpErr::errorNoApcAvailableerrorCouldNotCreateStp, false}};
    for (const Expect& e : expected) {
        std::int32_t code = 0;
        std::string data;
        TStpErr err = TStpErr::errorStpOk;
        EXPECT_FALSE(relay->ProcessStp("", "alice", "bob", "<Envelope/>", code, data, err));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(err, e.err);
        std::string host;
        EXPECT_EQ(StpRedirectHost(err, data, host), e.follow);
    }
    EXPECT_EQ(service.Pending("bob"), 0u); // refused requests are not held
}

TEST_F(ConnectionPoints, RelaySendWaitsForTheReceiversReply) {
    TStandinRelaySend& service = standin.RelaySend();
    // From here ProcessStp blocks until the receiver replies or the wait ends, so the receiver
    // needs a thread of its own.
    service.SetDeliveryWait(5000);
    std::thread receiver([&service] {
        TStandinRelaySend::TRequest request;
        // 500 tries 5 ms apart make about 2.5 seconds, which is within the delivery wait of 5000.
        // The loop stops at the first request taken, leaving it in request for the reply.
        for (int i = 0; i < 500 && !service.TakeRequest("bob", request); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        service.Reply(request.requestId, 200, "&lt;Envelope&gt;reply&lt;/Envelope&gt;");
    });
    auto relay = Relay();
    std::int32_t code = 0;
    std::string data;
    TStpErr err = TStpErr::errorApcOk;
    // Checks made while the receiver thread runs must be EXPECTs. A failed ASSERT would return
    // from the test, and destroying a thread that has not been joined ends the program.
    EXPECT_TRUE(relay->ProcessStp("", "alice", "bob", "<Envelope>ask</Envelope>", code, data, err));
    receiver.join();
    EXPECT_EQ(code, 200);
    // The reply still holds "&lt;" as the receiver wrote it: the escaping added for transport is
    // undone once, and the receiver's own is left to the caller.
    EXPECT_EQ(data, "&lt;Envelope&gt;reply&lt;/Envelope&gt;");
    EXPECT_EQ(err, TStpErr::errorStpOk);

    // Nobody answers: refused, and the request is not left behind.
    service.SetDeliveryWait(100);
    EXPECT_FALSE(relay->ProcessStp("", "alice", "dave", "<Envelope/>", code, data, err));
    EXPECT_EQ(err, TStpErr::errorNoApcAvailable);
    EXPECT_EQ(service.Pending("dave"), 0u);
    // A reply that comes after the wait has ended finds no request to belong to and is refused.
    EXPECT_FALSE(service.Reply("stp-2", 200, "late"));
}

// A receiver whose program ended polls no more: its requests are refused without the whole
// delivery wait, those it took unanswered as well; one that never polled yet is waited for.
TEST_F(ConnectionPoints, RelaySendRefusesRequestsForAReceiverThatHasGone) {
    TStandinRelaySend& service = standin.RelaySend();
    // The two limits lie far apart on purpose: a refusal after about 300 comes from the receiver
    // being gone, one after 30000 from the delivery wait.
    service.SetDeliveryWait(30000);
    service.SetReceiverGone(300);
    auto relay = Relay();
    std::int32_t code = 0;
    std::string data;
    TStpErr err = TStpErr::errorStpOk;

    // carol takes a request and ends without answering it.
    std::thread carol([&service] {
        TStandinRelaySend::TRequest request;
        for (int i = 0; i < 1000 && !service.TakeRequest("carol", request); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    const auto start = std::chrono::steady_clock::now();
    // Carol's last poll is the one that took this request. Once she has been silent for the set
    // limit, the sender is refused although the request is no longer pending.
    EXPECT_FALSE(relay->ProcessStp("", "alice", "carol", "<Envelope>taken</Envelope>", code, data, err));
    carol.join();
    EXPECT_EQ(err, TStpErr::errorNoApcAvailable);
    // Sent again: refused at once, and not held.
    EXPECT_FALSE(relay->ProcessStp("", "alice", "carol", "<Envelope>again</Envelope>", code, data, err));
    EXPECT_EQ(err, TStpErr::errorNoApcAvailable);
    EXPECT_EQ(service.Pending("carol"), 0u);
    // 15 seconds is half of one delivery wait, so neither of the two calls can have run its wait
    // to the end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

    // erin starts polling only after the request was sent: it waits for her.
    std::thread erin([&service] {
        // 600 ms is twice the limit for a receiver that has gone, so the request outlasts that
        // limit before erin's first poll.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        TStandinRelaySend::TRequest request;
        for (int i = 0; i < 1000 && !service.TakeRequest("erin", request); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        service.Reply(request.requestId, 200, "answered");
    });
    EXPECT_TRUE(relay->ProcessStp("", "alice", "erin", "<Envelope>wait</Envelope>", code, data, err));
    erin.join();
    EXPECT_EQ(data, "answered");
    // carol is back (polls again): her requests are held for her again.
    TStandinRelaySend::TRequest none;
    // The poll finds nothing, but it marks carol as present again. Without it the next request
    // could be refused at once, before the new thread has polled.
    EXPECT_FALSE(service.TakeRequest("carol", none));
    std::thread back([&service] {
        TStandinRelaySend::TRequest request;
        for (int i = 0; i < 1000 && !service.TakeRequest("carol", request); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        service.Reply(request.requestId, 200, "back");
    });
    EXPECT_TRUE(relay->ProcessStp("", "alice", "carol", "<Envelope>back</Envelope>", code, data, err));
    back.join();
    EXPECT_EQ(data, "back");
}

// One echo exchange on a loopback port, as the passive test's caller runs it.
class EchoServer {
  public:
    EchoServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, so the system picks a free one, and getsockname
        // reads it back. The socket listens before the thread starts, so a caller can connect even
        // if accept has not been reached yet.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(fd_, 1);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            // Blocks until a caller connects or the destructor shuts the socket down; in the
            // second case accept fails and the thread ends.
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[64];
            const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
            // Zero means that the caller closed and a negative value is an error; neither is
            // echoed. MSG_NOSIGNAL turns a send to a closed connection into an error instead of a
            // signal that would end the test program.
            if (got > 0)
                ::send(client, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
            ::close(client);
        });
    }
    // The order matters: shutdown wakes an accept that is still waiting, join then sees the thread
    // end, and only after that is the descriptor closed. Without the shutdown, join would hang if
    // nobody had connected.
    ~EchoServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t Port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST_F(ConnectionPoints, PassiveTestAnswersTheAddressAndWhetherItReachedTheCaller) {
    auto aip = BindConnectionPointServerAip(false, TTransportSettings::GetAipUrl(), CreateSoapClient(90000));
    TStandinPassiveTest& service = standin.PassiveTest();
    service.SetExternalAddress("203.0.113.9");

    // mode goes both ways: it is sent with the request and overwritten by the answer, so it is set
    // to true again before each call.
    bool mode = true;
    EXPECT_EQ(aip->ProcessAip(mode, "127.0.0.1", "", "alice", false), "203.0.113.9");
    EXPECT_TRUE(mode); // not reached: passive

    {
        // The block ends the echo server, and joins its thread, before the next probe. Its port
        // has to be handed to the service before the call that probes it.
        EchoServer echo;
        service.SetEchoPort(echo.Port());
        mode = true;
        aip->ProcessAip(mode, "127.0.0.1", "", "alice", false);
        EXPECT_FALSE(mode); // reached on the echo server: direct
    }
    // Nothing listens on this port, so the probe fails and the answer stays passive, as it did
    // before an echo port was set.
    service.SetEchoPort(ClosedPort());
    mode = true;
    aip->ProcessAip(mode, "127.0.0.1", "", "alice", false);
    EXPECT_TRUE(mode);

    const auto records = service.Records();
    // One record for each call, in order: no echo port set, the echo server, the closed port. That
    // is why echoAnswered is checked on the second one.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0].mode);
    EXPECT_EQ(records[0].sentIp, "127.0.0.1");
    EXPECT_EQ(records[0].sourceId, "alice");
    EXPECT_FALSE(records[0].isPhone);
    EXPECT_TRUE(records[1].echoAnswered);
    // The stand-in probes nothing off the machine.
    EXPECT_FALSE(TStandinPassiveTest::EchoAnswers("192.0.2.1", 7, 100));
}

TEST_F(ConnectionPoints, QualityPingEchoesHello) {
    auto qos = BindConnectionPointQos(false, TTransportSettings::GetQosUrl(), CreateSoapClient(30000));
    EXPECT_EQ(qos->ProcessPing("Hello"), "Hello");
    // A ping has no error value for a redirect: it comes back in the returned text after
    // "REDIRECT:". It applies to one call, so "Hi" gets the ordinary answer for an unknown text,
    // and the service records the redirected ping too.
    standin.Quality().Redirect("127.0.0.1:1");
    EXPECT_EQ(qos->ProcessPing("Hello"), "REDIRECT:127.0.0.1:1");
    EXPECT_EQ(qos->ProcessPing("Hi"), "Unknown");
    EXPECT_EQ(standin.Quality().Received(), (std::vector<std::string>{"Hello", "Hello", "Hi"}));
}

// The relay receive side's wire form, against a service of the test's own (its stand-in belongs
// to the receivers).
class ApcService : public TStandinSoapService {
  public:
    explicit ApcService(std::string errName) : TStandinSoapService(kApcPath, kConnectionPointApcService) {
        // errName is captured by copy because the handler runs after the constructor's parameter
        // is gone.
        On("ProcessApc", [this, errName](TCall& call) {
            // Joins the six inputs in a fixed order, so one comparison shows a value that is lost
            // or sent under another's name.
            seen = call.Text("threadValue") + "|" + call.Text("sessionId") + "|" + call.Text("sourceApcId") +
                   "|" + call.Text("stpId") + "|" + call.Text("returnDataForStp") + "|" +
                   call.Text("returnCodeForStp");
            call.result = TSoapValue::Boolean(true);
            call.outParams.push_back({"requestIdForApc", TSoapValue::Text("stp-9"), true});
            call.outParams.push_back({"requestDataForApc", TSoapValue::Text("<Envelope/>"), true});
            // The error travels as its name, not as a number, so the test can send a name the
            // client's type does not have.
            call.outParams.push_back({"err", TSoapValue::Text(errName), true});
        });
    }
    std::string seen;
};

TEST_F(ConnectionPoints, RelayReceiveCarriesTheReplyAndReadsTheNextRequest) {
    auto service = std::make_shared<ApcService>("errorApcOk");
    standin.AddService(service);
    auto apc = BindConnectionPointServerApc(false, standin.BaseUrl() + kApcPath, CreateSoapClient(90000));
    std::string requestId;
    std::string requestData;
    TApcErr err = TApcErr::errorRefresh;
    // One call does two jobs: it delivers the reply to the earlier request "stp-8" and brings back
    // the next request, "stp-9".
    EXPECT_TRUE(apc->ProcessApc("3", "{S}", "bob", "stp-8", "reply", 200, requestId, requestData, err));
    EXPECT_EQ(service->seen, "3|{S}|bob|stp-8|reply|200");
    EXPECT_EQ(requestId, "stp-9");
    EXPECT_EQ(requestData, "<Envelope/>");
    EXPECT_EQ(err, TApcErr::errorApcOk);

    // errorRemoteFault is no TApcErr value: the answer cannot be read.
    standin.AddService(std::make_shared<ApcService>("errorRemoteFault"));
    // The new service has the same path, so the client bound above now reaches it without being
    // bound again.
    EXPECT_THROW(apc->ProcessApc("3", "{S}", "bob", "", "", 0, requestId, requestData, err), ESoapError);
}

// A poll with nothing to deliver is held, not answered at once. A poll that its receiver gave up
// takes nothing more: a request sent after that waits for the receiver's next poll, rather than
// going to a connection nobody reads.
TEST_F(ConnectionPoints, RelayReceiveHoldsPollsAndHandsNothingToAReceiverThatLeft) {
    TStandinRelayReceive& service = standin.RelayReceive();
    // Longer than both client time-outs used below, 500 and 20000, so a poll that is held to the
    // end shows up as an exception in the client.
    service.SetPollWait(30000);
    const auto poll = [&](long timeoutMs, std::string& requestData) {
        auto apc =
            BindConnectionPointServerApc(false, TTransportSettings::GetApcUrl(), CreateSoapClient(timeoutMs));
        std::string requestId;
        TApcErr err = TApcErr::errorApcOk;
        return apc->ProcessApc("0", "{S}", "bob", "", "", 0, requestId, requestData, err);
    };
    std::string requestData;
    EXPECT_THROW(poll(500, requestData), ESoapError); // held past the receiver's patience

    std::int32_t code = 0;
    std::string data;
    TStpErr err = TStpErr::errorApcOk;
    // Sent after the first poll was given up. It is accepted while nobody polls and must stay
    // queued, not go to the abandoned call.
    ASSERT_TRUE(Relay()->ProcessStp("", "alice", "bob", "<Envelope>ask</Envelope>", code, data, err));
    EXPECT_TRUE(poll(20000, requestData));
    EXPECT_EQ(requestData, "<Envelope>ask</Envelope>");
    // The abandoned poll counts as a call as well, so there are two.
    EXPECT_EQ(service.Calls().size(), 2u);
}

} // namespace
