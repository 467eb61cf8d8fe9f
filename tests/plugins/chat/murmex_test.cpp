// The chat plug-in as Quorvel runs it: the real libmurmex.so loaded by the plug-in host, peer
// commands routed to it, and its events reaching a chat sink of the automation object.

#include "plugins/chat/murmex.h"

#include "common/base/debuglog.h"
#include "common/base/textutils.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/quorvelcoreobj.h"
#include "network/quorvelcoreservices.h"
#include "network/registeredmessages.h"
#include "platform/comregistry.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "tests/support/helperprocess.h"
#include "tests/support/testhome.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using platform::Hive;
using platform::Registry;

// The plug-in writes the debug log of its own module.
std::string PluginLog() {
    std::string text;
    platform::ReadWholeFile(platform::StateHome() + "/quorvel/libmurmex.log", text);
    return text;
}

class TRecordingSink : public TComObject<IVexalineEvents> {
  public:
    HRESULT Notify(std::int32_t eventGroup, std::int32_t event, const TVariant& data) noexcept override {
        heard.push_back(std::to_string(eventGroup) + "," + std::to_string(event) + "," + data.ToString());
        return S_OK;
    }
    std::vector<std::string> heard;
};

class MurmexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::EnsureCoreApp();
        Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged", "");
        Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook\\Known Servers", "Chat",
                              QV_MURMEX_PATH);
        object = MakeComObject<TQuorvelCoreObj>();
        // The conversation's nodes as the host knows them: bob and carol.
        TCoreServicesHooks hooks;
        hooks.findNodeText = [](const std::string& conversationId, const std::string& name) {
            return conversationId == kConversation && (name == "bob" || name == "carol")
                       ? "<node name=\"" + name + "\"/>"
                       : std::string();
        };
        services = MakeComObject<TQuorvelCoreServices>(hooks);
        services->SetNotify(object.Get());
        LoadPlugins(services.Get());
        sink = MakeComObject<TRecordingSink>();
        IConnectionPoint* point = nullptr;
        ASSERT_EQ(object->FindConnectionPoint(IVexalineEvents::kIID, &point), S_OK);
        ASSERT_EQ(point->Advise(sink->Unknown(), &cookie), S_OK);
        point->Release();
    }
    void TearDown() override {
        services->SetNotify(nullptr);
        object->RevokeActive();
        FreeRegisteredMessages();
        object.Reset();
        services.Reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ResetComTables();
    }
    // As the peer server hands a friend's command over: the message inside its VXMessage element.
    // As the peer server hands a friend's command over: the message inside its VXMessage element,
    // with the requester the host authenticated (empty: a group, writer not known).
    bool Route(const std::string& command, const std::string& message, std::string& response,
               const std::string& requester = "bob") {
        return HandlePluginCommand(0, kConversation, command, "<VXMessage>" + message + "</VXMessage>",
                                   "127.0.0.1", "127.0.0.2", 80, requester, response);
    }

    static constexpr char kConversation[] = "{11111111-2222-3333-4444-555555555555}";
    TComPtr<TQuorvelCoreObj> object;
    TComPtr<TQuorvelCoreServices> services;
    TComPtr<TRecordingSink> sink;
    std::uint32_t cookie = 0;
};

TEST_F(MurmexTest, LoadsAsTheChatReceiver) {
    ASSERT_EQ(RegisteredMessages().Servers().size(), 1u);
    const TComPtr<IQuorvelServer> server = RegisteredMessages().Servers()[0];
    std::string name;
    ASSERT_EQ(server->Get_ReceiverName(name), S_OK);
    EXPECT_EQ(name, "Chat");
    for (const char* code : {"IMSms", "imsms", "IMJCN", "imUit"})
        EXPECT_TRUE(server->WantsMessage(TVariant(code))) << code;
    for (const char* code : {"IMSm", "IMSmsX", "FSGet", ""})
        EXPECT_FALSE(server->WantsMessage(TVariant(code))) << code;
    EXPECT_FALSE(server->WantsEvents());
    EXPECT_EQ(server->Notify(2, 0, TVariant("x")), S_OK);
}

// Each command as the table of the handlers gives it: the answer, and the event the sink hears.
TEST_F(MurmexTest, CommandsBecomeEvents) {
    const std::string c = kConversation;
    struct Case {
        std::string command, message;
        bool handled;
        std::string response, event;
    };
    const Case cases[] = {
        {"IMSms", "<user>bob</user><text>hi &lt;there&gt; &amp;amp;</text><messageid>0|{M}</messageid>", true,
         kChatOk,
         "2,0,<VXEvent><conversationid>" + c +
             "</conversationid><fromname>bob</fromname><messagetext>hi &lt;there&gt; &amp;amp;</messagetext>"
             "<messageid>0|{M}</messageid></VXEvent>"},
        {"IMSms", "<user>bob</user><text/><messageid>0|{M}</messageid>", true, kChatOk,
         "2,0,<VXEvent><conversationid>" + c +
             "</conversationid><fromname>bob</fromname><messagetext></messagetext><messageid>0|{M}</"
             "messageid>"
             "</VXEvent>"},
        {"IMSms", "<user>bob</user><text>t</text>", false, kMissingMessageId, ""},
        {"IMSms", "<user>bob</user><messageid>0|{M}</messageid>", false, kMissingText, ""},
        {"IMSms", "<text>t</text><messageid>0|{M}</messageid>", false, kMissingName, ""},
        {"imjcn", "<user>carol</user>", true, kChatOk,
         "2,1,<VXEvent><conversationid>" + c + "</conversationid><fromname>carol</fromname></VXEvent>"},
        {"IMUit", "<user>bob</user>", true, kChatOk,
         "2,2,<VXEvent><conversationid>" + c + "</conversationid><fromname>bob</fromname></VXEvent>"},
        {"IMUit", "<name>bob</name>", false, kMissingName, ""},
        // Written in another's name: refused, nothing shown.
        {"IMSms", "<user>carol</user><text>t</text><messageid>1</messageid>", false, kChatAccessDenied, ""},
        {"IMUit", "<user>carol</user>", false, kChatAccessDenied, ""},
    };
    for (const Case& k : cases) {
        sink->heard.clear();
        std::string response;
        EXPECT_EQ(Route(k.command, k.message, response), k.handled) << k.message;
        EXPECT_EQ(response, k.response) << k.message;
        EXPECT_EQ(sink->heard,
                  k.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.event})
            << k.message;
    }
    // A group whose writer the host cannot tell: a line in the name of one of its nodes is shown
    // (who of them wrote it cannot be proven), one in a stranger's name is not.
    std::string response;
    sink->heard.clear();
    EXPECT_TRUE(Route("IMSms", "<user>carol</user><text>t</text><messageid>1</messageid>", response, ""));
    EXPECT_EQ(sink->heard.size(), 1u);
    sink->heard.clear();
    EXPECT_FALSE(Route("IMSms", "<user>eve</user><text>t</text><messageid>1</messageid>", response, ""));
    EXPECT_EQ(response, kChatAccessDenied);
    EXPECT_TRUE(sink->heard.empty());
    // A refusal reaches the friend as a fault of code 1 with the bare text.
    EXPECT_EQ(PluginRefusalFault(kMissingMessageId), BuildError(1, "Missing Message Id"));
}

// The text the sender escaped once reads back, after the plug-in's own escaping, as typed; a name
// from a hostile peer cannot forge parts of the event.
TEST_F(MurmexTest, EventTextsReadBackAsSent) {
    const std::string typed = "1 < 2 & \"quotes\" 'too' > </messagetext>";
    const std::string forged = "bob</fromname><conversationid>{OTHER}</conversationid><fromname>x";
    std::string response;
    ASSERT_TRUE(Route("IMSms",
                      "<user>" + XmlEscape(forged) + "</user><text>" + XmlEscape(typed) +
                          "</text><messageid>0|{M}</messageid>",
                      response, forged));
    ASSERT_EQ(sink->heard.size(), 1u);
    const IXmlRecordPtr event = TXmlDatabase::Create(sink->heard[0].substr(4));
    EXPECT_EQ(event->GetString("messagetext"), typed);
    EXPECT_EQ(event->GetString("fromname"), forged);
    EXPECT_EQ(event->GetString("conversationid"), kConversation);
}

TEST_F(MurmexTest, AnUnparsableMessageFailsTheRequest) {
    std::string response;
    EXPECT_THROW(
        HandlePluginCommand(0, kConversation, "IMSms", "<VXMessage><user>", "", "", 80, "", response),
        Exception);
    EXPECT_TRUE(sink->heard.empty());
    const std::string log = PluginLog();
    EXPECT_NE(log.find("Exception in TMurmex.ProcessIMSendMessage "), std::string::npos);
    EXPECT_NE(log.find("Exception in TMurmex.HandleCommand "), std::string::npos);
}

// The library shows QUORVELINIT and nothing else.
TEST(MurmexLibrary, ExportsOnlyItsInit) {
    testsupport::HelperProcess nm =
        testsupport::HelperProcess::Program({"nm", "-D", "--defined-only", "--format=posix", QV_MURMEX_PATH});
    std::vector<std::string> names;
    bool ok = true;
    for (std::string line = nm.ReadLine(20000, &ok); ok; line = nm.ReadLine(20000, &ok)) {
        std::istringstream fields(line);
        std::string name, kind;
        fields >> name >> kind;
        if (kind != "U" && kind != "w" && kind != "v")
            names.push_back(name);
    }
    EXPECT_EQ(nm.Wait(), 0);
    EXPECT_EQ(names, std::vector<std::string>{"QUORVELINIT"});
}

} // namespace
