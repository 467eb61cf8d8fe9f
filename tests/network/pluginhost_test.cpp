// The plug-in host: the registry list, loading with dlopen, routing of commands by code, the
// fan-out of events and the finalizers. The plug-in is a real library (tests/network/testplugin).

#include "common/base/debuglog.h"
#include "common/base/namedmutex.h"
#include "common/base/textutils.h"
#include "network/quorvelcoreservices.h"
#include "network/registeredmessages.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

using platform::Hive;
using platform::Registry;

namespace {

const char kKnownServers[] = "Software\\Quorvel\\Harbrook\\Known Servers";

// Reads the log afresh on each call, so entries written since the last call are included.
std::string DebugLog() {
    std::string text;
    platform::ReadWholeFile(DebugLogPath(), text);
    return text;
}

// Uses EXPECT rather than ASSERT because the ASSERT macros return without a value and so only
// compile in void functions. A failed call is reported and the test goes on with whatever is in
// name.
std::string ReceiverName(const TComPtr<IQuorvelServer>& server) {
    std::string name;
    EXPECT_EQ(server->Get_ReceiverName(name), S_OK);
    return name;
}

// A server made by the test itself, registered beside the plug-in's, to watch the fan-out.
class TWatchingServer : public TComObject<IQuorvelServer> {
  public:
    // The prefix decides which command codes this server claims, the flag whether it asks for
    // events. Both are fixed for its lifetime.
    TWatchingServer(std::string prefix, bool wantsEvents)
        : prefix_(std::move(prefix)), wantsEvents_(wantsEvents) {}
    HRESULT Get_ReceiverName(std::string& name) noexcept override {
        name = "Watcher";
        return S_OK;
    }
    // Answers whatever command it is given without looking at the arguments. The choice is made
    // beforehand in WantsMessage, so a "watcher" reply shows which server the host picked.
    HRESULT HandleCommand(std::int32_t, const TVariant&, const TVariant&, const TVariant&, const TVariant&,
                          const TVariant&, std::int32_t, const TVariant&, TVariant& response,
                          WordBool& handled) noexcept override {
        response = TVariant("watcher");
        handled = kWordTrue;
        return S_OK;
    }
    WordBool WantsMessage(const TVariant& command) noexcept override {
        // rfind with start position 0 can match only at the beginning: for prefix "WA" the code
        // "WAxx" gives 0 and is wanted, while "TPFire" gives npos and is not. Letter case counts
        // here.
        return ToWordBool(command.ToString().rfind(prefix_, 0) == 0);
    }
    WordBool WantsEvents() noexcept override { return ToWordBool(wantsEvents_); }
    // Records the event before it decides on the result, so an event that is answered with E_FAIL
    // is in the list all the same. Group 5, event 9 with data "<VXEvent/>" is appended as
    // "5,9,<VXEvent/>;".
    HRESULT Notify(std::int32_t eventGroup, std::int32_t event, const TVariant& data) noexcept override {
        std::lock_guard guard(lock);
        events += std::to_string(eventGroup) + "," + std::to_string(event) + "," + data.ToString() + ";";
        return failNotify ? E_FAIL : S_OK;
    }

    std::mutex lock;
    std::string events;
    // Makes Notify fail from then on; the test can switch it between two events.
    bool failNotify = false;

  private:
    const std::string prefix_;
    const bool wantsEvents_;
};

// The registered servers and libraries are reached through global functions, not through the
// fixture, so they have to be cleared after each test. A test first writes its list and
// environment variables, then calls LoadPlugins with services.
class PluginHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged", "");
        services = MakeComObject<TQuorvelCoreServices>();
    }
    void TearDown() override {
        // Freeing the host runs the finalizers of the libraries still loaded, so it comes before
        // the variables that steer the test plug-in are removed.
        FreeRegisteredMessages();
        unsetenv("QV_TESTPLUGIN_MODE");
        unsetenv("QV_TESTPLUGIN_MARK");
    }
    static void List(const std::string& name, const std::string& path) {
        Registry::WriteString(Hive::LocalMachine, kKnownServers, name, path);
    }
    // Sends a command with fixed values for thread, conversation, addresses and port, which the
    // echo test finds again in the reply. The response starts as "untouched", so a command nobody
    // answered can be told from one answered with an empty text.
    std::string Route(const std::string& command, const std::string& message, bool* handled = nullptr) {
        std::string response = "untouched";
        const bool result =
            HandlePluginCommand(77, "{CONV}", command, message, "10.0.0.1", "10.0.0.2", 4321, "", response);
        if (handled)
            *handled = result;
        return response;
    }

    TComPtr<TQuorvelCoreServices> services;
};

// Of the five values under the key only "Files" yields a plug-in: the others are an empty path, a
// missing file, a library that is no plug-in and a value that is not a string. None of them may
// keep the good one from loading.
TEST_F(PluginHostTest, LoadsTheListedLibrariesAndSkipsTheBrokenOnes) {
    List("Empty", "");
    List("Missing", testsupport::TestHome() + "/no-such-library.so");
    List("NotAPlugin", QV_TESTPLUGIN_NOEXPORT_PATH);
    List("Files", QV_TESTPLUGIN_PATH);
    Registry::WriteInteger(Hive::LocalMachine, kKnownServers, "Number", 5);
    LoadPlugins(services.Get());

    EXPECT_EQ(RegisteredMessages().LibraryCount(), 1u);
    ASSERT_EQ(RegisteredMessages().Servers().size(), 1u);
    // Only the start of the name is compared, as the rest differs from server to server.
    EXPECT_EQ(ReceiverName(RegisteredMessages().Servers()[0]).rfind("TestPlugin#", 0), 0u);
    // A library that fails to load leaves its exception in the log; LoadPlugins itself returns
    // normally.
    EXPECT_NE(DebugLog().find("Exception in TQuorvelServerDll.Initialise "), std::string::npos);
}

TEST_F(PluginHostTest, NoListGivesNoPluginsAndEveryCommandIsRefused) {
    LoadPlugins(services.Get());
    EXPECT_EQ(RegisteredMessages().LibraryCount(), 0u);
    // Starts as true so that the false expected below has to come from the call.
    bool handled = true;
    EXPECT_EQ(Route("TPEcho", "<m/>", &handled), "untouched");
    EXPECT_FALSE(handled);
    // An empty refusal text is replaced by the standard message, any other text is passed on as it
    // is; both become an error with code 1.
    EXPECT_EQ(PluginRefusalFault(""), BuildError(1, "Command Error - Invalid Command in Command Table"));
    EXPECT_EQ(PluginRefusalFault("<fault>inner</fault>"), BuildError(1, "<fault>inner</fault>"));
}

TEST_F(PluginHostTest, RoutesCommandsByCode) {
    List("Files", QV_TESTPLUGIN_PATH);
    LoadPlugins(services.Get());

    struct Case {
        const char* command;
        const char* message;
        bool handled;
        std::string response; // empty: checked below
    } cases[] = {
        {"XXNone", "<m/>", false, "untouched"}, // nobody takes it: Response stays as it was
        {"TPRefuse", "Not for you", false, "Not for you"},
        {"TPUnknown", "<m/>", false, ""}, // taken, refused with an empty Response
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Starts as the opposite of the expected value, so a result that was not written fails the
        // check.
        bool handled = !c.handled;
        EXPECT_EQ(Route(c.command, c.message, &handled), c.response);
        EXPECT_EQ(handled, c.handled);
    }

    // Codes compare without regard to case; every argument reaches the plug-in.
    bool handled = false;
    const std::string echo = Route("tpecho", "<user>bob</user>", &handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(echo,
              "<VXMessageResponse><server>" + ReceiverName(RegisteredMessages().Servers()[0]) +
                  "</server><thread>77</thread><conversation>{CONV}</conversation><message><user>bob</user>"
                  "</message><local>10.0.0.1</local><remote>10.0.0.2</remote><port>4321</port>"
                  "</VXMessageResponse>");

    // A plug-in that breaks down: the host raises with the plug-in's message.
    try {
        Route("TPThrow", "");
        // Reached only if Route did not throw. FAIL leaves the test with a return, so the handler
        // below does not run for it.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "test plug-in broke down");
    }
}

TEST_F(PluginHostTest, TheSameLibraryListedTwiceRegistersTwoServersAndTheFirstAnswers) {
    List("One", QV_TESTPLUGIN_PATH);
    List("Two", QV_TESTPLUGIN_PATH);
    LoadPlugins(services.Get());
    // Libraries are counted by list entry, not by file: one path under two names gives two
    // records, and each registers its own server.
    EXPECT_EQ(RegisteredMessages().LibraryCount(), 2u);
    const auto servers = RegisteredMessages().Servers();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_NE(ReceiverName(servers[0]), ReceiverName(servers[1]));
    const std::string echo = Route("TPEcho", "");
    // Both servers know the code, and the one registered first is asked first, so its name stands
    // in the echo.
    EXPECT_NE(echo.find("<server>" + ReceiverName(servers[0]) + "</server>"), std::string::npos);
}

TEST_F(PluginHostTest, RegisteringOneReferenceTwiceFailsTheLibrary) {
    // The mode and the mark file have to be in the environment before LoadPlugins brings the
    // plug-in in.
    setenv("QV_TESTPLUGIN_MODE", "twice", 1);
    const std::string mark = testsupport::TestHome() + "/finalized.txt";
    setenv("QV_TESTPLUGIN_MARK", mark.c_str(), 1);
    List("Files", QV_TESTPLUGIN_PATH);
    LoadPlugins(services.Get());

    // The server stays registered once; the library's record is freed, which runs its finalizer.
    EXPECT_EQ(RegisteredMessages().Servers().size(), 1u);
    EXPECT_EQ(RegisteredMessages().LibraryCount(), 0u);
    std::string text;
    platform::ReadWholeFile(mark, text);
    EXPECT_EQ(text, "finalized\n");
    // Registration returns 1 for a new server and 0 for one already in the list or for null.
    EXPECT_EQ(RegisterServer(RegisteredMessages().Servers()[0].Get()), 0);
    EXPECT_EQ(RegisterServer(nullptr), 0);
}

TEST_F(PluginHostTest, FinalizerRunsWhenTheHostIsFreedAfterTheServersAreReleased) {
    const std::string mark = testsupport::TestHome() + "/finalized.txt";
    setenv("QV_TESTPLUGIN_MARK", mark.c_str(), 1);
    List("Files", QV_TESTPLUGIN_PATH);
    LoadPlugins(services.Get());
    ASSERT_EQ(RegisteredMessages().LibraryCount(), 1u);
    std::string text;
    // Passes when the mark file cannot be read or is empty: the finalizer must not have run while
    // the library is still loaded.
    EXPECT_FALSE(platform::ReadWholeFile(mark, text) && !text.empty());

    // TearDown calls this again, so freeing a host that is already freed has to be harmless.
    FreeRegisteredMessages();
    platform::ReadWholeFile(mark, text);
    EXPECT_EQ(text, "finalized\n");
}

TEST_F(PluginHostTest, EventsReachEveryServerThatWantsThemTheRaisingOneIncluded) {
    List("Files", QV_TESTPLUGIN_PATH);
    LoadPlugins(services.Get());
    const TComPtr<TWatchingServer> listening = MakeComObject<TWatchingServer>("WA", true);
    const TComPtr<TWatchingServer> deaf = MakeComObject<TWatchingServer>("WB", false);
    ASSERT_EQ(RegisterServer(listening.Get()), 1);
    ASSERT_EQ(RegisterServer(deaf.Get()), 1);

    bool handled = false;
    EXPECT_EQ(Route("TPFire", "<VXEvent/>", &handled), "OK");
    EXPECT_TRUE(handled);
    EXPECT_EQ(listening->events, "5,9,<VXEvent/>;");
    EXPECT_EQ(deaf->events, "");
    // The plug-in's own record of events holds the one it raised itself.
    EXPECT_EQ(Route("TPEvents", ""), "5,9,<VXEvent/>;");

    // The core's own events take the same road.
    services->RaiseEvent(0, 1, "<Conversation id =\"{C}\" user=\"bob\"/>");
    EXPECT_EQ(listening->events, "5,9,<VXEvent/>;0,1,<Conversation id =\"{C}\" user=\"bob\"/>;");

    // Routing order is registration order: the watchers take only their own codes.
    EXPECT_EQ(Route("WAxx", ""), "watcher");

    // A failing Notify reaches the raiser, and the servers after it still hear the event.
    const TComPtr<TWatchingServer> later = MakeComObject<TWatchingServer>("WC", true);
    // Registered after the failing server, so it comes behind it in the fan-out and shows whether
    // the round goes on.
    ASSERT_EQ(RegisterServer(later.Get()), 1);
    listening->failNotify = true;
    // The exception comes only after the whole round, as the next check finds the event at the
    // later server.
    EXPECT_THROW(services->RaiseEvent(2, 0, "x"), Exception);
    EXPECT_EQ(later->events, "2,0,x;");
    // The same failure, raised from inside a plug-in command, comes back as response text instead
    // of an exception.
    EXPECT_EQ(Route("TPFire", "y"), "FireEvent failed");
    EXPECT_EQ(later->events, "2,0,x;5,9,y;");
}

TEST_F(PluginHostTest, PluginsReachTheCoreServices) {
    TCoreServicesHooks hooks;
    std::string sentMessage;
    int status = 200;
    // Captures sentMessage and status by reference: the later change to 500 takes effect without
    // new services, and no request may arrive once the test body has ended.
    hooks.requestServer = [&](const std::string& node, const std::string& conversation,
                              const std::string& message, const std::string& command, std::string& reply) {
        sentMessage = node + "|" + conversation + "|" + message + "|" + command;
        reply = "<VXMessageResponse/>";
        return status;
    };
    hooks.findNodeText = [](const std::string& conversation, const std::string& node) {
        return "<node name=\"" + node + "\" conv=\"" + conversation + "\"/>";
    };
    // Replaces the services made in SetUp, and must do so before LoadPlugins hands them to the
    // plug-in.
    services = MakeComObject<TQuorvelCoreServices>(hooks);
    List("Files", QV_TESTPLUGIN_PATH);
    LoadPlugins(services.Get());

    std::string response = "";
    ASSERT_TRUE(HandlePluginCommand(0, "{C}", "TPRequest", "<hello/>", "", "", 0, "", response));
    // The number before the bar is the outcome the plug-in got: -1 for status 200, 0 for status
    // 500 below. The reply text arrives in both cases.
    EXPECT_EQ(response, "-1|<VXMessageResponse/>");
    // Conversation and message are those of the command; the node "friend" and the code "IMSms"
    // are chosen by the plug-in.
    EXPECT_EQ(sentMessage, "friend|{C}|<hello/>|IMSms");
    status = 500;
    ASSERT_TRUE(HandlePluginCommand(0, "{C}", "TPRequest", "<hello/>", "", "", 0, "", response));
    EXPECT_EQ(response, "0|<VXMessageResponse/>");

    ASSERT_TRUE(HandlePluginCommand(0, "{C}", "TPServices", "", "", "", 0, "", response));
    EXPECT_EQ(response,
              "Software\\Quorvel\\Harbrook\\|Quorvel|0||0|<node name=\"friend\" conv=\"{C}\"/>|<active/>");
}

} // namespace

#ifndef NDEBUG
// A plug-in's own copy of the mutex table cannot know that the calling thread holds a name: a
// debug build stops at the call instead of letting the plug-in wait for itself.
TEST_F(PluginHostTest, ACallIntoAPluginWithANamedMutexHeldStopsADebugBuild) {
    // In this style the child process starts the test program anew and runs this test from the
    // beginning, so it writes its list and loads the plug-in itself instead of inheriting them
    // through a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    List("Files", QV_TESTPLUGIN_PATH);
    LoadPlugins(services.Get());
    std::string response;
    // The block runs only in the child, so the parent neither takes the mutex nor makes the call.
    // The text is matched against what the child writes to its error output.
    EXPECT_DEATH(
        {
            TMutex held("HeldAcrossPlugin");
            TMutexLock lock(held);
            HandlePluginCommand(0, "{C}", "TPRequest", "<hello/>", "", "", 0, "", response);
        },
        "a named mutex is held across a call into a plug-in");
}
#endif
