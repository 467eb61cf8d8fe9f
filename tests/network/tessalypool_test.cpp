// The remote file-share client against a friend's peer server on the loopback: the friend answers
// the conversation commands with the core's handler and the file commands from a small set of
// files, so every reply (and every hostile one) comes over a real socket and a real conversation.

#include "network/tessalypool.h"

#include "common/base/binarytext.h"
#include "common/base/pathinfo.h"
#include "common/settings/usersettings.h"
#include "common/xml/xmlrecord.h"
#include "network/dmvexaline.h"
#include "tests/network/conversationfixture.h"
#include "tests/network/rawhttp.h"
#include "tests/network/stubbornpeers.h"
#include "tests/support/helperprocess.h"
#include "tests/support/testhome.h"

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

using conversationtest::ConversationTest;
using testsupport::PeerResponder;

namespace {

// The housekeeper examines a connection every millisecond and walks again after passSleepMs.
TPoolTimings PoolTimings(int passSleepMs) {
    TPoolTimings timings;
    timings.ItemSleepMs = 1;
    timings.PassSleepMs = passSleepMs;
    return timings;
}

// The friend "bob": his peer server, the commands he was sent, and how he answers file commands.
class TessalyPoolTest : public ConversationTest {
  protected:
    void SetUp() override {
        ConversationTest::SetUp();
        TUserSettings::SetLoggedOn(true);
        TUserSettings::SetConsoleLocked(false);
        TTransportSettings::SetPingTime(100);
        CacheSelf();
        peer = std::make_unique<PeerResponder>([this](const std::string& pageType, const std::string& body) {
            if (failing)
                return TDirectReply{500, "", "", ""};
            const TIncomingEnvelope envelope = ReadIncomingEnvelope(body);
            if (envelope.Command.rfind("FS", 0) == 0 && (envelope.ConversationId == forgotten || forgetsAll))
                // What a friend answers who ended the conversation: he cannot open the message
                // (directly a fault; through the relay his reply has an empty body part).
                return TDirectReply{200, kPagePlain,
                                    BuildReplyEnvelope(envelope.ConversationId, forgottenReply), ""};
            return ServeDirectRequest(pageType, body,
                                      [this](const std::string& g, const std::string& c, const std::string& m,
                                             const std::string&,
                                             std::string& r) { return Answer(g, c, m, r); });
        });
        BobOnline(true);
    }
    void TearDown() override {
        peer.reset();
        TUserSettings::SetLoggedOn(false);
        ConversationTest::TearDown();
    }

    void BobOnline(bool online) {
        TTransportSettings::StoreNodeInfo({"bob", "127.0.0.1", peer->Port(), 0, "Online", vectors::kPublic512,
                                           online ? kNodeFlagOnline : 0});
    }

    bool Answer(const std::string& guid, const std::string& command, const std::string& message,
                std::string& reply) {
        {
            std::lock_guard guard(lock);
            commands.push_back(command);
            messages.push_back(message);
            guids.push_back(guid);
        }
        if (command.rfind("FS", 0) != 0) {
            if (command == kCmdAddMe && refuseOpenings) {
                reply = kRefuseAddress;
                return false;
            }
            if (command == kCmdAddMe)
                ProvenOpener(guid, "alice");
            return CoreHandler()(guid, command, message, "", reply);
        }
        if (scripted.count(command)) {
            reply = scripted[command];
            return true;
        }
        const IXmlRecordPtr m = TXmlDatabase::Create(message);
        if (command == "FSSch")
            reply =
                "<VXMessageResponse><files><file id=\"12\" name=\"song.mp3\"/></files></VXMessageResponse>";
        else if (command == "FSSct")
            reply = "<VXMessageResponse><count>7</count></VXMessageResponse>";
        else if (command == "FSGtn")
            reply = "<VXMessageResponse><content size=\"3\" data=\"" + EncodeData("BMPxx") +
                    "\"/></VXMessageResponse>";
        else if (command == "FSRfc") {
            const std::size_t start = static_cast<std::size_t>(m->GetInt64("start"));
            const std::string part =
                start < file.size() ? file.substr(start, m->GetInteger("blocksize")) : "";
            reply = "<VXMessageResponse><content bytesRead=\"" + std::to_string(part.size()) + "\" data=\"" +
                    EncodeData(part) + "\"/></VXMessageResponse>";
        }
        return true;
    }
    int Sent(const std::string& command) {
        std::lock_guard guard(lock);
        return static_cast<int>(std::count(commands.begin(), commands.end(), command));
    }
    std::string LastMessage() {
        std::lock_guard guard(lock);
        return messages.back();
    }

    std::unique_ptr<PeerResponder> peer;
    std::mutex lock;
    std::vector<std::string> commands;
    std::vector<std::string> messages;
    std::vector<std::string> guids;
    std::map<std::string, std::string> scripted;
    std::atomic<bool> failing{false};
    std::atomic<bool> refuseOpenings{false}; // every "TRAnc" is turned down
    std::string forgotten;                   // a conversation the friend no longer holds
    std::atomic<bool> forgetsAll{false};     // ... nor any other, the new one included
    std::string forgottenReply = BuildError(1, kFaultNoData);
    std::string file = std::string(2500, 'a') + std::string(100, 'b');
};

// A friend who vanished without a word (what is sent to his address is dropped, or his program
// takes the connection and never answers, or the relay holds what is sent to him) costs each step
// of a file command one command's time-out in all, its attempts included: opening the
// conversation, then the command. The failure says he could not be reached.
TEST_F(TessalyPoolTest, AFriendWhoVanishedSilentlyCostsOneTimeOutPerStep) {
    networktest::UnansweredPort dropping;
    networktest::ScriptedServer mute([](int fd, const std::atomic<bool>& stop) {
        while (networktest::ScriptedServer::Readable(fd, stop)) {
            char buffer[4096];
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
                return;
        }
    });
    const auto bound = std::chrono::milliseconds(1500);
    struct Case {
        const char* name;
        std::string ip;
        int port;
        std::int32_t flags;
        const char* failure;
    } const cases[] = {
        {"his address drops what is sent", "127.0.0.1", dropping.Port(), kNodeFlagOnline,
         "bob could not be reached"},
        {"his program never answers", "127.0.0.1", mute.Port(), kNodeFlagOnline, "bob could not be reached"},
        {"the relay holds what is sent to him", "127.0.0.1", dropping.Port(),
         kNodeFlagOnline | kNodeFlagPassive, "bob did not answer in time through the relay"},
    };
    standin.SetMode(TStandin::TMode::Hold, kStpPath, 30000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTransportSettings::StoreNodeInfo({"bob", c.ip, c.port, 0, "Online", vectors::kPublic512, c.flags});
        TPoolTimings timings = PoolTimings(1000);
        timings.CommandTimeoutMs = static_cast<int>(bound.count());
        TTessalyPool pool(timings);
        auto start = std::chrono::steady_clock::now();
        TTessalyUtils utils("bob", pool);
        EXPECT_FALSE(utils.Connection().Connected());
        EXPECT_LT(std::chrono::steady_clock::now() - start, bound + std::chrono::seconds(1));
        start = std::chrono::steady_clock::now();
        std::string reply;
        EXPECT_FALSE(
            utils.Connection().PerformAction("<user>alice</user><folder>-1</folder>", "FSLff", reply));
        EXPECT_LT(std::chrono::steady_clock::now() - start, bound + std::chrono::seconds(1));
        EXPECT_EQ(LastPeerFailure(), c.failure);
    }
    standin.ClearModes();
}

// The four operations over one conversation, with the messages the friend's plug-in expects.
TEST_F(TessalyPoolTest, SearchesCountsThumbnailsAndReadsInBlocks) {
    TTessalyPool pool(PoolTimings(1000));
    TTessalyUtils utils("bob", pool);
    EXPECT_TRUE(utils.Connection().Connected());

    std::string result;
    utils.Search("<nodes><searchterms/></nodes>", 50, result, 10);
    EXPECT_EQ(result,
              "<VXMessageResponse><files><file id=\"12\" name=\"song.mp3\"/></files></VXMessageResponse>");
    EXPECT_EQ(LastMessage(), "<VXMessage><user>alice</user><nodes><searchterms/></nodes><limit>50</"
                             "limit><offset>10</offset></VXMessage>");
    EXPECT_EQ(utils.CountSearch("<nodes/>"), 7);
    EXPECT_EQ(LastMessage(), "<VXMessage><user>alice</user><nodes/></VXMessage>");
    EXPECT_EQ(utils.GetThumbnail(12, true, 96, 48), std::optional<std::string>("BMP"));
    EXPECT_EQ(LastMessage(), "<VXMessage><user>alice</user><fileid>12</fileid><width>96</width><height>48</"
                             "height><quality>-1</quality></VXMessage>");

    std::string copy, data;
    std::int32_t read = 0;
    for (std::int64_t at = 0; (read = utils.ReadFile(12, at, data, 1000)) > 0; at += read)
        copy += data;
    EXPECT_EQ(read, 0);
    EXPECT_EQ(copy, file);
    EXPECT_EQ(LastMessage(), "<VXMessage><user>alice</user><fileid>12</fileid><start>2600</"
                             "start><blocksize>1000</blocksize></VXMessage>");
    EXPECT_EQ(Sent("TRAnc"), 1); // one conversation for every action
}

// A friend's replies are not trusted: anything that does not hold what was asked for is a failure.
TEST_F(TessalyPoolTest, HostileRepliesAreFailures) {
    TTessalyPool pool(PoolTimings(1000));
    TTessalyUtils utils("bob", pool);
    const std::string ten = EncodeData("0123456789");
    struct Case {
        const char* what;
        std::string reply;
    } reads[] = {
        {"a fault", "<fault><code>1</code><message>Bad file id</message></fault>"},
        {"not XML", "<VXMessageResponse><content"},
        {"no content", "<VXMessageResponse/>"},
        {"count beyond the data",
         "<VXMessageResponse><content bytesRead=\"20\" data=\"" + ten + "\"/></VXMessageResponse>"},
        {"count below the data",
         "<VXMessageResponse><content bytesRead=\"5\" data=\"" + ten + "\"/></VXMessageResponse>"},
        {"more than a block",
         "<VXMessageResponse><content bytesRead=\"10\" data=\"" + ten + "\"/></VXMessageResponse>"},
        {"negative count", "<VXMessageResponse><content bytesRead=\"-1\" data=\"\"/></VXMessageResponse>"},
        {"count not a number",
         "<VXMessageResponse><content bytesRead=\"1e3\" data=\"" + ten + "\"/></VXMessageResponse>"},
        {"corrupt data", "<VXMessageResponse><content bytesRead=\"10\" data=\"!AB\"/></VXMessageResponse>"},
    };
    for (const Case& c : reads) {
        scripted["FSRfc"] = c.reply;
        std::string data = "stale";
        const std::int32_t block = std::string(c.what) == "more than a block" ? 8 : 100;
        EXPECT_EQ(utils.ReadFile(1, 0, data, block), -1) << c.what;
        EXPECT_EQ(data, "") << c.what;
    }
    scripted["FSSct"] = "<VXMessageResponse><count>many</count></VXMessageResponse>";
    EXPECT_EQ(utils.CountSearch("<nodes/>"), 0);
    scripted["FSSct"] = "not xml";
    EXPECT_EQ(utils.CountSearch("<nodes/>"), 0);
    scripted["FSGtn"] = "<VXMessageResponse/>";
    EXPECT_EQ(utils.GetThumbnail(1, false, 1, 1), std::nullopt);
    scripted["FSGtn"] = "<VXMessageResponse><content size=\"x\" data=\"" + ten + "\"/></VXMessageResponse>";
    EXPECT_EQ(utils.GetThumbnail(1, false, 1, 1), std::nullopt);
    // A size beyond the data takes what there is.
    scripted["FSGtn"] = "<VXMessageResponse><content size=\"999\" data=\"" + ten + "\"/></VXMessageResponse>";
    EXPECT_EQ(utils.GetThumbnail(1, false, 1, 1), std::optional<std::string>("0123456789"));
}

// A failed exchange drops the connection; the next action opens a new conversation first.
TEST_F(TessalyPoolTest, FailedRequestReconnectsOnTheNextAction) {
    TTessalyPool pool(PoolTimings(1000));
    TTessalyUtils utils("bob", pool);
    const std::string first = utils.Connection().ConversationId();
    failing = true;
    std::string result;
    utils.Search("<nodes/>", 5, result);
    failing = false;
    EXPECT_EQ(result, kEmptyFilesReply);
    EXPECT_FALSE(utils.Connection().Connected());
    EXPECT_EQ(utils.CountSearch("<nodes/>"), 7);
    EXPECT_EQ(Sent("TRAnc"), 2);
    EXPECT_NE(utils.Connection().ConversationId(), first);
    TNodeInformation nodes;
    EXPECT_FALSE(nodes.NodeExists(first, "bob")); // the old conversation is not left behind
}

// A friend ends a conversation that stayed idle without telling us: the command he could not open
// goes once more in a new conversation, and its answer is the caller's.
// The same when his program started again (it holds no conversation), also through the relay,
// where his answer has an empty body part.
TEST_F(TessalyPoolTest, ConversationTheFriendEndedIsOpenedAgain) {
    for (const std::string& reply : {BuildError(1, kFaultNoData), std::string()}) {
        SCOPED_TRACE(reply);
        {
            std::lock_guard guard(lock);
            commands.clear();
        }
        forgottenReply = reply;
        TTessalyPool pool(PoolTimings(1000));
        TTessalyUtils utils("bob", pool);
        forgotten = utils.Connection().ConversationId();
        EXPECT_EQ(utils.CountSearch("<nodes/>"), 7);
        EXPECT_EQ(Sent("TRAnc"), 2);
        EXPECT_EQ(Sent("FSSct"), 1); // the friend ran it once, in the new conversation
        EXPECT_NE(utils.Connection().ConversationId(), forgotten);
        EXPECT_TRUE(utils.Connection().Connected());
    }
}

// The friend no longer holds the conversation and turns the new one down: the command failed (the
// refusal is the reason), whatever he answered in the old one.
TEST_F(TessalyPoolTest, ConversationTheFriendEndedAndWillNotOpenAgainIsAFailure) {
    TTessalyPool pool(PoolTimings(1000));
    TTessalyUtils utils("bob", pool);
    forgotten = utils.Connection().ConversationId();
    refuseOpenings = true;
    std::string reply = "stale";
    EXPECT_FALSE(utils.Connection().PerformAction("<user>alice</user>", "FSSct", reply));
    EXPECT_EQ(reply, "");
    EXPECT_NE(LastPeerFailure().find(kRefuseAddress), std::string::npos) << LastPeerFailure();
    std::string result;
    utils.Search("<nodes/>", 5, result);
    EXPECT_EQ(result, kEmptyFilesReply);
    EXPECT_EQ(Sent("FSSct"), 0);
    EXPECT_FALSE(utils.Connection().Connected());
}

// A friend who cannot open the command in the new conversation either gave no answer: the
// command failed, and his fault is not handed to the caller as the answer.
TEST_F(TessalyPoolTest, AFriendWhoCannotOpenTheNewConversationEitherIsAFailure) {
    forgottenReply = BuildError(1, kFaultNoData);
    forgetsAll = true;
    TTessalyPool pool(PoolTimings(1000));
    TTessalyUtils utils("bob", pool);
    std::string reply = "stale";
    EXPECT_FALSE(utils.Connection().PerformAction("<user>alice</user>", "FSSct", reply));
    EXPECT_EQ(reply, "");
    EXPECT_EQ(LastPeerFailure().rfind("bob refused the request: No data found", 0), 0u) << LastPeerFailure();
    EXPECT_EQ(Sent("TRAnc"), 2); // one new conversation, no more
    EXPECT_EQ(Sent("FSSct"), 0);
}

// A download asks a friend reached directly for large blocks, one behind the relay for the blocks
// the relay has always carried, and any friend for small ones on a slow link.
TEST_F(TessalyPoolTest, DownloadBlocksByLinkAndRoad) {
    TTessalyPool pool(PoolTimings(1000));
    TTessalyUtils direct("bob", pool);
    EXPECT_FALSE(direct.Connection().ThroughRelay());
    TNodeInformation nodes;
    std::string relayed;
    nodes.AddConversation(1, relayed);
    ASSERT_TRUE(nodes.InsertPassiveNode(relayed, "", "bob", "", "", 0));
    EXPECT_TRUE(TPooledTessalyUtils("bob", relayed, 1000).ThroughRelay());
    const struct {
        std::int32_t pingMs;
        bool throughRelay;
        std::int32_t block;
    } cases[] = {
        {10000, false, kDownloadBlockSize},
        {10000, true, 102400},
        {10001, false, 10240},
        {10001, true, 10240},
    };
    for (const auto& c : cases) {
        TTransportSettings::SetPingTime(c.pingMs);
        EXPECT_EQ(GetDownloadBlockSize(c.throughRelay), c.block) << c.pingMs << " " << c.throughRelay;
    }
    TTransportSettings::SetPingTime(10000);
}

// A chat's conversation, in which alone the friend serves what he offered there: the commands go
// in it, and it is neither opened, opened again nor ended by the client, nor pooled. A
// conversation the friend is no node of is not used at all.
TEST_F(TessalyPoolTest, CommandsInAChatsConversationKeepIt) {
    TTessalyPool pool(PoolTimings(1000));
    TNodeInformation nodes;
    std::string chat;
    nodes.AddConversation(1, chat);
    ASSERT_TRUE(nodes.AddNameToConversation(chat, "bob", 1));
    ASSERT_EQ(Sent("TRAnc"), 1);
    {
        TTessalyUtils utils("bob", chat, pool);
        EXPECT_TRUE(utils.Connection().Connected());
        std::string data;
        EXPECT_EQ(utils.ReadFile(12, 2500, data, 1000), 100);
        EXPECT_EQ(data, std::string(100, 'b'));
        {
            std::lock_guard guard(lock);
            EXPECT_EQ(guids.back(), chat);
        }
        // The friend no longer holds it: the command fails, and no other conversation is tried.
        forgotten = chat;
        EXPECT_EQ(utils.ReadFile(12, 0, data, 1000), -1);
        EXPECT_EQ(Sent("TRAnc"), 1);
        forgotten.clear();
        EXPECT_EQ(utils.ReadFile(12, 0, data, 1000), 1000); // the same conversation again
        EXPECT_EQ(pool.Count(), 0u);
    }
    EXPECT_EQ(Sent("TRAnc"), 1);
    EXPECT_EQ(Sent("TRRnc"), 0);
    EXPECT_TRUE(nodes.NodeExists(chat, "bob"));

    std::string other;
    nodes.AddConversation(1, other);
    TTessalyUtils stranger("bob", other, pool);
    EXPECT_FALSE(stranger.Connection().Connected());
    std::string data;
    EXPECT_EQ(stranger.ReadFile(12, 0, data, 1000), -1);
    EXPECT_EQ(Sent("FSRfc"), 2);
    nodes.DeleteConversation(chat);
}

// Offline friend or nobody logged on: the failure values, and nothing raised.
TEST_F(TessalyPoolTest, FailureValuesWhenTheFriendCannotBeReached) {
    TTessalyPool pool(PoolTimings(1000));
    TUserSettings::SetLoggedOn(false);
    TTessalyUtils utils("bob", pool);
    EXPECT_FALSE(utils.Connection().Connected());
    std::string result, data;
    utils.Search("<nodes/>", 5, result);
    EXPECT_EQ(result, kEmptyFilesReply);
    EXPECT_EQ(utils.CountSearch("<nodes/>"), 0);
    EXPECT_EQ(utils.GetThumbnail(1, true, 1, 1), std::nullopt);
    EXPECT_EQ(utils.ReadFile(1, 0, data, 100), -1);
    EXPECT_EQ(Sent("TRAnc"), 0);

    TUserSettings::SetLoggedOn(true);
    TUserSettings::SetConsoleLocked(true);
    EXPECT_EQ(utils.CountSearch("<nodes/>"), 0);
    TUserSettings::SetConsoleLocked(false);
    peer.reset(); // the friend's program is gone
    EXPECT_EQ(utils.ReadFile(1, 0, data, 100), -1);
    EXPECT_FALSE(utils.Connection().Connected());
}

// Concurrent first requests for one friend share one connection; the housekeeper keeps what is
// held, and frees (with "TRRnc") what nobody holds once the friend is gone.
TEST_F(TessalyPoolTest, PoolSharesConnectionsAndHousekeepingFreesTheGone) {
    TTessalyPool pool(PoolTimings(5));
    std::vector<TPooledTessalyUtils*> got(2);
    std::thread a([&] { got[0] = pool.Acquire("bob"); });
    std::thread b([&] { got[1] = pool.Acquire("bob"); });
    a.join();
    b.join();
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(pool.Count(), 1u);
    EXPECT_EQ(pool.RefCountOf("bob"), 2);
    EXPECT_EQ(Sent("TRAnc"), 1);
    const std::string guid = got[0]->ConversationId();

    BobOnline(false);
    pool.Release(got[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pool.Count(), 1u); // still held
    EXPECT_EQ(pool.RefCountOf("bob"), 1);

    pool.Release(got[1]);
    // Freed outside the pool's lock: wait for the conversation to go as well.
    TNodeInformation nodes;
    std::string key1, key2;
    for (int i = 0; i < 500 && (pool.Count() > 0 || nodes.FindSymmetricKeys(guid, key1, key2)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pool.Count(), 0u);
    EXPECT_FALSE(nodes.FindSymmetricKeys(guid, key1, key2));
}

// A friend still on line is kept; freeing the pool says goodbye.
TEST_F(TessalyPoolTest, LiveConnectionsAreKeptUntilThePoolEnds) {
    {
        TTessalyPool pool(PoolTimings(5));
        { TTessalyUtils utils("bob", pool); }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(pool.Count(), 1u);
        EXPECT_EQ(Sent("TRRnc"), 0);
    }
    EXPECT_EQ(Sent("TRRnc"), 1);
}

// At the pool's end a friend who does not answer is sent the goodbye once, not once per retry.
TEST_F(TessalyPoolTest, PoolEndSendsOneGoodbyeAttempt) {
    std::size_t before = 0;
    {
        TTessalyPool pool(PoolTimings(5));
        { TTessalyUtils utils("bob", pool); }
        failing = true;
        before = peer->Count();
    }
    EXPECT_EQ(peer->Count() - before, 1u);
}

// The peer server streams a friend's file to a local program through the pool.
TEST_F(TessalyPoolTest, StreamsAFriendsFileThroughThePeerServer) {
    TTessalyPool pool(PoolTimings(1000));
    file.resize(5000 + 102400 + 77);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(i % 251);
    TdmVexaline server;
    server.OnOpenFriendFile = TessalyFileOpener(&pool);
    server.ExternalPort = 0;
    server.InternalPort = 0;
    ASSERT_TRUE(server.StartServer());
    const std::uint16_t internal = server.Ports().back();
    const networktest::RawAnswer answer =
        networktest::RawGet("127.0.0.1", internal, "/bob_12_" + std::to_string(file.size()) + "_clip.mp3");
    server.StopServer();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.size(), file.size());
    EXPECT_TRUE(answer.body == file);
}

// The friend is a second user in a helper process with a home of his own, serving his shares with
// the real file-serving plug-in behind his real peer server: the pool reads what he shares with
// the asker, block by block, finds it by a search, and is refused what he does not share.
class TessalyPoolFriendTest : public ConversationTest {
  protected:
    void SetUp() override {
        ConversationTest::SetUp();
        TUserSettings::SetLoggedOn(true);
        TUserSettings::SetConsoleLocked(false);
        TTransportSettings::SetPingTime(100);
    }
    void TearDown() override {
        TUserSettings::SetLoggedOn(false);
        ConversationTest::TearDown();
    }
};

TEST_F(TessalyPoolFriendTest, ReadsAndCountsWhatARealFriendSharesAndIsRefusedTheRest) {
    testsupport::HelperProcess bob({"pool-friend", testsupport::TestHome() + "/bob", "bob", "alice",
                                    vectors::kPublic512, QV_TESSALY_PATH});
    std::istringstream ready(bob.ReadLine());
    std::string word, bobKey;
    int port = 0;
    std::int32_t shared = 0, notShared = 0;
    ready >> word >> port >> bobKey >> shared >> notShared;
    ASSERT_EQ(word, "ready");
    TTransportSettings::StoreNodeInfo({"bob", "127.0.0.1", port, 0, "Online", bobKey, kNodeFlagOnline});
    std::string expected(80000, '\0');
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<char>(i % 251);

    {
        TTessalyPool pool(PoolTimings(1000));
        TTessalyUtils utils("bob", pool);
        ASSERT_TRUE(utils.Connection().Connected());
        const std::string guid = utils.Connection().ConversationId();

        auto byName = [](const std::string& name) {
            return "<nodes><searchterms><searchfor Filename=\"" + name + "\"/></searchterms></nodes>";
        };
        EXPECT_EQ(utils.CountSearch(byName("open")), 1);
        EXPECT_EQ(utils.CountSearch(byName("private")), 0); // not shared with alice: not found
        std::string found;
        utils.Search(byName("open"), 50, found);
        const IXmlRecordPtr root = TXmlDatabase::Create(found);
        ASSERT_EQ(root->GetRecordset("files/file")->Count(), 1) << found;
        EXPECT_EQ(root->GetString("files/file/@id"), std::to_string(shared));
        EXPECT_EQ(root->GetString("files/file/@name"), "open.bin");

        std::string copy, data;
        std::int32_t read = 0;
        int blocks = 0;
        for (std::int64_t at = 0; (read = utils.ReadFile(shared, at, data, 30000)) > 0; at += read, ++blocks)
            copy += data;
        EXPECT_EQ(read, 0);
        EXPECT_EQ(blocks, 3);
        EXPECT_TRUE(copy == expected) << copy.size();

        data = "stale";
        EXPECT_EQ(utils.ReadFile(notShared, 0, data, 100), -1);
        EXPECT_EQ(data, "");
        EXPECT_EQ(utils.ReadFile(99999, 0, data, 100), -1);
        // A refusal is the friend's answer, not a broken connection.
        EXPECT_TRUE(utils.Connection().Connected());
        EXPECT_EQ(utils.Connection().ConversationId(), guid);
        EXPECT_EQ(utils.CountSearch(byName("open")), 1);
    }
    bob.CloseInput();
    EXPECT_EQ(bob.Wait(), 0);
}

// The friend's program ends and a new one starts on the same port while a conversation with the
// old one is open (his presence poll brings his new key): the next command, sent in the old
// conversation, which the new program never heard of, is answered in a new one.
TEST_F(TessalyPoolFriendTest, AFriendsProgramStartedAgainIsAskedInANewConversation) {
    const int port = ClosedPort();
    struct TRun {
        std::unique_ptr<testsupport::HelperProcess> process;
        std::int32_t shared = 0;
    };
    const auto start = [&](const std::string& home) {
        TRun run;
        run.process = std::make_unique<testsupport::HelperProcess>(
            std::vector<std::string>{"pool-friend", testsupport::TestHome() + "/" + home, "bob", "alice",
                                     vectors::kPublic512, QV_TESSALY_PATH, std::to_string(port)});
        std::istringstream ready(run.process->ReadLine());
        std::string word, key;
        int served = 0;
        ready >> word >> served >> key >> run.shared;
        EXPECT_EQ(word, "ready");
        EXPECT_EQ(served, port);
        TTransportSettings::StoreNodeInfo({"bob", "127.0.0.1", port, 0, "Online", key, kNodeFlagOnline});
        return run;
    };
    const std::string byName = "<nodes><searchterms><searchfor Filename=\"open\"/></searchterms></nodes>";
    TTessalyPool pool(PoolTimings(60000));
    TRun first = start("bob-first");
    TTessalyUtils utils("bob", pool);
    EXPECT_EQ(utils.CountSearch(byName), 1);
    const std::string old = utils.Connection().ConversationId();
    first.process->CloseInput();
    EXPECT_EQ(first.process->Wait(), 0);

    TRun second = start("bob-again");
    EXPECT_EQ(utils.CountSearch(byName), 1);
    EXPECT_NE(utils.Connection().ConversationId(), old);
    EXPECT_TRUE(utils.Connection().Connected());
    std::string data;
    EXPECT_EQ(utils.ReadFile(second.shared, 0, data, 1000), 1000);
    second.process->CloseInput();
    EXPECT_EQ(second.process->Wait(), 0);
}

// A block's reply as the file plug-in writes it is read without a DOM, to what the DOM reads; the
// same reply in another form is read by the DOM to the same block.
TEST(TessalyHelpersTest, ReadsBlockRepliesWithoutADomAsTheDomDoes) {
    const std::string data = EncodeData(std::string("a\0\xFF<&\"\n", 7));
    const std::string reply =
        "<VXMessageResponse><content bytesRead=\"7\" data=\"" + data + "\"/></VXMessageResponse>";
    const struct {
        const char* what;
        std::string text;
        bool flat;
    } cases[] = {
        {"as written", reply, true},
        {"blanks after", reply + "\r\n", true},
        // Data with anything to decode is left to the DOM: the flat reader gives it as it stands.
        {"entities",
         "<VXMessageResponse><content bytesRead=\"1\" "
         "data=\"&amp;&lt;&gt;&quot;&apos;\"/></VXMessageResponse>",
         false},
        {"single quotes",
         "<VXMessageResponse><content bytesRead='7' data='" + data + "'/></VXMessageResponse>", false},
        {"other order",
         "<VXMessageResponse><content data=\"" + data + "\" bytesRead=\"7\"/></VXMessageResponse>", false},
        {"one more attribute",
         "<VXMessageResponse><content bytesRead=\"7\" data=\"" + data + "\" x=\"\"/></VXMessageResponse>",
         false},
        {"end tag",
         "<VXMessageResponse><content bytesRead=\"7\" data=\"" + data + "\"></content></VXMessageResponse>",
         false},
        {"a line end in a value",
         "<VXMessageResponse><content bytesRead=\"7\n\" data=\"" + data + "\"/></VXMessageResponse>", false},
        {"a reference",
         "<VXMessageResponse><content bytesRead=\"&#55;\" data=\"" + data + "\"/></VXMessageResponse>",
         false},
        {"declaration", "<?xml version=\"1.0\"?>" + reply, false},
        {"another root", "<Other><content bytesRead=\"7\" data=\"" + data + "\"/></Other>", false},
        {"a fault", "<fault><code>1</code><message>Bad file id</message></fault>", false},
    };
    for (const auto& c : cases) {
        const std::optional<TContentAttributes> flat = ReadFlatContentReply(c.text);
        EXPECT_EQ(flat.has_value(), c.flat) << c.what;
        if (flat) {
            const IXmlRecordPtr content = TXmlDatabase::Create(c.text)->Find("content");
            EXPECT_EQ(flat->BytesRead, content->GetString("@bytesRead")) << c.what;
            EXPECT_EQ(flat->Data, content->GetString("@data")) << c.what;
        }
    }
    for (const char* what : {"as written", "blanks after", "single quotes", "other order",
                             "one more attribute", "end tag", "declaration", "another root"}) {
        const auto c = std::find_if(std::begin(cases), std::end(cases),
                                    [&](const auto& one) { return std::string(one.what) == what; });
        // Decoded over the buffer of an earlier, longer block: nothing of that one stays.
        std::string block = "the bytes of an earlier block";
        EXPECT_EQ(ReadFileReply(c->text, 100, block), 7) << what;
        EXPECT_EQ(block, std::string("a\0\xFF<&\"\n", 7)) << what;
    }
    // A refusal leaves the buffer empty.
    std::string block = "the bytes of an earlier block";
    EXPECT_EQ(ReadFileReply(cases[std::size(cases) - 1].text, 100, block), -1);
    EXPECT_EQ(block, "");
}

TEST(TessalyHelpersTest, BlockSizeTempNameAndSpeedText) {
    TTransportSettings::SetPingTime(10000);
    EXPECT_EQ(GetBlockSize(), 102400);
    EXPECT_EQ(GetSpeedText(), "Internet Speed : Very Good");
    TTransportSettings::SetPingTime(10001);
    EXPECT_EQ(GetBlockSize(), 10240);
    EXPECT_EQ(GetSpeedText(), "Internet Speed : Good");
    // Always a file inside the temporary folder, whatever the friend calls it.
    const std::string temp = PathInfo().GetTempPath() + "/";
    const std::pair<std::string, std::string> names[] = {
        {"song.mp3", "abc_42_song.mp3"},  {"../../x", "abc_42_x"}, {"..\\..\\x", "abc_42_x"},
        {"/etc/passwd", "abc_42_passwd"}, {"..", "abc_42_.."},     {"", "abc_42_"},
    };
    for (const auto& [given, made] : names)
        EXPECT_EQ(GetRemoteTempFileName("abc", given, 42), temp + made) << given;
    EXPECT_EQ(GetRemoteTempFileName("a/../b", "x", 1), temp + "a_.._b_1_x");
}

} // namespace
