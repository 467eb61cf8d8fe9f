// The chat engine: the payloads it sends, the events it hears as a sink of the automation object,
// and the reassembly of chunked messages.

#include "common/base/debuglog.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "tests/chat/chatfixture.h"

#include <gtest/gtest.h>

namespace chattest {
namespace {

using testsupport::PeerResponder;

std::string MessageEvent(const std::string& conversation, const std::string& from, const std::string& text,
                         const std::string& id) {
    return "<VXEvent><conversationid>" + conversation + "</conversationid><fromname>" + from +
           "</fromname><messagetext>" + XmlEscape(text) + "</messagetext><messageid>" + id +
           "</messageid></VXEvent>";
}

std::string NameEvent(const std::string& conversation, const std::string& from) {
    return "<VXEvent><conversationid>" + conversation + "</conversationid><fromname>" + from +
           "</fromname></VXEvent>";
}

TEST(ChatPayloads, FormatsAndChunking) {
    EXPECT_EQ(BuildChatSendPayload("alice", "a<b & \"c\" 'd'>", 0, "{G}"),
              "<user>alice</user><text>a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;</text>"
              "<messageid>0|{G}</messageid>");
    EXPECT_EQ(BuildChatJoinPayload("|bob\r\ncarol\r\n"), "<user>|bob\r\ncarol\r\n</user>");
    EXPECT_EQ(BuildChatTypingPayload("alice"), "<user>alice</user>");

    struct Case {
        std::string text;
        std::vector<std::pair<std::uint64_t, std::size_t>> pieces; // number, characters
    };
    const std::string euro = "\xE2\x82\xAC"; // one character of three bytes
    std::string euros;
    for (int i = 0; i < 8001; ++i)
        euros += euro;
    const Case cases[] = {
        {"", {{0, 0}}},
        {std::string(8000, 'x'), {{0, 8000}}},
        {std::string(8001, 'x'), {{1, 8000}, {0, 1}}},
        {std::string(16000, 'x'), {{1, 8000}, {0, 8000}}},
        {std::string(16001, 'x'), {{1, 8000}, {2, 8000}, {0, 1}}},
        {euros, {{1, 8000}, {0, 1}}},
    };
    for (const Case& c : cases) {
        const auto pieces = SplitChatText(c.text);
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.text.size();
        std::string joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].first, c.pieces[i].first);
            EXPECT_EQ(Utf8Length(pieces[i].second), c.pieces[i].second);
            joined += pieces[i].second;
        }
        EXPECT_EQ(joined, c.text);
    }

    // Line ends are counted as the receiver reads them (every lone CR or LF arrives as CR LF), and
    // a CR LF is never cut: each chunk, read back from the wire, stays within the limit.
    std::string lines;
    while (lines.size() < 20000)
        lines += "<p>abc</p>\n";
    lines += "x\r\ny\r";
    std::string expected;
    for (const auto& piece : SplitChatText(lines)) {
        const std::string read = XmlUnescape(XmlEscape(piece.second));
        EXPECT_LE(Utf8Length(read), 8000u);
        EXPECT_EQ(read, piece.second);
        expected += read;
    }
    std::string normalised = lines;
    for (std::size_t at = 0; (at = normalised.find("</p>\n", at)) != std::string::npos; at += 6)
        normalised.replace(at, 5, "</p>\r\n");
    EXPECT_EQ(expected, normalised.substr(0, normalised.size() - 1) + "\r\n");
}

TEST(ChatPayloads, MessageIdSplitsAtTheFirstBar) {
    std::string number, guid;
    SplitMessageId("3|{A}|x", number, guid);
    EXPECT_EQ(number, "3");
    EXPECT_EQ(guid, "{A}|x");
    SplitMessageId("7", number, guid);
    EXPECT_EQ(number, "7");
    EXPECT_EQ(guid, "");
}

// The reassembly: whole messages, repeats, gaps and the bounds a hostile peer runs into.
TEST(PartialMessages, JoinsInOrderAndDropsWhatCannotBeWhole) {
    TPartialMessages p;
    EXPECT_EQ(p.Add("bob", "{G}", "0", "whole", 0), std::optional<std::string>("whole"));
    EXPECT_EQ(p.Add("bob", "{G}", "0", "whole", 0), std::nullopt) << "a retried request";
    EXPECT_EQ(p.Add("bob", "{H}", "1", "a", 0), std::nullopt);
    EXPECT_EQ(p.Add("bob", "{H}", "1", "a", 0), std::nullopt) << "a repeat is ignored";
    EXPECT_EQ(p.Add("eve", "{H}", "0", "X", 0), std::optional<std::string>("X")) << "not bob's message";
    EXPECT_EQ(p.Add("bob", "{H}", "2", "b", 0), std::nullopt);
    EXPECT_EQ(p.Add("bob", "{H}", "0", "c", 0), std::optional<std::string>("abc"));
    EXPECT_EQ(p.Count(), 0u);
    EXPECT_EQ(p.Bytes(), 0u);

    // A gap ends the message, and its last chunk is not delivered alone.
    EXPECT_EQ(p.Add("bob", "{I}", "1", "a", 0), std::nullopt);
    EXPECT_EQ(p.Add("bob", "{I}", "3", "c", 0), std::nullopt);
    EXPECT_EQ(p.Add("bob", "{I}", "0", "d", 0), std::nullopt);
    // So does a first chunk other than 1, a malformed number and an overlong chunk.
    EXPECT_EQ(p.Add("bob", "{J}", "2", "b", 0), std::nullopt);
    EXPECT_EQ(p.Add("bob", "{J}", "0", "c", 0), std::nullopt);
    EXPECT_EQ(p.Add("bob", "{K}", "-1", "b", 0), std::nullopt);
    EXPECT_EQ(p.Add("bob", "{L}", "0", std::string(8001, 'x'), 0), std::nullopt);
    EXPECT_EQ(p.Count(), 0u);
}

TEST(PartialMessages, Bounds) {
    TPartialLimits limits;
    limits.MaxChunkChars = 4;
    limits.MaxMessageChars = 10;
    limits.MaxPerSender = 2;
    limits.MaxMessages = 3;
    limits.MaxTotalBytes = 20;
    limits.IdleMs = 1000;
    TPartialMessages p(limits);

    // A message longer than the longest text, or numbered beyond it, is dropped.
    EXPECT_EQ(p.Add("bob", "{A}", "1", "aaaa", 0), std::nullopt);
    EXPECT_EQ(p.Add("bob", "{A}", "2", "aaaa", 0), std::nullopt);
    EXPECT_EQ(p.Add("bob", "{A}", "3", "aaaa", 0), std::nullopt);
    EXPECT_EQ(p.Count(), 0u);
    EXPECT_EQ(p.Add("bob", "{A2}", "4", "", 0), std::nullopt);

    // One sender holds two unfinished messages: a third pushes his oldest out.
    p.Add("bob", "{B}", "1", "b", 1);
    p.Add("bob", "{C}", "1", "c", 2);
    p.Add("bob", "{D}", "1", "d", 3);
    EXPECT_EQ(p.Count(), 2u);
    EXPECT_EQ(p.Add("bob", "{B}", "0", "x", 4), std::nullopt);
    // All senders together: three messages; a fourth is refused.
    p.Add("eve", "{E}", "1", "e", 5);
    EXPECT_EQ(p.Add("carol", "{F}", "1", "f", 6), std::nullopt);
    EXPECT_EQ(p.Count(), 3u);
    EXPECT_EQ(p.Add("carol", "{F}", "0", "g", 6), std::nullopt);
    EXPECT_EQ(p.Add("bob", "{C}", "0", "C", 7), std::optional<std::string>("cC"));

    // An idle message is dropped when the next chunk of anybody arrives.
    EXPECT_EQ(p.Add("dave", "{Z}", "0", "z", 5000), std::optional<std::string>("z"));
    EXPECT_EQ(p.Count(), 0u);
    EXPECT_EQ(p.Bytes(), 0u);

    // The byte total.
    TPartialLimits small = limits;
    small.MaxTotalBytes = 6;
    TPartialMessages q(small);
    q.Add("bob", "{A}", "1", "aaaa", 0);
    EXPECT_EQ(q.Add("eve", "{B}", "1", "bbbb", 0), std::nullopt);
    EXPECT_EQ(q.Count(), 1u);
    EXPECT_EQ(q.Add("bob", "{A}", "2", "aaaa", 0), std::nullopt);
    EXPECT_EQ(q.Count(), 0u);
}

TEST_F(ChatTest, WithoutTheAutomationObjectNoChatObjectIsMade) {
    object->RevokeActive();
    EXPECT_THROW(TMessageChatUtils(), Exception);
    EXPECT_TRUE(discoverytest::Logged("Exception in TChatUtils.Initialize "));
}

// Events of another thread reach the sink on this thread; only its own conversation's events count.
TEST_F(ChatTest, SinkFiltersByConversationAndJoinsChunks) {
    TMessageChatUtils chat;
    TChatRecorder rec;
    rec.Attach(chat);
    chat.SetConversationId(kGuid);
    const std::string other = "{99999999-2222-3333-4444-555555555555}";

    ASSERT_EQ(FireFromWorker(2, 0, MessageEvent(kGuid, "bob", "a<b & c", "0|{M1}")), S_OK);
    EXPECT_TRUE(rec.heard.empty()) << "posted to this thread's event loop";
    ASSERT_TRUE(WaitUntil([&] { return rec.heard.size() == 1; }));
    EXPECT_EQ(rec.heard[0], "message a<b & c");

    const std::string events[][3] = {
        {"2", "0", MessageEvent(other, "bob", "not mine", "0|{M2}")},
        {"2", "0", MessageEvent("", "bob", "no id", "0|{M3}")},
        {"2", "0", MessageEvent(kGuid, "bob", "one-", "1|{M4}")},
        {"2", "0", MessageEvent(kGuid, "bob", "two-", "2|{M4}")},
        {"2", "1", NameEvent(other, "carol")},
        {"2", "1", NameEvent(kGuid, "carol")},
        {"2", "2", NameEvent(kGuid, "carol")},
        {"2", "0", MessageEvent(kGuid, "bob", "three", "0|{M4}")},
        {"2", "7", NameEvent(kGuid, "carol")},
        {"1", "0", NameEvent(kGuid, "carol")},
        {"0", "1", "<Conversation id =\"" + std::string(kGuid) + "\" user=\"carol\"/>"},
        {"0", "1", "<Conversation id =\"" + other + "\" user=\"dave\"/>"},
    };
    for (const auto& e : events)
        ASSERT_EQ(services->FireEvent(std::stoi(e[0]), std::stoi(e[1]), TVariant(e[2])), S_OK) << e[2];
    EXPECT_EQ(rec.heard, (std::vector<std::string>{"message a<b & c", "join carol", "typing carol",
                                                   "message one-two-three", "left carol"}));

    // An event that is no XML fails in the handler, which logs it.
    EXPECT_TRUE(Failed(services->FireEvent(2, 0, TVariant("<VXEvent>"))));
    EXPECT_TRUE(discoverytest::Logged("Exception in TMessageChatUtils.HandleNewMessage "));
}

TEST_F(ChatTest, AMessageOrTypingFromAnUnavailableParticipantMarksHimBack) {
    MakeConversation(kGuid, "bob", "127.0.0.1", 1);
    TMessageChatUtils chat;
    TChatRecorder rec;
    rec.Attach(chat);
    chat.SetConversationId(kGuid);
    EXPECT_FALSE(chat.IsParticipantUnavailable("bob"));
    chat.SetParticipantUnavailable("bob", true);
    EXPECT_TRUE(chat.IsParticipantUnavailable("bob"));
    services->FireEvent(2, 0, TVariant(MessageEvent(kGuid, "bob", "part", "1|{M}")));
    EXPECT_FALSE(chat.IsParticipantUnavailable("bob"));
    chat.SetParticipantUnavailable("bob", true);
    services->FireEvent(2, 2, TVariant(NameEvent(kGuid, "bob")));
    EXPECT_FALSE(chat.IsParticipantUnavailable("bob"));
    EXPECT_EQ(rec.heard, (std::vector<std::string>{"back bob 1", "typing bob", "back bob 1"}));
}

// The mark is the conversation row's, which the request call reads: a change is written through
// at once and read back as the row holds it, whatever this object remembered before.
TEST_F(ChatTest, TheUnavailableMarkIsTheRowsAndEveryChangeIsSeen) {
    MakeConversation(kGuid, "bob", "127.0.0.1", 1);
    TMessageChatUtils chat;
    chat.SetConversationId(kGuid);
    TNodeInformation rows; // as the request call sees them
    EXPECT_FALSE(chat.IsParticipantUnavailable("bob"));
    chat.SetParticipantUnavailable("bob", true);
    EXPECT_EQ(rows.GetPollsMissed(kGuid, "bob"), 1);
    EXPECT_TRUE(chat.IsParticipantUnavailable("bob"));
    chat.SetParticipantUnavailable("bob", false);
    EXPECT_EQ(rows.GetPollsMissed(kGuid, "bob"), 0);
    EXPECT_FALSE(chat.IsParticipantUnavailable("bob"));
    // Nobody without a row can be marked.
    chat.SetParticipantUnavailable("carol", true);
    EXPECT_FALSE(chat.IsParticipantUnavailable("carol"));
    // Another conversation's marks are its own.
    chat.SetParticipantUnavailable("bob", true);
    chat.SetConversationId("{99999999-2222-3333-4444-555555555555}");
    EXPECT_FALSE(chat.IsParticipantUnavailable("bob"));
    chat.SetConversationId(kGuid);
    EXPECT_TRUE(chat.IsParticipantUnavailable("bob"));
}

TEST_F(ChatTest, AClosedConversationDropsLateEvents) {
    std::vector<std::string> heard;
    {
        TMessageChatUtils chat;
        chat.SetConversationId(kGuid);
        chat.OnMessage = [&](TMessageChatUtils*, const std::string& t) { heard.push_back(t); };
        ASSERT_EQ(FireFromWorker(2, 0, MessageEvent(kGuid, "bob", "late", "0|{L}")), S_OK);
        EXPECT_EQ(object->SinkCount(), 1u);
    } // freed with the event still posted
    EXPECT_EQ(object->SinkCount(), 0u);
    Pump();
    EXPECT_TRUE(heard.empty());

    // Freed on another thread (the leave thread) while events keep coming on this one.
    auto chat = std::make_unique<TMessageChatUtils>();
    chat->SetConversationId(kGuid);
    chat->OnMessage = [&](TMessageChatUtils*, const std::string& t) { heard.push_back(t); };
    for (int i = 0; i < 20; ++i)
        FireFromWorker(2, 0, MessageEvent(kGuid, "bob", "x", "0|{N" + std::to_string(i) + "}"));
    std::thread leave([&] { chat.reset(); });
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    leave.join();
    Pump();
    EXPECT_LE(heard.size(), 20u);
}

TEST_F(ChatTest, NewConversationsOfChatPurposeOnly) {
    TInviteChatUtils invite;
    std::vector<std::string> heard;
    invite.OnNewConversation = [&](TInviteChatUtils*, const std::string& id, const std::string& from) {
        heard.push_back(id + " " + from);
    };
    for (const char* purpose : {"1", "2", "3", "0", "x", "1x", ""})
        services->FireEvent(0, 0,
                            TVariant("<newConversation id =\"{C" + std::string(purpose) + "}\" purpose=\"" +
                                     purpose + "\" from=\"bob\"/>"));
    services->FireEvent(0, 0, TVariant("<newConversation id =\"{N}\" from=\"bob\"/>"));
    EXPECT_EQ(heard, (std::vector<std::string>{"{C1} bob", "{C3} bob"}));
}

// The sending side: each payload as the friend's plug-in gets it, through the real request call to
// a peer server of this home that decrypts with the conversation's keys.
class ChatSendTest : public ChatTest {
  protected:
    void SetUp() override {
        ChatTest::SetUp();
        SetPluginCommandHook([this](const std::string& conversation, const std::string& command,
                                    const std::string& message, const std::string&, const std::string&,
                                    std::int32_t, const std::string&, std::string& response) {
            std::lock_guard guard(lock);
            received.push_back(conversation + " " + command + " " + message);
            if (refuseAfter >= 0 && static_cast<int>(received.size()) > refuseAfter) {
                response = "busy";
                return false;
            }
            response = "<VXMessageResponse><result>OK</result></VXMessageResponse>";
            return true;
        });
        peer = std::make_unique<PeerResponder>(LocalPeer());
        MakeConversation(kGuid, "bob", "127.0.0.1", peer->Port());
        chat.emplace();
        chat->SetConversationId(kGuid);
    }
    void TearDown() override {
        chat.reset();
        peer.reset();
        ChatTest::TearDown();
    }
    // The messages received, each parsed: {user, text, number, guid}.
    std::vector<std::vector<std::string>> Messages() {
        std::vector<std::vector<std::string>> out;
        std::lock_guard guard(lock);
        for (const std::string& r : received) {
            const std::string prefix = std::string(kGuid) + " IMSms ";
            if (r.rfind(prefix, 0) != 0)
                continue;
            const IXmlRecordPtr doc = TXmlDatabase::Create(r.substr(prefix.size()));
            std::string number, guid;
            SplitMessageId(doc->GetString("messageid"), number, guid);
            out.push_back({doc->GetString("user"), doc->GetString("text"), number, guid});
        }
        return out;
    }

    std::mutex lock;
    std::vector<std::string> received;
    int refuseAfter = -1;
    std::unique_ptr<PeerResponder> peer;
    std::optional<TMessageChatUtils> chat;
};

TEST_F(ChatSendTest, TextsGoInChunksUnderOneGuidPerSend) {
    const std::string special = "<b>&amp;\"'</b>";
    std::string longText = std::string(7998, 'a') + special + std::string(10, 'z'); // crosses 8000
    ASSERT_TRUE(chat->IMSendMessage("bob", std::string(8000, 'x')));
    ASSERT_TRUE(chat->IMSendMessage("bob", longText));
    ASSERT_TRUE(chat->IMSendMessage("bob", longText));
    const auto m = Messages();
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0], (std::vector<std::string>{"alice", std::string(8000, 'x'), "0", m[0][3]}));
    EXPECT_EQ(m[1][2], "1");
    EXPECT_EQ(m[2][2], "0");
    EXPECT_EQ(m[1][1] + m[2][1], longText) << "escaped per chunk, read back whole";
    EXPECT_EQ(m[1][3], m[2][3]);
    EXPECT_EQ(m[3][3], m[4][3]);
    EXPECT_NE(m[1][3], m[3][3]) << "every send has a GUID of its own";
    EXPECT_NE(m[0][3], m[1][3]);
    for (const auto& one : m)
        EXPECT_TRUE(TGUID::TryParse(one[3]).has_value()) << one[3];
    // Each chunk is escaped after the cut, so no entity is split by the chunk boundary.
    EXPECT_NE(received[1].find("a&lt;b</text>"), std::string::npos);
    EXPECT_NE(received[2].find("<text>&gt;&amp;amp;"), std::string::npos);
}

TEST_F(ChatSendTest, JoinTypingAndFailures) {
    EXPECT_TRUE(chat->IMSendJoinMessage("bob", "carol"));
    EXPECT_TRUE(chat->IMSendTypingMessage("bob"));
    {
        std::lock_guard guard(lock);
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0], std::string(kGuid) + " IMJcn <VXMessage><user>carol</user></VXMessage>");
        EXPECT_EQ(received[1], std::string(kGuid) + " IMUit <VXMessage><user>alice</user></VXMessage>");
    }
    // A refused chunk ends the send: the rest is not sent and the send failed.
    refuseAfter = 3;
    EXPECT_FALSE(chat->IMSendMessage("bob", std::string(20000, 'q')));
    EXPECT_EQ(received.size(), 4u);
    EXPECT_FALSE(chat->IMSendTypingMessage("bob"));
    // Nobody logged on: nothing goes out.
    refuseAfter = -1;
    TUserSettings::SetLoggedOn(false);
    EXPECT_FALSE(chat->IMSendMessage("bob", "hi"));
    EXPECT_FALSE(chat->IMSendJoinMessage("bob", "x"));
    EXPECT_FALSE(chat->IMSendTypingMessage("bob"));
    EXPECT_TRUE(chat->IMLeaveConversation());
    EXPECT_EQ(received.size(), 5u);
    // An unknown recipient fails.
    TUserSettings::SetLoggedOn(true);
    EXPECT_FALSE(chat->IMSendMessage("nobody", "hi"));
}

TEST_F(ChatSendTest, StartingAndInviting) {
    TMessageChatUtils fresh;
    EXPECT_TRUE(fresh.IMStartConversation(kReservedPartner, kChatPurpose));
    EXPECT_EQ(fresh.GetConversationId(), "");
    EXPECT_FALSE(fresh.IMInviteUser("bob", kChatPurpose)) << "no conversation yet";
    EXPECT_TRUE(chat->IMStartConversation("bob", kChatPurpose)) << "has an id: counts as started";
    EXPECT_FALSE(chat->IMInviteUser("alice", kChatPurpose));
    EXPECT_FALSE(chat->IMInviteUser("bob", kChatPurpose)) << "bob is a node already";
    TUserSettings::SetLoggedOn(false);
    EXPECT_TRUE(fresh.IMStartConversation("bob", kChatPurpose));
    EXPECT_EQ(fresh.GetConversationId(), "");
    EXPECT_EQ(received.size(), 0u);
}

} // namespace
} // namespace chattest
