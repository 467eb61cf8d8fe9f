#include "common/services/soapclient.h"

#include "common/services/registrationserverif.h"
#include "common/services/urlif.h"
#include "tools/standin/standin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

class SoapClient : public ::testing::Test {
  protected:
    void SetUp() override { standin.Start(); }

    std::unique_ptr<TSoapClient> Client(long timeoutMs = 5000) {
        auto client = std::make_unique<TSoapClient>();
        client->SetTimeouts(timeoutMs, timeoutMs);
        return client;
    }
    std::unique_ptr<Urls> Directory(std::unique_ptr<TSoapClient> client = nullptr) {
        return BindUrls(false, standin.BaseUrl() + TStandin::kDirectoryPath,
                        client ? std::move(client) : Client());
    }
    std::unique_ptr<IRegistrationServer> Registration(std::unique_ptr<TSoapClient> client = nullptr) {
        return BindRegistrationServer(false, standin.BaseUrl() + TStandin::kRegistrationPath,
                                      client ? std::move(client) : Client());
    }

    TStandin standin;
};

TEST_F(SoapClient, ArrayOfStructsKeepsTextsByteForByte) {
    const ArrayOfUrlsType sent = {{"DISCOVERY", "http://a/b?x=1&y=<2>"},
                                  {" PING ", "  spaced\r\nline\tend  "},
                                  {"UTF", "http://h/\xC3\xA9t\xC3\xA9/\xE2\x82\xAC"},
                                  {"EMPTY", ""}};
    standin.Directory().SetUrls(sent);
    const ArrayOfUrlsType got = Directory()->GetUrls();
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].id, sent[i].id);
        EXPECT_EQ(got[i].url, sent[i].url);
    }
    standin.Directory().SetUrls({});
    EXPECT_TRUE(Directory()->GetUrls().empty());
}

TEST_F(SoapClient, OutParameterAndResultReadBack) {
    standin.Registration().Script("LeaseName", {"42", "name taken"});
    standin.Registration().Script("ReserveName", {"false", ""});
    auto service = Registration();
    std::string err = "left over";
    EXPECT_EQ(service->LeaseName("a", "b", err), 42);
    EXPECT_EQ(err, "name taken");
    EXPECT_FALSE(service->ReserveName("a", err));
    EXPECT_EQ(err, "");
    EXPECT_EQ(service->GetKey(err), standin.Registration().PublicKey());
    // One client, several calls on the kept connection.
    EXPECT_EQ(standin.Registration().CallCount("LeaseName"), 1);
}

TEST_F(SoapClient, FaultBecomesSoapFault) {
    standin.Registration().FailFirst("CheckHash", 1);
    std::string err;
    try {
        Registration()->CheckHash("x", err);
        FAIL() << "no exception";
    } catch (const ESoapFault& e) {
        EXPECT_EQ(e.FaultString(), "Stand-in failure of CheckHash");
        EXPECT_EQ(e.FaultCode(), "SOAP-ENV:Server");
    }
    standin.SetMode(TStandin::TMode::Fault);
    EXPECT_THROW(Directory()->GetUrls(), ESoapFault);
}

// Answers that are not what was asked for: each is a clean ESoapError, never a Fault or a crash.
TEST_F(SoapClient, MalformedAnswersAreCleanErrors) {
    const std::string env = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                            "<SOAP-ENV:Body>";
    const std::string end = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    std::string deep;
    for (int i = 0; i < 40; ++i)
        deep += "<d>";
    // A full binary tree of depth 14: every part must be held once, not once per view.
    std::function<std::string(int)> tree = [&](int level) -> std::string {
        return level == 0 ? "<l>x</l>" : "<n>" + tree(level - 1) + tree(level - 1) + "</n>";
    };
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"wide and deep", env + "<NS1:GetUrlsResponse xmlns:NS1=\"urn:QuorvelUrls\"><return>" + tree(14) +
                              "</return></NS1:GetUrlsResponse>" + end},
        {"not xml", "HTTP/1.1 nonsense <<<"},
        {"truncated", env + "<NS1:GetUrlsResponse xmlns:NS1=\"urn:QuorvelUrls\"><return>"},
        {"not an envelope", "<Envelope><Body/></Envelope>"},
        {"empty body", env + end},
        {"other response",
         env + "<NS1:GetKeyResponse xmlns:NS1=\"urn:x\"><return>k</return></NS1:GetKeyResponse>" + end},
        {"no return", env + "<NS1:GetUrlsResponse xmlns:NS1=\"urn:QuorvelUrls\"/>" + end},
        {"item without url",
         env +
             "<NS1:GetUrlsResponse xmlns:NS1=\"urn:QuorvelUrls\"><return><item><id>A</id></item></return>"
             "</NS1:GetUrlsResponse>" +
             end},
        {"scalar where an array belongs",
         env +
             "<NS1:GetUrlsResponse "
             "xmlns:NS1=\"urn:QuorvelUrls\"><return><x>1</x></return></NS1:GetUrlsResponse>" +
             end},
        {"nested too deeply", env + "<NS1:GetUrlsResponse xmlns:NS1=\"urn:QuorvelUrls\"><return>" + deep +
                                  "</return></NS1:GetUrlsResponse>" + end},
        {"document type with entities",
         "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>" +
             env +
             "<NS1:GetUrlsResponse "
             "xmlns:NS1=\"urn:QuorvelUrls\"><return><item><id>&b;</id><url>u</url></item>"
             "</return></NS1:GetUrlsResponse>" +
             end},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + env + "&x;" +
             end},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin.SetMode(TStandin::TMode::Raw, TStandin::kDirectoryPath, 0, c.body);
        try {
            Directory()->GetUrls();
            ADD_FAILURE() << "no exception";
        } catch (const ESoapFault& e) {
            ADD_FAILURE() << "a Fault: " << e.what();
        } catch (const ESoapError& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
        }
    }
    // A result of the wrong type for the operation.
    standin.Registration().Script("LeaseName", {"1", ""});
    standin.SetMode(TStandin::TMode::Raw, TStandin::kRegistrationPath, 0,
                    env +
                        "<NS1:LeaseNameResponse xmlns:NS1=\"urn:RegistrationServerIntf-IRegistrationServer\">"
                        "<return>12abc</return><Err/></NS1:LeaseNameResponse>" +
                        end);
    std::string err;
    EXPECT_THROW(Registration()->LeaseName("a", "b", err), ESoapError);
    // The out parameter missing from the answer.
    standin.SetMode(TStandin::TMode::Raw, TStandin::kRegistrationPath, 0,
                    env +
                        "<NS1:LeaseNameResponse xmlns:NS1=\"urn:RegistrationServerIntf-IRegistrationServer\">"
                        "<return>12</return></NS1:LeaseNameResponse>" +
                        end);
    EXPECT_THROW(Registration()->LeaseName("a", "b", err), ESoapError);
}

TEST_F(SoapClient, AnswerBeyondTheBoundIsRefused) {
    standin.SetMode(TStandin::TMode::Raw, TStandin::kDirectoryPath, 0, std::string(kSoapMaxMessage + 1, 'x'));
    try {
        Directory()->GetUrls();
        FAIL() << "no exception";
    } catch (const ESoapError& e) {
        EXPECT_STREQ(e.what(), "SOAP answer too large");
    }
}

TEST_F(SoapClient, TransportFailuresAreErrors) {
    auto client = Client();
    std::vector<TSoapParam> none;
    client->SetUrl(standin.BaseUrl() + "/nothing/here");
    try {
        client->Call(kUrlsService, "GetUrls", none);
        FAIL() << "no exception";
    } catch (const ESoapFault&) {
        FAIL() << "a Fault";
    } catch (const ESoapError& e) {
        EXPECT_STREQ(e.what(), "HTTP error 404");
    }
    standin.SetMode(TStandin::TMode::Down);
    EXPECT_THROW(Directory()->GetUrls(), ESoapError);
    standin.SetMode(TStandin::TMode::Empty);
    EXPECT_THROW(Directory()->GetUrls(), ESoapError);
    // Schemes other than http and https are not spoken.
    client->SetUrl("file:///etc/passwd");
    EXPECT_THROW(client->Call(kUrlsService, "GetUrls", none), ESoapError);
    // A value XML cannot carry is refused before anything is sent.
    std::string err;
    const int before = standin.Requests(TStandin::kRegistrationPath);
    EXPECT_THROW(Registration()->ReserveName(std::string("a\x01", 2), err), ESoapError);
    EXPECT_EQ(standin.Requests(TStandin::kRegistrationPath), before);
}

TEST_F(SoapClient, TotalTimeoutIsHonoured) {
    standin.SetMode(TStandin::TMode::Hold, TStandin::kDirectoryPath, 20000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Directory(Client(300))->GetUrls(), ESoapError);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(10)); // far below the held 20 s
    standin.ClearModes();
    EXPECT_NO_THROW(Directory(Client(300))->GetUrls());
}

TEST_F(SoapClient, ProxyWithAndWithoutCredentials) {
    TStandin proxy;
    proxy.Start();
    const auto through = [&](const std::string& user, const std::string& password, int port) {
        auto client = Client();
        client->SetProxy("127.0.0.1", port, user, password);
        return Directory(std::move(client))->GetUrls();
    };

    proxy.EnableProxy();
    EXPECT_FALSE(through("", "", proxy.Port()).empty());
    EXPECT_EQ(proxy.ProxiedRequests(), 1);
    EXPECT_EQ(proxy.LastProxyAuthorization(), "");
    EXPECT_EQ(standin.Directory().Calls(), 1);

    proxy.EnableProxy("alice", "s3cret:x");
    EXPECT_FALSE(through("alice", "s3cret:x", proxy.Port()).empty());
    EXPECT_EQ(proxy.LastProxyAuthorization(), "Basic YWxpY2U6czNjcmV0Ong="); // base64("alice:s3cret:x")
    EXPECT_EQ(proxy.ProxiedRequests(), 2);

    EXPECT_THROW(through("alice", "wrong", proxy.Port()), ESoapError);
    EXPECT_THROW(through("", "", proxy.Port()), ESoapError);
    EXPECT_EQ(proxy.RefusedProxyRequests(), 2);
    EXPECT_EQ(standin.Directory().Calls(), 2);

    // The proxy answering for itself: a request addressed to its own port is served locally.
    auto client = Client();
    client->SetProxy("127.0.0.1", proxy.Port(), "alice", "s3cret:x");
    EXPECT_FALSE(
        BindUrls(false, proxy.BaseUrl() + TStandin::kDirectoryPath, std::move(client))->GetUrls().empty());
    EXPECT_EQ(proxy.Directory().Calls(), 1);
}

TEST_F(SoapClient, ThreadsWithTheirOwnClients) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                try {
                    if (Directory()->GetUrls().size() == standin.DefaultUrls().size())
                        ++good;
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good, 60);
    EXPECT_EQ(standin.Directory().Calls(), 60);
}

// The wire form pinned: what a request looks like to a server, and a response written by hand
// in the form the operator's services send (prefixed, typed, in another order) read back.
TEST(SoapEnvelope, WireForm) {
    std::vector<TSoapParam> params = {{"P1", TSoapValue::Text("a&b"), false},
                                      {"P2", TSoapValue::Integer(-7), false},
                                      {"Err", TSoapValue::Text(""), true}};
    const std::string request = BuildSoapRequest(kRegistrationService, "LeaseName", params);
    EXPECT_NE(request.find("<NS1:LeaseName xmlns:NS1=\"urn:RegistrationServerIntf-IRegistrationServer\">"
                           "<P1 xsi:type=\"xsd:string\">a&amp;b</P1><P2 xsi:type=\"xsd:int\">-7</P2>"),
              std::string::npos)
        << request;
    const TSoapRequest read = ReadSoapRequest(request);
    EXPECT_EQ(read.operation, "LeaseName");
    EXPECT_EQ(read.ns, kRegistrationService.ns);
    ASSERT_EQ(read.params.size(), 3u);
    EXPECT_EQ(read.params[0].second.AsText(), "a&b");
    EXPECT_EQ(read.params[1].second.AsInteger(), -7);
    EXPECT_EQ(kRegistrationService.SoapAction("Register"),
              "urn:RegistrationServerIntf-IRegistrationServer#Register");
    EXPECT_EQ(kUrlsService.SoapAction("GetUrls"), "urn:QuorvelUrls/GetUrls");

    const std::string answer =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
        "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
        "<NS1:LeaseNameResponse xmlns:NS1=\"urn:RegistrationServerIntf-IRegistrationServer\">\n"
        "  <Err xsi:type=\"xsd:string\">it &lt;failed&gt;</Err>\n"
        "  <return xsi:type=\"xsd:int\"> 17 </return>\n"
        "</NS1:LeaseNameResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const TSoapValue result = ReadSoapResponse(answer, "LeaseName", true, params);
    EXPECT_EQ(result.AsInteger(), 17);
    EXPECT_EQ(params[2].value.AsText(), "it <failed>");
}

TEST(SoapEnvelope, ScalarConversions) {
    const struct {
        const char* text;
        bool isInteger;
        std::int64_t integer;
    } integers[] = {
        {"0", true, 0}, {"-12", true, -12}, {"+5", true, 5},   {" 8 ", true, 8},
        {"", false, 0}, {"1.5", false, 0},  {"abc", false, 0}, {"99999999999999999999", false, 0}};
    for (const auto& c : integers) {
        SCOPED_TRACE(c.text);
        if (c.isInteger)
            EXPECT_EQ(TSoapValue::Text(c.text).AsInteger(), c.integer);
        else
            EXPECT_THROW(TSoapValue::Text(c.text).AsInteger(), ESoapError);
    }
    EXPECT_TRUE(TSoapValue::Text("true").AsBoolean());
    EXPECT_FALSE(TSoapValue::Text("0").AsBoolean());
    EXPECT_THROW(TSoapValue::Text("yes").AsBoolean(), ESoapError);
}

} // namespace
