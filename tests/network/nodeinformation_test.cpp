#include "common/xml/xmlrecord.h"
#include "network/conversationhandler.h"
#include "tests/network/conversationfixture.h"
#include "tests/network/stubbornpeers.h"

#include <cctype>
#include <chrono>
#include <future>
#include <ostream>
#include <string>

namespace conversationtest {
namespace {

using testsupport::PeerResponder;

TEST_F(ConversationTest, TableTextsAndRowsRoundTrip) {
    TNodeTable nodes;
    TDBNode n;
    n.Id = 7;
    n.ConversationId = 3;
    n.Name = "bob";
    EXPECT_EQ(nodes.GetFindSQL(n),
              "Select node_id from node where node_name = 'bob' and conversation_id = 3");
    EXPECT_EQ(nodes.GetDeleteSQL(n), "delete from node where node_id = 7");
    TConversationTable conversations;
    TDBConversation c;
    c.Guid = "{g}";
    EXPECT_EQ(conversations.GetFindSQL(c),
              "Select conversation_id from conversation where conversation_guid = '{g}'");

    MakeConversation(kGuid, "bob", "127.0.0.9", 8080, kNodePassive);
    auto table = OpenTable<TNodeTable>();
    TEntities rows = TEntities::Of<TDBNode>();
    ASSERT_EQ(table->LoadAll(rows), 1);
    const auto& row = rows.Item<TDBNode>(0);
    EXPECT_EQ(row.Name, "bob");
    EXPECT_EQ(row.Ip, "127.0.0.9");
    EXPECT_EQ(row.Port, 8080);
    EXPECT_EQ(row.Active, kNodePassive);
    EXPECT_EQ(row.PollsMissed, 0);
    EXPECT_EQ(row.PublicKey, vectors::kPublic512);

    ClearConversationTables();
    TNodeInformation info;
    EXPECT_FALSE(info.NodeExists(kGuid, "bob"));
    std::string k1, k2;
    EXPECT_FALSE(info.FindSymmetricKeys(kGuid, k1, k2));
}

TEST_F(ConversationTest, ConversationsAndLookUps) {
    TNodeInformation info;
    std::string guid;
    info.AddConversation(2, guid);
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), '{');
    std::string k1, k2;
    ASSERT_TRUE(info.FindSymmetricKeys(guid, k1, k2));
    EXPECT_EQ(k1.size(), 64u);
    EXPECT_EQ(k2.size(), 64u);
    EXPECT_NE(k1, k2);
    // A second insert of the same GUID keeps the first keys.
    EXPECT_FALSE(info.InsertConversation(guid, "other", "keys", 1));
    std::string again1, again2;
    info.FindSymmetricKeys(guid, again1, again2);
    EXPECT_EQ(again1, k1);

    EXPECT_THROW(info.InsertNode(guid, "", "  ", "", "", 80, kNodeActive), ENode);
    EXPECT_FALSE(info.InsertActiveNode("{missing}", "1.2.3.4", "bob", "", "", 80));
    ASSERT_TRUE(info.InsertActiveNode(guid, "127.0.0.2", "bob", "K\"<&", "Busy \"now\"", 81));
    ASSERT_TRUE(info.InsertPassiveNode(guid, "", "carol", "CK", "Away", 82));

    std::string ip;
    std::int32_t port = 0;
    std::uint8_t active = 0;
    info.FetchPortAndIp(guid, "carol", ip, port, active);
    EXPECT_EQ(active, kNodePassive);
    EXPECT_EQ(port, 82);
    info.FetchPortAndIp(kAnyConversation, "bob", ip, port, active);
    EXPECT_EQ(ip, "127.0.0.2");
    EXPECT_EQ(active, kNodeActive);
    active = 9;
    info.FetchPortAndIp(guid, "nobody", ip, port, active);
    EXPECT_EQ(port, 80);
    EXPECT_EQ(ip, "");
    EXPECT_EQ(active, 9); // unchanged

    std::string puk = "x";
    info.FetchPuk(guid, "nobody", puk);
    EXPECT_EQ(puk, "");

    std::string first;
    info.FindFirstConversationId(kAnyConversation, "carol", first);
    EXPECT_EQ(first, guid);
    info.FindFirstConversationId("{given}", "nobody", first);
    EXPECT_EQ(first, "{given}");
    try {
        info.FindFirstConversationId(kAnyConversation, "nobody", first);
        FAIL();
    } catch (const ENode& e) {
        EXPECT_STREQ(e.what(), "Conversation or node nobody does not exist ");
    }

    std::string text = "unchanged";
    info.FindNodeText(guid, "nobody", text);
    EXPECT_EQ(text, "unchanged");
    info.FindNodeText(guid, "bob", text);
    EXPECT_EQ(text, "<node name=\"bob\" ip=\"127.0.0.2\" puk=\"K&quot;&lt;&amp;\" connectionStatus=\"Busy "
                    "&quot;now&quot;\" port=\"81\" active=\"1\"/>");
    // An address as a service or a peer wrote it cannot add attributes or elements.
    ASSERT_TRUE(info.InsertActiveNode(guid, "1.2.3.4\" puk=\"X\"/><x a=\"", "dave", "DK", "Online", 83));
    info.FindNodeText(guid, "dave", text);
    EXPECT_EQ(TXmlDatabase::Create(text)->GetString("/node/@ip"), "1.2.3.4\" puk=\"X\"/><x a=\"");
    EXPECT_EQ(TXmlDatabase::Create(text)->GetString("/node/@puk"), "DK");
    info.RemoveNameFromConversation(guid, "dave");

    std::string xml;
    info.GetActiveNodeNames(guid, xml);
    EXPECT_EQ(xml, "<active><name>bob</name></active>");
    info.GetPassiveNodeNames(guid, xml);
    EXPECT_EQ(xml, "<passive><name>carol</name></passive>");
    info.RemoveNameFromConversation(guid, "carol");
    info.GetPassiveNodeNames(guid, xml);
    EXPECT_EQ(xml, "<passive/>");

    info.SetPollsMissed(guid, "bob");
    info.SetPollsMissed(guid, "bob");
    EXPECT_EQ(info.GetPollsMissed(guid, "bob"), 2);
    info.ResetPollsMissed(guid, "bob");
    EXPECT_EQ(info.GetPollsMissed(guid, "bob"), 0);
    EXPECT_EQ(info.GetPollsMissed(guid, "nobody"), 0);
}

// GUIDs and names come from peers: a quote in them is data, not SQL.
TEST_F(ConversationTest, QuotesInPeerValuesStayData) {
    TNodeInformation info;
    const std::string guid = "{x' or '1'='1}";
    ASSERT_TRUE(info.InsertConversation(guid, "k'1", "k'2", 1));
    ASSERT_TRUE(info.InsertActiveNode(guid, "127.0.0.1", "o'brien", "", "", 80));
    EXPECT_TRUE(info.NodeExists(guid, "o'brien"));
    EXPECT_FALSE(info.NodeExists("{other}", "o'brien"));
    std::string k1, k2;
    ASSERT_TRUE(info.FindSymmetricKeys(guid, k1, k2));
    EXPECT_EQ(k1, "k'1");
    ASSERT_TRUE(info.InsertConversation("{other}", "a", "b", 1));
    EXPECT_TRUE(info.RemoveNameFromConversation(guid, "o'brien"));
    // Purpose 1 and no node left: the conversation went, the other stayed.
    EXPECT_FALSE(info.FindSymmetricKeys(guid, k1, k2));
    EXPECT_TRUE(info.FindSymmetricKeys("{other}", k1, k2));
}

TEST_F(ConversationTest, RemovingTheLastNodeEndsOnlyPurposeOneConversations) {
    TNodeInformation info;
    for (int purpose : {0, 1, 2}) {
        const std::string guid = "{p" + std::to_string(purpose) + "}";
        ASSERT_TRUE(info.InsertConversation(guid, "a", "b", purpose));
        ASSERT_TRUE(info.InsertActiveNode(guid, "127.0.0.1", "bob", "", "", 80));
        EXPECT_TRUE(info.RemoveNameFromConversation(guid, "bob"));
        std::string k1, k2;
        EXPECT_EQ(info.FindSymmetricKeys(guid, k1, k2), purpose != 1) << purpose;
    }
    EXPECT_FALSE(info.RemoveNameFromConversation("{none}", "bob"));
}

// A friend the node cache knows on line is added and told with "TRAnc" under his public key.
TEST_F(ConversationTest, AddNameFromNodeCacheSendsJoin) {
    PeerResponder peer(LocalPeer());
    CacheSelf(); // the receiving side (this same home) finds the sender there
    TNodeCacheEntry entry;
    entry.Name = "bob";
    entry.Ip = "127.0.0.1";
    entry.Port = peer.Port();
    entry.Puk = vectors::kPublic512;
    entry.Flags = kNodeFlagOnline;
    TTransportSettings::StoreNodeInfo(entry);

    TNodeInformation info;
    std::string guid;
    info.AddConversation(1, guid);
    ProvenOpener(guid, "alice");
    EXPECT_TRUE(info.AddNameToConversation(guid, "bob", 1));
    EXPECT_TRUE(info.NodeExists(guid, "bob"));
    ASSERT_EQ(peer.Count(), 1u);
    EXPECT_EQ(peer.Requests()[0].pageType, "DISCOVERY");
    EXPECT_EQ(Service().Records("GetNodeInfo").size(), 0u);

    // Already a node: false and nothing sent.
    EXPECT_FALSE(info.AddNameToConversation(guid, "bob", 1));
    EXPECT_EQ(peer.Count(), 1u);
    EXPECT_THROW(info.AddNameToConversation("{unknown}", "bob", 1), ENode);
}

struct TResolveCase {
    const char* what;
    int cacheFlags;       // -1: no cache entry
    bool discoveryOnline; // bob on line at the stand-in
    bool discoveryPassive;
    bool onLan;
    bool expectAdded;
    int expectActive;
    bool expectDiscovery;
};

// A failing case prints as its description, not as the bytes of the struct.
void PrintTo(const TResolveCase& c, std::ostream* os) {
    *os << c.what;
}

// The description as a test name: its words run together, each capitalised ("CacheOnLine").
std::string CaseName(const ::testing::TestParamInfo<TResolveCase>& info) {
    std::string name;
    bool upper = true;
    for (const char* p = info.param.what; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c)) {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
        upper = false;
    }
    return name;
}

class ResolveTest : public ConversationTest, public ::testing::WithParamInterface<TResolveCase> {};

// Purpose 4 adds without telling, so the resolved node can be read back as stored.
TEST_P(ResolveTest, ResolvesTheFriendsNode) {
    const TResolveCase& c = GetParam();
    if (c.cacheFlags >= 0) {
        TNodeCacheEntry entry{"bob", "10.0.0.1", 1111, 0, "Cached", "CACHEDKEY", c.cacheFlags};
        TTransportSettings::StoreNodeInfo(entry);
    }
    if (c.discoveryOnline)
        LogOnBob("10.0.0.2", 2222, "Online");
    if (c.discoveryOnline && c.discoveryPassive) {
        // The stand-in's node flags come from the presence text of a poll.
        std::string p5 = BobEnc(""), p6, p7, err;
        ASSERT_TRUE(AsBob()->PollDiscovery(discoverytest::kBobMachine, BobEnc("Online"),
                                           BobEnc("8|10.0.0.2|2222"), BobEnc(""), p5, p6, p7, err));
    }
    if (c.onLan) {
        TMutexLock lock(LocalBroadcastMutex());
        OpenTable<TIPInfoTable>()->Store("bob", "127.0.0.7|3333");
    }
    TNodeInformation info;
    ASSERT_TRUE(info.InsertConversation(kGuid, kSym1, kSym2, 4));
    EXPECT_EQ(info.AddNameToConversation(kGuid, "bob", kPurposeSilent), c.expectAdded) << c.what;
    EXPECT_EQ(Service().Records("GetNodeInfo").size(), c.expectDiscovery ? 1u : 0u) << c.what;
    if (!c.expectAdded)
        return;
    std::string ip;
    std::int32_t port = 0;
    std::uint8_t active = 0;
    info.FetchPortAndIp(kGuid, "bob", ip, port, active);
    EXPECT_EQ(active, c.expectActive) << c.what;
    if (c.onLan) {
        EXPECT_EQ(ip, "127.0.0.7");
        EXPECT_EQ(port, 3333);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveTest,
    ::testing::Values(TResolveCase{"cache on line", kNodeFlagOnline, false, false, false, true, 1, false},
                      TResolveCase{"cache passive", kNodeFlagOnline | kNodeFlagPassive, false, false, false,
                                   true, 2, false},
                      TResolveCase{"cache without online flag asks discovery", 0, true, false, false, true, 1,
                                   true},
                      TResolveCase{"discovery passive, LAN wins", -1, true, true, true, true, 1, true},
                      TResolveCase{"unknown to discovery, on LAN", -1, false, false, true, true, 1, true},
                      TResolveCase{"discovery passive", -1, true, true, false, true, 2, true}),
    CaseName);

// A refused "TRAnc" takes the node out again.
TEST_F(ConversationTest, RefusedJoinRemovesTheNode) {
    PeerResponder peer([](const std::string& pageType, const std::string& body) {
        return ServeDirectRequest(pageType, body,
                                  [](const std::string&, const std::string&, const std::string&,
                                     const std::string&, std::string& r) {
                                      r = "User Offline";
                                      return false;
                                  });
    });
    TTransportSettings::StoreNodeInfo(
        {"bob", "127.0.0.1", peer.Port(), 0, "On", vectors::kPublic512, kNodeFlagOnline});
    TNodeInformation info;
    std::string guid;
    info.AddConversation(1, guid);
    EXPECT_FALSE(info.AddNameToConversation(guid, "bob", 1));
    EXPECT_FALSE(info.NodeExists(guid, "bob"));
    EXPECT_EQ(peer.Count(), 1u);
}

// DeleteConversation tells every node with "TRRnc" and deletes it all, whatever they answer.
TEST_F(ConversationTest, DeleteConversationTellsEveryNode) {
    PeerResponder peer(LocalPeer());
    TNodeInformation info;
    ASSERT_TRUE(info.InsertConversation(kGuid, kSym1, kSym2, 2));
    ASSERT_TRUE(info.InsertActiveNode(kGuid, "127.0.0.1", "bob", vectors::kPublic512, "", peer.Port()));
    ASSERT_TRUE(info.InsertActiveNode(kGuid, "127.0.0.1", "carol", vectors::kPublic512, "", ClosedPort()));
    EXPECT_TRUE(info.DeleteConversation(kGuid));
    // bob once; carol's closed port five times without an answer.
    EXPECT_EQ(peer.Count(), 1u);
    EXPECT_FALSE(info.NodeExists(kAnyConversation, "bob"));
    EXPECT_FALSE(info.NodeExists(kAnyConversation, "carol"));
    std::string k1, k2;
    EXPECT_FALSE(info.FindSymmetricKeys(kGuid, k1, k2));
    EXPECT_FALSE(info.DeleteConversation(kGuid));
}

// Ending a conversation tells its participants without holding the model: while the "TRRnc" to a
// friend whose address answers nothing waits out its bound, the same model answers another thread
// at once, and the conversation is gone once the wait is over.
TEST_F(ConversationTest, DeleteConversationHoldsNoLockWhileItTellsAFriend) {
    networktest::UnansweredPort silent;
    TNodeInformation info;
    ASSERT_TRUE(info.InsertConversation(kGuid, kSym1, kSym2, 2));
    ASSERT_TRUE(info.InsertActiveNode(kGuid, "127.0.0.1", "bob", vectors::kPublic512, "", silent.Port()));
    constexpr long kBoundMs = 4000;
    auto deleting = std::async(std::launch::async, [&] {
        const TPeerDeadline bound(kBoundMs);
        return info.DeleteConversation(kGuid);
    });
    // The deleting thread is on its way to bob once the wait begins; asked meanwhile, the model
    // answers well inside the bound (it would wait the whole bound behind a held lock).
    ASSERT_EQ(deleting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(info.NodeExists(kGuid, "bob"));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(kBoundMs / 2));
    ASSERT_EQ(deleting.wait_for(std::chrono::milliseconds(kBoundMs * 3)), std::future_status::ready);
    EXPECT_TRUE(deleting.get());
    EXPECT_FALSE(info.NodeExists(kAnyConversation, "bob"));
    std::string k1, k2;
    EXPECT_FALSE(info.FindSymmetricKeys(kGuid, k1, k2));
}

} // namespace
} // namespace conversationtest
