#include "tools/standin/standin.h"

#include "common/crypto/vxsecurity.h"
#include "common/services/registrationserverif.h"
#include "common/services/urlif.h"
#include "network/connectionpointif.h"
#include "network/discoveryserverif.h"
#include "platform/files.h"
#include "tests/support/helperprocess.h"
#include "tools/standin/base64.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace {

// A plain GET with libcurl: the status, and the body in body.
long Get(const std::string& url, std::string& body) {
    CURL* curl = curl_easy_init();
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status;
}

std::unique_ptr<IRegistrationServer> Registration(const TStandin& standin) {
    auto client = std::make_unique<TSoapClient>();
    client->SetTimeouts(5000, 5000);
    return BindRegistrationServer(false, standin.BaseUrl() + TStandin::kRegistrationPath, std::move(client));
}

// The Basic credentials the stand-in expects: the vectors of RFC 4648, section 10, and bytes
// that use the last two characters of the alphabet.
TEST(Standin, Base64OfTheCredentials) {
    const struct {
        std::string bytes;
        const char* text;
    } kCases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/"},
        {std::string("\0\0", 2), "AAA="},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Base64Encode(c.bytes), c.text) << c.text;
}

TEST(Standin, PortsAndConnectCheck) {
    TStandin first;
    TStandin second;
    first.Start();
    second.Start();
    EXPECT_NE(first.Port(), 0);
    EXPECT_NE(first.Port(), second.Port());
    EXPECT_EQ(first.HostPort(), "127.0.0.1:" + std::to_string(first.Port()));

    std::string body;
    EXPECT_EQ(Get(first.BaseUrl() + "/connecttest", body), 200);
    EXPECT_EQ(body, "OK");
    EXPECT_EQ(Get(first.BaseUrl() + "/connecttest?x=1", body), 200);
    EXPECT_EQ(Get(first.BaseUrl() + "/elsewhere", body), 404);
    EXPECT_EQ(first.ConnectCheck().Calls(), 2);

    // The directory lists the stand-in's own services; CONNECT TEST without a scheme.
    const ArrayOfUrlsType urls = first.Directory().GetUrlsAnswer();
    ASSERT_EQ(urls.size(), 8u);
    EXPECT_EQ(urls[0].id, "REGISTRATION");
    EXPECT_EQ(urls[0].url, first.BaseUrl() + TStandin::kRegistrationPath);
    EXPECT_EQ(urls[1].id, "CONNECT TEST");
    EXPECT_EQ(urls[1].url, first.HostPort() + "/connecttest");
    EXPECT_EQ(urls[2].id, "STP");
    EXPECT_EQ(urls[2].url, first.BaseUrl() + "/ConnectionPointStp/soap/IConnectionPointServerStp");
    EXPECT_EQ(urls[3].id, "AIP");
    EXPECT_EQ(urls[3].url, first.BaseUrl() + "/ConnectionPointAip/soap/IConnectionPointServerAip");
    EXPECT_EQ(urls[4].id, "QOS");
    EXPECT_EQ(urls[4].url, first.BaseUrl() + "/ConnectionPointQos/soap/IConnectionPointQos");
    EXPECT_EQ(urls[5].id, "DISCOVERY");
    EXPECT_EQ(urls[5].url, first.BaseUrl() + TStandin::kDiscoveryPath);
    EXPECT_EQ(urls[6].id, "APC");
    EXPECT_EQ(urls[6].url, first.BaseUrl() + "/ConnectionPointApc/soap/IConnectionPointServerApc");
    EXPECT_EQ(urls[7].id, "ADS");
    EXPECT_EQ(urls[7].url, first.BaseUrl() + "/ads/soap/Ads");

    // A given port: the one the first stand-in had, once it is closed.
    const std::uint16_t port = first.Port();
    first.Stop();
    TStandin third;
    third.Start(port);
    EXPECT_EQ(third.Port(), port);
    EXPECT_EQ(Get(third.BaseUrl() + "/connecttest", body), 200);
    // Taken: a clean error.
    TStandin fourth;
    EXPECT_THROW(fourth.Start(port), Exception);
}

TEST(Standin, RegistrationDecryptsRecordsAndFollowsTheScript) {
    TStandin standin;
    standin.Start();
    auto service = Registration(standin);
    std::string err;
    const std::string key = service->GetKey(err);
    ASSERT_EQ(key, standin.Registration().PublicKey());

    EXPECT_TRUE(service->Register(VXSSLEncodeString("machine", key), VXSSLEncodeString("user", key),
                                  VXSSLEncodeString("<user/>", key), err));
    auto records = standin.Registration().Records("Register");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args, (std::vector<std::string>{"machine", "user", "<user/>"}));
    EXPECT_EQ(records[0].raw.size(), 3u);

    standin.Registration().Script("ReserveName", {"false", "taken"});
    standin.Registration().Script("ReserveName", {"true", ""});
    EXPECT_FALSE(service->ReserveName(VXSSLEncodeString("a", key), err));
    EXPECT_EQ(err, "taken");
    EXPECT_TRUE(service->ReserveName(VXSSLEncodeString("a", key), err));
    EXPECT_EQ(err, "");
    EXPECT_TRUE(service->ReserveName(VXSSLEncodeString("a", key), err)); // the default again

    standin.Registration().FailFirst("SetProgress", 2);
    EXPECT_THROW(service->SetProgress("x", "y", err), ESoapFault);
    EXPECT_THROW(service->SetProgress("x", "y", err), ESoapFault);
    EXPECT_TRUE(service->SetProgress("x", "y", err));
    EXPECT_EQ(standin.Registration().CallCount("SetProgress"), 3);

    // A fixed key pair replaces the generated one.
    std::string privateKey;
    std::string publicKey;
    ASSERT_TRUE(VXCreateKeyPair(privateKey, publicKey));
    standin.Registration().SetKeyPair(privateKey, publicKey);
    EXPECT_EQ(service->GetKey(err), publicKey);
}

// On another address of the machine (as on a LAN address): it listens there only, and the
// directory sends the programs there; a bad address is a clean error.
TEST(Standin, ListensOnTheAddressItIsGiven) {
    TStandin standin;
    standin.Start(0, "127.0.0.2");
    EXPECT_EQ(standin.BaseUrl(), "http://127.0.0.2:" + std::to_string(standin.Port()));
    std::string body;
    EXPECT_EQ(Get(standin.BaseUrl() + "/connecttest", body), 200);
    EXPECT_EQ(Get("http://127.0.0.1:" + std::to_string(standin.Port()) + "/connecttest", body), 0);
    const ArrayOfUrlsType urls = standin.Directory().GetUrlsAnswer();
    ASSERT_EQ(urls.size(), 8u);
    EXPECT_EQ(urls[1].url, "127.0.0.2:" + std::to_string(standin.Port()) + "/connecttest");
    for (const UrlType& url : urls)
        EXPECT_EQ(url.url.find("127.0.0.1"), std::string::npos) << url.url;

    TStandin bad;
    EXPECT_THROW(bad.Start(0, "no.such.address"), Exception);
}

TEST(Standin, DirectoriesOnTheirOwnPaths) {
    TStandin standin;
    standin.Start();
    standin.AddDirectory("/peer2/soap/index.xml").SetUrls({{"DISCOVERY", "http://peer2/d"}});
    const auto ask = [&](const std::string& path) {
        auto client = std::make_unique<TSoapClient>();
        client->SetTimeouts(5000, 5000);
        return BindUrls(false, standin.BaseUrl() + path, std::move(client))->GetUrls();
    };
    const ArrayOfUrlsType second = ask("/peer2/soap/index.xml");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].url, "http://peer2/d");
    EXPECT_EQ(ask(TStandin::kDirectoryPath).size(), 8u);
    EXPECT_EQ(standin.Directory().Calls(), 1);
}

TEST(Standin, SoapServiceChecksTheEnvelopeAndHeaders) {
    TStandin standin;
    standin.Start();
    std::string body;
    EXPECT_EQ(Get(standin.BaseUrl() + TStandin::kRegistrationPath, body), 405);
    // A wrong SOAP action is answered with a Fault.
    auto client = std::make_unique<TSoapClient>();
    client->SetUrl(standin.BaseUrl() + TStandin::kRegistrationPath);
    std::string answer;
    std::vector<TSoapParam> params = {{"Err", TSoapValue::Text(""), true}};
    const std::string request = BuildSoapRequest(kRegistrationService, "GetKey", params);
    EXPECT_EQ(client->Post("urn:other#GetKey", request, answer), 500);
    std::string code;
    std::string text;
    ASSERT_TRUE(FindSoapFault(answer, code, text));
    EXPECT_NE(text.find("SOAPAction"), std::string::npos);
    EXPECT_EQ(client->Post(kRegistrationService.SoapAction("GetKey"), "<garbage", answer), 500);
    EXPECT_TRUE(FindSoapFault(answer, code, text));
    EXPECT_EQ(client->Post(kRegistrationService.SoapAction("GetKey"), request, answer), 200);
}

TEST(Standin, StopEndsHeldAnswersAndOpenConnections) {
    TStandin standin;
    standin.Start();
    standin.SetMode(TStandin::TMode::Hold, "", 60000);
    std::thread caller([&] {
        auto client = std::make_unique<TSoapClient>();
        client->SetTimeouts(30000, 30000);
        EXPECT_THROW(
            BindUrls(false, standin.BaseUrl() + TStandin::kDirectoryPath, std::move(client))->GetUrls(),
            ESoapError);
    });
    while (standin.Requests(TStandin::kDirectoryPath) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = std::chrono::steady_clock::now();
    standin.Stop();
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Standin, RunsAsItsOwnProcess) {
    auto process = testsupport::HelperProcess::Program(
        {QV_STANDIN_PATH, "--proxy", "bob:pw", "--url", "DISCOVERY=http://127.0.0.1:1/d"});
    bool ok = false;
    const std::string line = process.ReadLine(20000, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(line.rfind("listening 127.0.0.1:", 0), 0u) << line;
    const int port = std::stoi(line.substr(line.rfind(':') + 1));

    auto client = std::make_unique<TSoapClient>();
    client->SetTimeouts(5000, 5000);
    client->SetProxy("127.0.0.1", port, "bob", "pw");
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const ArrayOfUrlsType urls =
        BindUrls(false, base + TStandin::kDirectoryPath, std::move(client))->GetUrls();
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].id, "DISCOVERY");
    EXPECT_EQ(urls[0].url, "http://127.0.0.1:1/d");

    process.Kill(SIGTERM);
    const int status = process.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace

// The discovery service of the program knows the members it was given: one logs on and finds
// the other.
TEST(Standin, ProgramKnowsTheMembersItIsGiven) {
    auto process = testsupport::HelperProcess::Program(
        {QV_STANDIN_PATH, "--member", "alice,0EB74335,alice@example.org", "--member", "bob,1A2B3C4D"});
    bool ok = false;
    const std::string line = process.ReadLine(20000, &ok);
    ASSERT_TRUE(ok);
    const std::string base = "http://127.0.0.1:" + line.substr(line.rfind(':') + 1);
    auto service = BindDiscoveryServer(false, base + TStandin::kDiscoveryPath);
    std::string err;
    const std::string key = service->GetKey(err);
    const std::string phrase = "phrase-of-alice-0123456789";
    const std::string secret = "key-of-alice-0123456789";
    auto rsa = [&](const std::string& text) { return VXSSLEncodeString(text, key); };
    EXPECT_EQ(service->Login(rsa("FFFFFFFF"), "", rsa(phrase), rsa(secret), rsa("10.0.0.1"), rsa("80"),
                             rsa(""), rsa("0"), rsa(""), err),
              -1);
    EXPECT_EQ(err, "Unknown machine");
    EXPECT_NE(service->Login(rsa("0EB74335"), "", rsa(phrase), rsa(secret), rsa("10.0.0.1"), rsa("80"),
                             rsa(""), rsa("0"), rsa(""), err),
              -1);
    std::string userId;
    ASSERT_TRUE(service->IsMember("0EB74335", VXDiscoveryEncodeString("BOB", phrase, secret), userId, err));
    EXPECT_EQ(VXDiscoveryDecodeString(userId, phrase, secret), "bob");
}

// The relay as the program meets it: a passive friend's receiver takes the request with its long
// poll and carries its answer back on the next poll; the sender's call returns that answer. An
// empty success given before the receiver ran would make every opening through the relay fail
// on the sender's side ("Unable to decrypt reply") while the friend had accepted it.
TEST(Standin, ProgramRelayReturnsTheReceiversAnswer) {
    auto process = testsupport::HelperProcess::Program({QV_STANDIN_PATH, "--member", "bob,1A2B3C4D"});
    bool ok = false;
    const std::string line = process.ReadLine(20000, &ok);
    ASSERT_TRUE(ok);
    const std::string base = "http://127.0.0.1:" + line.substr(line.rfind(':') + 1);
    auto soap = [](long totalMs = 30000) {
        auto client = std::make_unique<TSoapClient>();
        client->SetTimeouts(5000, totalMs);
        return client;
    };

    std::string seen;
    std::thread receiver([&] {
        auto apc = BindConnectionPointServerApc(false, base + kApcPath, soap());
        std::string stpId, requestData;
        TApcErr err = TApcErr::errorApcOk;
        // Polls until the request comes, then answers it on the next poll.
        for (int poll = 0; poll < 20 && stpId.empty(); ++poll) {
            if (!apc->ProcessApc("0", "session", "bob", "", "", 0, stpId, requestData, err))
                stpId.clear();
        }
        seen = requestData;
        // The answer goes with the next poll, which the relay then holds, as the operator's does:
        // no further request comes, and the receiver gives up waiting.
        auto next = BindConnectionPointServerApc(false, base + kApcPath, soap(2000));
        std::string nextId, nextData;
        EXPECT_THROW(next->ProcessApc("0", "session", "bob", stpId, "the receiver's answer", 200, nextId,
                                      nextData, err),
                     ESoapError);
    });
    auto stp = BindConnectionPointServerStp(false, base + kStpPath, soap());
    std::int32_t code = 0;
    std::string data;
    TStpErr err = TStpErr::errorStpOk;
    const bool answered = stp->ProcessStp("", "alice", "bob", "the request", code, data, err);
    receiver.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(data, "the receiver's answer");
    EXPECT_EQ(seen, "the request");
    process.Kill(SIGTERM);
    process.Wait();
}

namespace {

// One run of the stand-in program with a state file: its base URL, and calls as the program makes
// them (arguments encrypted with each service's key).
struct TStandinRun {
    explicit TStandinRun(const std::string& state)
        : process(testsupport::HelperProcess::Program({QV_STANDIN_PATH, "--state", state})) {
        bool ok = false;
        const std::string line = process.ReadLine(20000, &ok);
        EXPECT_TRUE(ok);
        base = "http://127.0.0.1:" + line.substr(line.rfind(':') + 1);
        auto client = std::make_unique<TSoapClient>();
        client->SetTimeouts(5000, 5000);
        registration = BindRegistrationServer(false, base + TStandin::kRegistrationPath, std::move(client));
        discovery = BindDiscoveryServer(false, base + TStandin::kDiscoveryPath);
        std::string err;
        registrationKey = registration->GetKey(err);
        discoveryKey = discovery->GetKey(err);
    }
    ~TStandinRun() {
        process.Kill(SIGTERM);
        process.Wait();
    }
    std::string Reg(const std::string& text) const { return VXSSLEncodeString(text, registrationKey); }

    bool Register(const std::string& machine, const std::string& user, const std::string& publicKey,
                  std::string& err) {
        const std::string xml =
            "<user><country>IE</country><forename>" + user + "</forename><surname>Smith</surname><email>" +
            user + "@example.org</email><puk>" + publicKey + "</puk><prk>PRIVATE-KEY-TEXT</prk><userid>" +
            user + "</userid><password>pw</password></user>";
        return registration->Register(Reg(machine), Reg(user), Reg(xml), err);
    }
    // Logs the machine on with these discovery keys; the session number, or -1.
    int Login(const std::string& machine, const std::string& phrase, const std::string& secret) {
        auto rsa = [&](const std::string& text) { return VXSSLEncodeString(text, discoveryKey); };
        std::string err;
        return discovery->Login(rsa(machine), "", rsa(phrase), rsa(secret), rsa("127.0.0.1"), rsa("3000"),
                                rsa(""), rsa("0"), rsa(""), err);
    }
    // The public key the discovery service gives machine (logged on with phrase and secret) for user.
    std::string KeyOf(const std::string& machine, const std::string& phrase, const std::string& secret,
                      const std::string& user) {
        auto enc = [&](const std::string& text) { return VXDiscoveryEncodeString(text, phrase, secret); };
        std::string p3, p4, p5, p6, p7, p8, p9, err;
        if (!discovery->GetNodeInfo(machine, enc(user), p3, p4, p5, p6, p7, p8, p9, err))
            return "";
        return VXDiscoveryDecodeString(p7, phrase, secret);
    }

    testsupport::HelperProcess process;
    std::string base;
    std::unique_ptr<IRegistrationServer> registration;
    std::unique_ptr<IDiscoveryServer> discovery;
    std::string registrationKey;
    std::string discoveryKey;
};

} // namespace

// Sign-up then log-on: what the registration service accepts is an account the discovery service
// logs on, and with --state it is still there when the stand-in runs again. A user id is one
// account's; a file that cannot be read stops the stand-in rather than being written over.
TEST(Standin, ProgramKeepsTheAccountsItRegisteredAcrossRuns) {
    const std::string state = std::string(std::getenv("HOME")) + "/standin/state.xml";
    const std::string phrase = "phrase-0123456789-0123456789";
    const std::string secret = "secret-0123456789-0123456789";
    {
        TStandinRun run(state);
        std::string err;
        EXPECT_EQ(run.Login("0A0B0C0D", phrase, secret), -1); // nobody yet
        EXPECT_FALSE(run.registration->CheckHash(run.Reg("0A0B0C0D"), err));
        EXPECT_EQ(run.registration->LeaseName(run.Reg("ann"), run.Reg("0"), err), 1);
        ASSERT_TRUE(run.Register("0A0B0C0D", "ann", "ann-public-key", err)) << err;
        ASSERT_TRUE(run.Register("1A1B1C1D", "ben", "ben-public-key", err)) << err;

        // ann's name is hers now: leased, reserved or registered from another machine it is refused.
        EXPECT_EQ(run.registration->LeaseName(run.Reg("ann"), run.Reg("0"), err), 0);
        EXPECT_EQ(err, "Name already taken");
        EXPECT_FALSE(run.registration->ReserveName(run.Reg("ANN"), err));
        EXPECT_FALSE(run.Register("2A2B2C2D", "ann", "thief-key", err));
        EXPECT_EQ(err, "Name already taken");
        EXPECT_FALSE(run.Register("2A2B2C2D", "../bad", "key", err));

        EXPECT_TRUE(run.registration->CheckHash(run.Reg("0A0B0C0D"), err));
        EXPECT_FALSE(run.registration->CheckHash(run.Reg("2A2B2C2D"), err));
        EXPECT_NE(run.Login("0A0B0C0D", phrase, secret), -1);
        EXPECT_EQ(run.KeyOf("0A0B0C0D", phrase, secret, "ben"), "ben-public-key");
    }
    struct stat info {};
    ASSERT_EQ(stat(state.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string kept;
    ASSERT_TRUE(platform::ReadWholeFile(state, kept));
    EXPECT_EQ(kept.find("PRIVATE-KEY-TEXT"), std::string::npos)
        << "the private key sent at sign-up is not kept";
    {
        // Run again: both accounts log on, ann's machine keeps its keys, the names stay taken.
        TStandinRun run(state);
        std::string err;
        EXPECT_TRUE(run.registration->CheckHash(run.Reg("1A1B1C1D"), err));
        EXPECT_EQ(run.registration->LeaseName(run.Reg("ben"), run.Reg("0"), err), 0);
        EXPECT_EQ(run.KeyOf("0A0B0C0D", phrase, secret, "ben"), "ben-public-key");
        EXPECT_NE(run.Login("1A1B1C1D", "ben-" + phrase, "ben-" + secret), -1);
        EXPECT_EQ(run.KeyOf("1A1B1C1D", "ben-" + phrase, "ben-" + secret, "ann"), "ann-public-key");
        EXPECT_EQ(run.Login("2A2B2C2D", phrase, secret), -1);
    }

    // A damaged file: the stand-in says so and ends; the file is left as it was.
    platform::AtomicWriteFile(state, "<standin><account");
    auto process = testsupport::HelperProcess::Program({QV_STANDIN_PATH, "--state", state});
    const int status = process.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    ASSERT_TRUE(platform::ReadWholeFile(state, kept));
    EXPECT_EQ(kept, "<standin><account");
}
