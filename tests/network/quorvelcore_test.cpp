#include "network/quorvelcore.h"

#include "common/services/qvproxy.h"
#include "common/settings/usersettings.h"
#include "network/checkconnection.h"
#include "network/connectionpointif.h"
#include "network/pingmodule.h"
#include "network/quorvelcoreobj.h"
#include "network/registeredmessages.h"
#include "network/tessalypool.h"
#include "platform/comregistry.h"
#include "platform/services.h"
#include "tests/network/conversationfixture.h"
#include "tests/support/helperprocess.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"
#include "tools/standin/passivetestservice.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>

using namespace conversationtest;
using namespace discoverytest;

namespace {

const char kPassword[] = "secret";

bool PortFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    if (fd >= 0)
        ::close(fd);
    return free;
}

// A run of four free loopback ports below 5000 (the port search's range is fixed, so tests that
// run side by side each look for their own).
int FreePortRun() {
    std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
    std::uniform_int_distribution<int> pick(2000, 4900);
    for (int tries = 0; tries < 200; ++tries) {
        const int base = pick(random);
        bool free = true;
        for (int port = base; port < base + 4 && free; ++port)
            free = PortFree(port);
        if (free)
            return base;
    }
    ADD_FAILURE() << "no free ports below 5000";
    return 4000;
}

TQuorvelCoreOptions TestOptions() {
    TQuorvelCoreOptions options;
    options.AddressPeriodMs = 20;
    options.Broadcast.ListenAddress = "127.0.0.1";
    options.Broadcast.ListenPort = 0;
    options.Broadcast.BroadcastAddress = "127.0.0.1";
    options.Broadcast.Port = 9;
    options.Detection.CheckTimeoutMs = 2000;
    options.Detection.ProbeReadTimeoutMs = 2000;
    options.Detection.AipTimeoutMs = 10000;
    options.CheckTimeoutMs = 2000;
    options.Relay.ClientTimeoutMs = 5000;
    return options;
}

using testsupport::WaitUntil;

// Alice registered on this machine with her password; the stand-in's passive test reaches her echo
// server, so she is a direct node; the test plug-in is listed.
class QuorvelCoreTest : public ConversationTest {
  protected:
    void SetUp() override {
        ConversationTest::SetUp();
        testsupport::EnsureCoreApp();
        standin.RelayReceive().SetPollWait(100);
        CloseLockbox();
        const std::string text = PasswordHash("alice", kPassword, false) + "\r\n" + kMachineId + "\r\n" +
                                 kValidation + "\r\nSRV\r\n" + vectors::kPublic512 + "\r\n" +
                                 vectors::kPrivate512 + "\r\n" + kKey1 + "\r\n" + kKey2 + "\r\n0\r\n0\r\n";
        platform::AtomicWriteFile(PathInfo().GetUserFile(), VXInternalEncodeString(text));
        OpenLockbox();
        port = FreePortRun();
        TTransportSettings::SetPort(port);
        TTransportSettings::SetExternalPort(port);
        standin.PassiveTest().SetEchoPort(static_cast<std::uint16_t>(port));
        platform::Registry::WriteString(platform::Hive::LocalMachine,
                                        "Software\\Quorvel\\Harbrook\\Known Servers", "Files",
                                        QV_TESTPLUGIN_PATH);
    }
    void TearDown() override {
        core.reset();
        QCoreApplication::sendPostedEvents(nullptr, 0);
        platform::CloseServices();
        standin.RelayReceive().Close();
        ConversationTest::TearDown();
    }

    void MakeCore() { core = std::make_unique<TQuorvelCore>(TestOptions()); }

    int port = 0;
    std::unique_ptr<TQuorvelCore> core;
};

} // namespace

// Construction: plug-ins loaded, the automation object in the running-object table, the tables of
// an earlier run emptied, the local-address timer running; the end undoes all of it.
TEST_F(QuorvelCoreTest, CreationAndEnd) {
    TNodeInformation nodes;
    ASSERT_TRUE(nodes.InsertConversation("{OLD}", kSym1, kSym2, 1));
    ASSERT_TRUE(nodes.InsertNode("{OLD}", "127.0.0.1", "bob", "KEY", "Online", 80, kNodeActive));
    TTransportSettings::StoreNodeInfo({"bob", "127.0.0.1", 80, 0, "Online", "KEY", kNodeFlagOnline});

    MakeCore();
    EXPECT_EQ(QuorvelCore(), core.get());
    EXPECT_EQ(core->Status(), "Available");
    EXPECT_EQ(RegisteredMessages().LibraryCount(), 1u);
    IUnknown* active = nullptr;
    ASSERT_EQ(GetActiveObject(CLSID_QuorvelCoreObj, &active), S_OK);
    active->Release();
    std::string key1, key2;
    EXPECT_FALSE(TNodeInformation().FindSymmetricKeys("{OLD}", key1, key2));
    std::string publicKey = "x";
    TNodeInformation().FetchPuk("{OLD}", "bob", publicKey);
    EXPECT_EQ(publicKey, "");
    TNodeCacheEntry cached;
    cached.Name = "bob";
    EXPECT_FALSE(TTransportSettings::FindNodeInfo(cached));
    EXPECT_FALSE(core->ServerRunning());
    ASSERT_TRUE(WaitUntil([&] { return !core->LocalAddresses().empty(); }));
    EXPECT_EQ(core->LocalAddresses().front(), "127.0.0.1");

    core.reset();
    EXPECT_EQ(QuorvelCore(), nullptr);
    active = nullptr;
    EXPECT_NE(GetActiveObject(CLSID_QuorvelCoreObj, &active), S_OK);
    EXPECT_EQ(RegisteredMessages().LibraryCount(), 0u);
}

// The process-wide pieces made while a core runs take its timings; made without one, the defaults.
TEST_F(QuorvelCoreTest, PiecesMadeWhileTheCoreRunsTakeItsTimings) {
    TQuorvelCoreOptions options = TestOptions();
    options.Ping.PeriodMs = 123;
    options.Ping.RedirectHoldMs = 456;
    options.Pool.PassSleepMs = 78;
    options.Pool.CommandTimeoutMs = 910;
    core = std::make_unique<TQuorvelCore>(options);
    EXPECT_EQ(PingModuleInstance().Timings().PeriodMs, 123);
    EXPECT_EQ(PingModuleInstance().Timings().RedirectHoldMs, 456);
    EXPECT_EQ(TessalyPoolInstance().Timings().PassSleepMs, 78);
    EXPECT_EQ(TessalyPoolInstance().Timings().CommandTimeoutMs, 910);

    core.reset();
    FreePingModule();
    FreeTessalyPool();
    EXPECT_EQ(PingModuleInstance().Timings().PeriodMs, TPingTimings{}.PeriodMs);
    EXPECT_EQ(TessalyPoolInstance().Timings().PassSleepMs, TPoolTimings{}.PassSleepMs);
}

// A construction that fails is logged and raised, and leaves nothing registered or running.
TEST_F(QuorvelCoreTest, FailedCreationLeavesNothingBehind) {
    TQuorvelCoreOptions options = TestOptions();
    options.Broadcast.ListenAddress = "203.0.113.7"; // not an address of this machine
    EXPECT_THROW(TQuorvelCore failed(options), Exception);
    EXPECT_TRUE(Logged("Exception in TQuorvelCore.FormCreate "));
    EXPECT_EQ(QuorvelCore(), nullptr);
    IUnknown* active = nullptr;
    EXPECT_NE(GetActiveObject(CLSID_QuorvelCoreObj, &active), S_OK);
    EXPECT_EQ(RegisteredMessages().LibraryCount(), 0u);
    // A good one can be made afterwards.
    MakeCore();
    EXPECT_EQ(QuorvelCore(), core.get());
}

// "TR" in upper case is the core's own; every other spelling, and every other command, goes to
// the plug-ins; a command nobody wants gives false.
TEST_F(QuorvelCoreTest, RequestRouting) {
    MakeCore();
    static constexpr char kLeave[] = "<VXMessage><name>bob</name></VXMessage>";
    struct TCase {
        const char* command;
        bool handled;
        const char* response; // what the handler left in the response
    };
    const TCase cases[] = {
        // The conversation commands refuse an unknown conversation with their own text.
        {"TRAnc", false, "Invalid conversation id"},
        {"TRRnc", false, "Invalid conversation id"},
        // Lower case: the plug-ins, which do not want it (the text stays as it was).
        {"trAnc", false, "untouched"},
        {"TrAnc", false, "untouched"},
        {"XXNone", false, "untouched"},
        {"TPRefuse", false, kLeave},
    };
    for (const TCase& c : cases) {
        std::string response = "untouched";
        EXPECT_EQ(core->Vexaline1HandleCommand(0, "{NONE}", c.command, kLeave, "127.0.0.1", "127.0.0.1", 80,
                                               "", response),
                  c.handled)
            << c.command;
        EXPECT_EQ(response, c.response) << c.command;
    }
    std::string response;
    ASSERT_TRUE(
        core->Vexaline1HandleCommand(0, "{G}", "TPEcho", "<m/>", "127.0.0.1", "127.0.0.2", 80, "", response));
    EXPECT_NE(response.find("<conversation>{G}</conversation>"), std::string::npos) << response;
    EXPECT_NE(response.find("<remote>127.0.0.2</remote>"), std::string::npos) << response;
}

// A conversation a friend opened and then left without a word (his connection dropped) does not
// stay for ever: the core's timer ends it once it has been idle long enough.
TEST_F(QuorvelCoreTest, ConversationAFriendLeftIdleEnds) {
    TQuorvelCoreOptions options = TestOptions();
    options.Conversations.IdleMs = 300;
    options.ConversationSweepMs = 50;
    core = std::make_unique<TQuorvelCore>(options);
    TTransportSettings::StoreNodeInfo({"bob", "127.0.0.3", 80, 0, "Online", "KEY", kNodeFlagOnline});
    const std::string addMe = "<VXMessage><conversation symKey1=\"k1\" symKey2=\"k2\"/><name>bob</name>"
                              "<purpose>1</purpose></VXMessage>";
    std::string response;
    ASSERT_TRUE(
        core->Vexaline1HandleCommand(0, "{G}", "TRAnc", addMe, "127.0.0.1", "127.0.0.3", 80, "", response));
    std::string key1, key2;
    ASSERT_TRUE(TNodeInformation().FindSymmetricKeys("{G}", key1, key2));
    EXPECT_TRUE(WaitUntil([&] { return !TNodeInformation().FindSymmetricKeys("{G}", key1, key2); }));
    EXPECT_FALSE(TNodeInformation().NodeExists("{G}", "bob"));
}

// The whole log-on of one user with the stand-in: connection check, password, passive test (her
// echo server is reached: direct), server on the chosen ports, discovery log-in with the
// configured port; then log-off, and a second log-on with a new server.
TEST_F(QuorvelCoreTest, LogOnDirectLogOffAndLogOnAgain) {
    MakeCore();
    core->SetStatus("Out to lunch");
    ASSERT_EQ(core->LogOn("alice", kPassword), TQuorvelCore::kLogOnOk);
    EXPECT_TRUE(TUserSettings::GetLoggedOn());
    EXPECT_FALSE(core->Passive());
    EXPECT_EQ(core->PassiveThreads().Count(), 0);
    EXPECT_EQ(core->ExternalAddress(), "127.0.0.1");
    EXPECT_EQ(core->LoginPort(), port);
    ASSERT_TRUE(core->ServerRunning());
    const auto ports = core->ServerPorts();
    ASSERT_FALSE(ports.empty());
    EXPECT_TRUE(core->Broadcast().Broadcasting());
    EXPECT_TRUE(PingModuleInstance().PingThreadRunning());

    auto logins = Service().Records("Login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].args[3], "127.0.0.1");
    EXPECT_EQ(logins[0].args[4], std::to_string(port));
    EXPECT_EQ(logins[0].args[5], "Out to lunch");
    EXPECT_EQ(logins[0].args[6], "0");
    EXPECT_TRUE(Service().Node("alice")->Online);

    // The server answers the LAN probe page.
    EXPECT_TRUE(CheckLanAddress("127.0.0.1|" + std::to_string(ports.back()), 2000));

    core->LogOff();
    EXPECT_FALSE(TUserSettings::GetLoggedOn());
    EXPECT_FALSE(core->ServerRunning());
    EXPECT_FALSE(CheckLanAddress("127.0.0.1|" + std::to_string(ports.back()), 2000));
    EXPECT_EQ(Service().Records("LogOff").size(), 1u);
    EXPECT_FALSE(Service().Node("alice")->Online);
    // The LAN module and the ping thread keep running.
    EXPECT_TRUE(core->Broadcast().Broadcasting());
    EXPECT_TRUE(PingModuleInstance().PingThreadRunning());

    ASSERT_EQ(core->LogOn("alice", kPassword), TQuorvelCore::kLogOnOk);
    EXPECT_TRUE(core->ServerRunning());
    EXPECT_EQ(Service().Records("Login").size(), 2u);
}

// The configured port is taken: the server moves to the next port and the main window hears of it,
// but the discovery log-in still sends the configured port.
TEST_F(QuorvelCoreTest, LogOnSendsTheConfiguredPortWhenTheServerMoved) {
    const int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(busy, 4), 0);
    // The echo server cannot have the port either: the stand-in is told the node is direct.
    standin.PassiveTest().SetEchoPort(0);
    standin.PassiveTest().SetDirect(true);

    MakeCore();
    std::vector<std::string> changes;
    core->OnExternalPortChanged = [&](TQuorvelCore& sender, const std::string& newPort) {
        EXPECT_EQ(&sender, core.get());
        changes.push_back(newPort);
    };
    const int result = core->LogOn("alice", kPassword);
    ::close(busy);
    ASSERT_EQ(result, TQuorvelCore::kLogOnOk);
    EXPECT_FALSE(core->Passive());
    EXPECT_EQ(core->ExternalPort(), port + 1);
    EXPECT_EQ(changes, std::vector<std::string>{std::to_string(port + 1)});
    const auto logins = Service().Records("Login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].args[4], std::to_string(port));
}

// The passive test does not reach the echo server: five relay receivers poll the relay and hand
// what they get to the core; the end stops them without any restart.
TEST_F(QuorvelCoreTest, PassiveLogOnRunsTheRelayReceiversUntilLogOff) {
    standin.PassiveTest().SetEchoPort(static_cast<std::uint16_t>(ClosedPort()));
    MakeCore();
    ASSERT_EQ(core->LogOn("alice", kPassword), TQuorvelCore::kLogOnOk);
    EXPECT_TRUE(core->Passive());
    EXPECT_EQ(core->PassiveThreads().Count(), TPassiveReceivers::kReceivers);
    const auto logins = Service().Records("Login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].args[6], "-1");
    EXPECT_TRUE(WaitUntil([&] { return standin.Requests(kApcPath) >= TPassiveReceivers::kReceivers; }));

    // Log-off ends them, and the server: nothing serves peers for a user who logged off. A
    // second log-on starts them again.
    core->LogOff();
    EXPECT_EQ(core->PassiveThreads().Count(), 0);
    EXPECT_FALSE(core->ServerRunning());
    ASSERT_EQ(core->LogOn("alice", kPassword), TQuorvelCore::kLogOnOk);
    EXPECT_EQ(core->PassiveThreads().Count(), TPassiveReceivers::kReceivers);
    core->LogOff();
    EXPECT_EQ(core->PassiveThreads().Count(), 0);

    core.reset();
    EXPECT_EQ(QuorvelCore(), nullptr);
    EXPECT_FALSE(Logged("Exception in TQuorvelCore.FormDestroy"));
}

// Refusals: the local check's codes come back as they are, before any network step; the service's
// refusal is 5 like a wrong password; no internet is 100.
TEST_F(QuorvelCoreTest, LogOnRefusals) {
    MakeCore();
    struct TCase {
        const char* user;
        const char* password;
        bool refuseLogin;
        bool internetDown;
        int result;
        std::size_t logins; // log-ins the service saw
    };
    const TCase cases[] = {
        {"alice", "wrong", false, false, arWrongPassword, 0},
        {"", "secret", false, false, arEmptyCredentials, 0},
        {"alice", kPassword, true, false, TQuorvelCore::kLogOnRefused, 1},
        {"alice", kPassword, false, true, TQuorvelCore::kLogOnNoConnection, 0},
    };
    std::size_t before = 0;
    for (const TCase& c : cases) {
        if (c.refuseLogin)
            Service().Script("Login", TStandinDiscovery::TAnswer{"-1", {}, false, "Account suspended"});
        if (c.internetDown)
            standin.SetMode(TStandin::TMode::Down, TStandin::kConnectTestPath);
        EXPECT_EQ(core->LogOn(c.user, c.password), c.result) << c.user << "/" << c.password;
        const std::size_t now = Service().Records("Login").size();
        EXPECT_EQ(now - before, c.logins) << c.user << "/" << c.password;
        before = now;
        standin.ClearModes();
    }
}

// Two users in two homes: carol logs on in a helper process, alice here; alice opens a conversation
// with carol (her address from the discovery service) and sends a command that carol's server hands
// to her plug-in.
TEST_F(QuorvelCoreTest, TwoUsersTalkThroughTheirServers) {
    const char kCarolMachine[] = "C0C0C0C0";
    const char kCarolKey1[] = "Carol-phrase-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN#";
    const char kCarolKey2[] = "Carol-key-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ%";
    int carolPort = FreePortRun();
    while (carolPort <= port + 4 && carolPort + 4 >= port)
        carolPort = FreePortRun();
    // Both reachable on their own ports: the passive test reaches each directly. (The echo probe
    // knows only alice's port.)
    standin.PassiveTest().SetDirect(true);
    testsupport::HelperProcess carol({"core-user", testsupport::TestHome() + "/carol",
                                      standin.BaseUrl() + TStandin::kDirectoryPath, "carol", "pw",
                                      std::to_string(carolPort), kCarolMachine, kCarolKey1, kCarolKey2,
                                      QV_TESTPLUGIN_PATH});
    std::istringstream keyLine(carol.ReadLine());
    std::string word, carolKey;
    keyLine >> word >> carolKey;
    ASSERT_EQ(word, "key");
    Service().AddAccount(
        {"carol", kCarolMachine, "carol@example.org", "Carol", "Cole", "Hull", "UK", "", carolKey});
    Service().SetKeys(kCarolMachine, kCarolKey1, kCarolKey2);
    carol.WriteLine("go");
    std::istringstream logon(carol.ReadLine());
    int carolResult = -1, carolExternal = 0;
    logon >> word >> carolResult >> carolExternal;
    ASSERT_EQ(word, "logon");
    ASSERT_EQ(carolResult, 0);
    EXPECT_EQ(carolExternal, carolPort);

    MakeCore();
    ASSERT_EQ(core->LogOn("alice", kPassword), TQuorvelCore::kLogOnOk);

    TNodeInformation info;
    std::string guid;
    info.AddConversation(1, guid);
    ASSERT_TRUE(info.AddNameToConversation(guid, "carol", 1));
    std::string reply;
    ASSERT_EQ(RequestServer("carol", guid, "<m>hello</m>", "TPEcho", reply), 200);
    EXPECT_NE(reply.find("hello"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<conversation>" + guid + "</conversation>"), std::string::npos) << reply;

    carol.CloseInput();
    EXPECT_EQ(carol.ReadLine(), "off");
    EXPECT_EQ(carol.Wait(), 0);
    EXPECT_FALSE(Service().Node("carol")->Online);
}

// Programs that log on through the automation object take the core's own road.
TEST_F(QuorvelCoreTest, AutomationLogOnAndLogOffGoThroughTheCore) {
    MakeCore();
    std::int32_t result = -1;
    ASSERT_EQ(core->AutomationObject()->Logon(TVariant(std::string("alice")),
                                              TVariant(std::string(kPassword)), result),
              S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(core->ServerRunning());
    EXPECT_EQ(Service().Records("Login").size(), 1u);
    ASSERT_EQ(core->AutomationObject()->LogOff(), S_OK);
    EXPECT_FALSE(core->ServerRunning());
    EXPECT_FALSE(TUserSettings::GetLoggedOn());
    EXPECT_EQ(Service().Records("LogOff").size(), 1u);
}
