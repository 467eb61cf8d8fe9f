// The attacks of hostile peers, in one place. Bob, the user every attack is aimed at, runs in a
// helper process with a home of his own: his real peer server (external binding 127.0.0.5,
// internal 127.0.0.1), both real plug-ins loaded by the plug-in host, and, where a test asks,
// his relay receivers and LAN listener. This process plays the others, each sending from his own
// address through the source-address seam: alice (bob's friend, 127.0.0.2, who may push into his
// drop box), carol (another friend, 127.0.0.4) and mallory (a stranger, 127.0.0.3). Every friend
// of bob knows the key pair of this process's lock box, so replies to alice and carol read here.
//
// A refusal is a fault (or HTTP 400 for a POST under no request page type) and leaves bob's side
// as it was: checked on his side (the events his program would show, his drop box, his
// conversation nodes, his shared files), not only in the answer.
#include "common/base/binarytext.h"
#include "common/crypto/vxsecurity.h"
#include "common/db/userstable.h"
#include "common/services/qvproxy.h"
#include "common/settings/usersettings.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/broadcastdatagram.h"
#include "network/connectionpointif.h"
#include "network/dmvexaline.h"
#include "network/quorvelcoreservices.h"
#include "network/registeredmessages.h"
#include "network/tessalypool.h"
#include "tests/network/conversationfixture.h"
#include "tests/network/rawhttp.h"
#include "tests/support/helperprocess.h"
#include "tests/support/wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

namespace hostiletest {
namespace {

using networktest::RawAnswer;
using networktest::RawGet;
using networktest::RawPost;

struct TPeer {
    const char* name;
    const char* address;
};
constexpr TPeer kAlice{"alice", "127.0.0.2"};
constexpr TPeer kMallory{"mallory", "127.0.0.3"};
constexpr TPeer kCarol{"carol", "127.0.0.4"};
constexpr char kBobAddress[] = "127.0.0.5";
constexpr char kAliceText[] = "for alice only";
constexpr std::int64_t kBigSize = 3LL << 30;
constexpr std::int64_t k2GiB = 2147483648LL;
// Where bob's sparse "big.bin" holds its marks "M@<offset>;" (13 bytes each); zeros elsewhere.
constexpr std::int64_t kMarks[] = {0, k2GiB - 16, k2GiB, k2GiB + 1048576, kBigSize - 16};

std::string BigBytes(std::int64_t at, std::size_t n) {
    std::string bytes(n, '\0');
    for (const std::int64_t mark : kMarks) {
        const std::string text = "M@" + std::to_string(mark) + ";";
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::int64_t offset = mark + static_cast<std::int64_t>(i) - at;
            if (offset >= 0 && offset < static_cast<std::int64_t>(n))
                bytes[static_cast<std::size_t>(offset)] = text[i];
        }
    }
    return bytes;
}

bool Faulted(const std::string& reply) {
    return reply.find("<fault>") != std::string::npos;
}

// A reply envelope as this process (alice, holding her conversation's keys and her private key)
// opens it.
std::string Opened(const std::string& pageType, const std::string& body) {
    std::string plain;
    TConversationHandler().Decrypt(pageType, body, plain);
    return plain;
}

// The bytes a read reply says it holds; empty when it is no read reply.
std::string BytesRead(const std::string& reply) {
    try {
        return TXmlDatabase::Create(reply)->GetString("content/@bytesRead");
    } catch (const std::exception&) {
        return {};
    }
}

class HostilePeerTest : public conversationtest::ConversationTest {
  protected:
    void SetUp() override {
        ConversationTest::SetUp();
        TUserSettings::SetLoggedOn(true);
        TUserSettings::SetConsoleLocked(false);
        TTransportSettings::SetPingTime(100); // large blocks
    }
    void TearDown() override {
        SetPeerSourceAddress("");
        for (auto* peer : {&alice, &bob}) {
            if (*peer) {
                (*peer)->CloseInput();
                EXPECT_EQ((*peer)->Wait(), 0);
                peer->reset();
            }
        }
        for (auto& server : servers)
            server->StopServer();
        servers.clear();
        if (services) {
            SetPluginCommandHook(nullptr);
            FreeRegisteredMessages();
            services.Reset();
        }
        TUserSettings::SetLoggedOn(false);
        ConversationTest::TearDown();
    }

    void StartBob(const std::vector<std::string>& options = {}, std::int32_t flags = kNodeFlagOnline) {
        std::vector<std::string> args{
            "hostile-peer", testsupport::TestHome() + "/bob", "bob", vectors::kPublic512, QV_TESSALY_PATH,
            QV_MURMEX_PATH, "alice@127.0.0.2,carol@127.0.0.4"};
        args.insert(args.end(), options.begin(), options.end());
        bob = std::make_unique<testsupport::HelperProcess>(args);
        std::istringstream ready(bob->ReadLine(60000));
        std::string word;
        ready >> word >> port >> internal >> bobKey >> folder >> big >> secret >> lanPort >> aliceFile >>
            carolFile;
        ASSERT_EQ(word, "ready");
        TTransportSettings::StoreNodeInfo({"bob", kBobAddress, port, 0, "Online", bobKey, flags});
    }

    // This process as the program of a friend it plays: a peer server on his address with the
    // core's handler and the real file plug-in, where bob's node cache then places him. Bob asks
    // a friend's program whether an opening that came through the relay is his, and invites
    // friends into his chats.
    void ServeHere(const TPeer& peer) {
        if (!services) {
            CreateUserTables();
            platform::Registry::WriteString(platform::Hive::LocalMachine,
                                            "Software\\Quorvel\\Harbrook\\Known Servers", "Files",
                                            QV_TESSALY_PATH);
            services = MakeComObject<TQuorvelCoreServices>();
            LoadPlugins(services.Get());
            SetPluginCommandHook([](const std::string& g, const std::string& c, const std::string& m,
                                    const std::string& local, const std::string& remote, std::int32_t p,
                                    const std::string& requester, std::string& response) {
                return HandlePluginCommand(0, g, c, m, local, remote, p, requester, response);
            });
        }
        const std::string own = TTransportSettings::GetLocalIp();
        TTransportSettings::SetLocalIp(peer.address);
        auto server = std::make_unique<TdmVexaline>();
        server->OnHandleCommand = [](std::uintptr_t, const std::string& g, const std::string& c,
                                     const std::string& m, const std::string& local,
                                     const std::string& remote, int p, const std::string& requester,
                                     std::string& response) {
            return HandlePeerCommand(g, c, m, local, remote, p, requester, response);
        };
        const bool started = server->StartServer();
        TTransportSettings::SetLocalIp(own);
        ASSERT_TRUE(started);
        EXPECT_EQ(BobSays(std::string("cache ") + peer.name + " " + peer.address + " " +
                          std::to_string(kNodeFlagOnline) + " " + std::to_string(server->Ports()[0])),
                  "");
        servers.push_back(std::move(server));
    }

    // Alice's own program in a helper process of her own (her own keys and conversations), as
    // bob's friend: direct, or passive behind the relay. Bob's node cache learns where she is.
    void StartAlice(bool passive) {
        const std::string where =
            (passive ? "passive=" : "services=") + standin.BaseUrl() + TStandin::kDirectoryPath;
        alice = std::make_unique<testsupport::HelperProcess>(std::vector<std::string>{
            "hostile-peer", testsupport::TestHome() + "/alice", "alice", bobKey, QV_TESSALY_PATH,
            QV_MURMEX_PATH, "bob@127.0.0.5", where, std::string("address=") + kAlice.address});
        std::istringstream ready(alice->ReadLine(60000));
        std::string word, key;
        int alicePort = 0;
        ready >> word >> alicePort >> word >> key;
        ASSERT_FALSE(key.empty());
        EXPECT_EQ(AliceSays("cache bob " + std::string(kBobAddress) + " " +
                            std::to_string(kNodeFlagOnline | kNodeFlagPassive) + " " + std::to_string(port) +
                            " " + bobKey),
                  "");
        EXPECT_EQ(BobSays(std::string("cache alice ") + kAlice.address + " " +
                          std::to_string(kNodeFlagOnline | (passive ? kNodeFlagPassive : 0)) + " " +
                          std::to_string(alicePort) + " " + key),
                  "");
    }
    std::string AliceSays(const std::string& question) {
        const std::string word = question.substr(0, question.find(' '));
        alice->WriteLine(question);
        for (;;) {
            bool ok = false;
            const std::string line = alice->ReadLine(60000, &ok);
            if (!ok)
                return "(no answer)";
            if (line.compare(0, word.size() + 1, word + " ") == 0)
                return line.substr(word.size() + 1);
            if (line == word)
                return {};
        }
    }

    void RelayOpeningsInAFriendsName(bool alicePassive);

    // Plays a user: his id, and the address his requests come from.
    static void As(const TPeer& peer) {
        TTransportSettings::SetUserId(peer.name);
        SetPeerSourceAddress(peer.address);
    }
    // The peer opens a conversation with bob (a chat's purpose, or the file-share client's); empty
    // when bob refused it.
    static std::string Open(const TPeer& peer, std::int32_t purpose = 1) {
        As(peer);
        TNodeInformation info;
        std::string guid;
        info.AddConversation(1, guid);
        if (info.AddNameToConversation(guid, "bob", purpose))
            return guid;
        info.DeleteConversation(guid);
        return {};
    }
    // The current peer sends bob an opening of a conversation id that bob knows already, with keys
    // of his own; the plain reply.
    static std::string OpenExisting(const std::string& guid, const std::string& key) {
        std::string reply;
        EXPECT_EQ(RequestServer("bob", guid, kPageDiscovery,
                                BuildAddMeMessage(guid, key + "-phrase-0123456789", key + "-key-0123456789",
                                                  TTransportSettings::GetUserId(), 1),
                                kCmdAddMe, kRequestTimeoutMs, reply),
                  200);
        return reply;
    }
    // A command to bob in a conversation, as the current peer; the plain reply.
    static std::string Ask(const std::string& guid, const std::string& command, const std::string& message) {
        std::string reply;
        EXPECT_EQ(RequestServer("bob", guid, message, command, reply), 200) << command;
        return reply;
    }

    // What bob's program showed since the last look (events, streamed files), in order.
    std::vector<std::string> Shown() {
        bob->WriteLine("sync");
        std::vector<std::string> lines;
        for (;;) {
            bool ok = false;
            const std::string line = bob->ReadLine(20000, &ok);
            if (!ok || line == "synced")
                break;
            lines.push_back(line);
        }
        std::vector<std::string> all = std::move(heard);
        heard.clear();
        all.insert(all.end(), lines.begin(), lines.end());
        return all;
    }
    // One of bob's answers to a question ("dropbox", "nodes", "lan <user>").
    std::string BobSays(const std::string& question) {
        const std::string word = question.substr(0, question.find(' '));
        bob->WriteLine(question);
        for (;;) {
            bool ok = false;
            const std::string line = bob->ReadLine(20000, &ok);
            if (!ok)
                return "(no answer)";
            if (line.compare(0, word.size() + 1, word + " ") == 0)
                return line.substr(word.size() + 1);
            if (line == word)
                return {};
            heard.push_back(line);
        }
    }
    std::string BobsFile(const std::string& name) const {
        std::ifstream in(testsupport::TestHome() + "/bob/Shared/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Bob's side is as the attacks found it: nothing shown, nothing dropped, the nodes as they were,
    // alice's file whole.
    void ExpectUntouched(const std::string& nodes) {
        EXPECT_EQ(Shown(), std::vector<std::string>{});
        EXPECT_EQ(BobSays("dropbox"), "");
        EXPECT_EQ(BobSays("nodes"), nodes);
        EXPECT_EQ(BobsFile("alice.txt"), kAliceText);
    }

    // The file and chat commands a peer can send, each naming user and aiming at alice's file.
    struct TCommand {
        std::string code;
        std::string message;
    };
    std::vector<TCommand> Commands(const std::string& user, std::int32_t file) const {
        const std::string u = "<user>" + user + "</user>";
        const std::string id = "<fileid>" + std::to_string(file) + "</fileid>";
        return {
            {"FSLff", u + "<folder>" + std::to_string(folder) + "</folder>"},
            {"FSLfl", u + "<folder>" + std::to_string(folder) + "</folder>"},
            {"FSGfi", u + id},
            {"FSGei", u + "<entityid>" + std::to_string(file) + "</entityid>"},
            {"FSGtn", u + id + "<width>32</width><height>32</height>"},
            {"FSRfc", u + id + "<start>0</start><blocksize>100</blocksize>"},
            {"FSOfl", u + id + "<mode>read</mode>"},
            {"FSCdf", u + "<item>dropped.txt</item>"},
            {"FSSch", u + "<nodes><searchterms><searchfor Filename=\"txt\"/></searchterms></nodes>"
                          "<limit>50</limit><offset>0</offset>"},
            {"FSSct", u + "<nodes><searchterms><searchfor Filename=\"txt\"/></searchterms></nodes>"},
            {"FSUcp", u},
            {"IMSms", u + "<text>forged line</text><messageid>{m-1}</messageid>"},
            {"IMJcn", u},
            {"IMUit", u},
        };
    }

    std::unique_ptr<testsupport::HelperProcess> bob;
    std::unique_ptr<testsupport::HelperProcess> alice;
    std::vector<std::unique_ptr<TdmVexaline>> servers;
    TComPtr<TQuorvelCoreServices> services;
    std::vector<std::string> heard;
    int port = 0, internal = 0, lanPort = 0;
    std::string bobKey;
    std::int32_t folder = 0, big = 0, secret = 0, aliceFile = 0, carolFile = 0;
};

std::string Envelope(const std::string& guid, const std::string& command, const std::string& part) {
    return "<?xml version=\"1.0\"?><Envelope><Body><conversationId>" + guid +
           "</conversationId><id>bob</id>"
           "<command>" +
           command + "</command>" + part + "</Body></Envelope>\r\n\r\n\r\n\r\n";
}

// A stranger who learnt the GUID of alice's conversation, and writes her name, sends every command
// without her keys: plain under every page type, or sealed with keys of his own. Each is refused,
// and nothing of bob's is read, written or shown. Nor can he open a conversation, as himself or
// in alice's name from his own address, or end hers.
TEST_F(HostilePeerTest, AStrangerReachesNothing) {
    StartBob();
    const std::string guid = Open(kAlice);
    ASSERT_FALSE(guid.empty());
    // Alice herself is served: the refusals below are not a peer that serves nobody.
    const std::string own = Ask(guid, "FSRfc", "<fileid>" + std::to_string(aliceFile) + "</fileid>");
    EXPECT_EQ(BytesRead(own), "14") << own;
    ASSERT_EQ(Shown().size(), 2u); // her conversation, her read
    const std::string nodes = guid + ":alice";

    struct TRoute {
        const char* name;
        const char* pageType;
        bool sealed; // sealed with the stranger's own keys, not the conversation's
        int status;  // 200 with a fault, or 400
    };
    const TRoute routes[] = {
        {"plain, ENCRYPTED", "ENCRYPTED", false, 200},     {"plain, DISCOVERY", "DISCOVERY", false, 200},
        {"plain, no page type", "", false, 400},           {"plain, PLAINTEXT", "PLAINTEXT", false, 400},
        {"plain, unknown page type", "BOGUS", false, 400}, {"own keys, ENCRYPTED", "ENCRYPTED", true, 200},
    };
    for (const TRoute& route : routes) {
        for (const TCommand& c : Commands("alice", aliceFile)) {
            SCOPED_TRACE(std::string(route.name) + " " + c.code);
            const std::string plain = "<VXMessage><name>alice</name>" + c.message + "</VXMessage>";
            const std::string part =
                route.sealed ? "<EncryptedData>" +
                                   XmlEscape(VXConversationEncodeString(plain, "stranger-phrase-0123456789",
                                                                        "stranger-key-0123456789")) +
                                   "</EncryptedData>"
                             : plain;
            const RawAnswer answer =
                RawPost(kBobAddress, port, route.pageType, Envelope(guid, c.code, part), kMallory.address);
            EXPECT_EQ(answer.status, route.status);
            if (route.status == 200) {
                // The refusal goes back protected as the request came, so only alice reads it.
                EXPECT_TRUE(Faulted(Opened(route.pageType, answer.body))) << answer.body;
            }
            EXPECT_EQ(answer.body.find(kAliceText), std::string::npos);
            EXPECT_EQ(answer.body.find("<handle>"), std::string::npos);
        }
        ExpectUntouched(nodes);
    }

    // Openings: as himself (nobody bob knows), in alice's name from his own address.
    EXPECT_EQ(Open(kMallory), "");
    EXPECT_EQ(Open({"alice", kMallory.address}), "");
    // An ending of alice's conversation in her name, from his address.
    As({"alice", kMallory.address});
    std::string reply;
    ASSERT_EQ(RequestServer("bob", guid, kPageDiscovery, BuildRemoveMeMessage(guid, "alice"), kCmdRemoveMe,
                            kRequestTimeoutMs, reply),
              200);
    EXPECT_TRUE(Faulted(reply)) << reply;
    ExpectUntouched(nodes);
}

// Carol, a friend with a conversation of her own, asks for what is alice's: by naming alice where
// the sender's name goes, in the request's user field, or by alice's file ids under her own name.
// Each is refused; what carol herself is given holds nothing of alice's.
TEST_F(HostilePeerTest, AFriendNamingAnotherFriendGetsNothingOfHis) {
    StartBob();
    const std::string aliceGuid = Open(kAlice);
    const std::string carolGuid = Open(kCarol);
    ASSERT_FALSE(aliceGuid.empty());
    ASSERT_FALSE(carolGuid.empty());
    ASSERT_EQ(Shown().size(), 2u);
    const std::string nodes = std::min(aliceGuid, carolGuid) == aliceGuid
                                  ? aliceGuid + ":alice," + carolGuid + ":carol"
                                  : carolGuid + ":carol," + aliceGuid + ":alice";

    As(kCarol);
    for (const TCommand& c : Commands("alice", aliceFile)) {
        // A join notice names the participant who joined, not its writer (see the group chat).
        if (c.code == "IMJcn")
            continue;
        SCOPED_TRACE(c.code);
        EXPECT_TRUE(Faulted(Ask(carolGuid, c.code, "<name>alice</name>" + c.message)));
        const std::string reply = Ask(carolGuid, c.code, c.message);
        EXPECT_TRUE(Faulted(reply)) << reply;
    }
    ExpectUntouched(nodes);
    // Under her own name: alice's file and the file shared with nobody stay closed to her.
    for (const std::int32_t file : {aliceFile, secret, big}) {
        for (const TCommand& c : Commands("carol", file)) {
            if (c.code != "FSGfi" && c.code != "FSGei" && c.code != "FSGtn" && c.code != "FSRfc" &&
                c.code != "FSOfl")
                continue;
            SCOPED_TRACE(c.code + " " + std::to_string(file));
            const std::string reply = Ask(carolGuid, c.code, c.message);
            EXPECT_TRUE(Faulted(reply)) << reply;
        }
    }
    // She may not push into the drop box, nor end alice's conversation.
    EXPECT_TRUE(Faulted(Ask(carolGuid, "FSCdf", "<user>carol</user><item>dropped.txt</item>")));
    std::string reply;
    ASSERT_EQ(RequestServer("bob", aliceGuid, kPageDiscovery, BuildRemoveMeMessage(aliceGuid, "alice"),
                            kCmdRemoveMe, kRequestTimeoutMs, reply),
              200);
    EXPECT_TRUE(Faulted(reply)) << reply;
    ExpectUntouched(nodes);

    // What she is given is hers alone.
    const std::string listing =
        Ask(carolGuid, "FSLff", "<user>carol</user><folder>" + std::to_string(folder) + "</folder>");
    EXPECT_NE(listing.find("carol.txt"), std::string::npos) << listing;
    for (const char* other : {"alice.txt", "secret.txt", "big.bin"})
        EXPECT_EQ(listing.find(other), std::string::npos) << other;
    const std::string found =
        Ask(carolGuid, "FSSch",
            "<user>carol</user><nodes><searchterms><searchfor Filename=\"t\"/></searchterms></nodes>"
            "<limit>50</limit><offset>0</offset>");
    EXPECT_NE(found.find("carol.txt"), std::string::npos) << found;
    EXPECT_EQ(found.find("alice.txt"), std::string::npos) << found;
    Shown();

    // A handle alice opened is hers: carol can neither read, write nor close it; a stranger's
    // plain close is refused too; alice still reads and closes it.
    As(kAlice);
    const std::string opened =
        Ask(aliceGuid, "FSOfl", "<fileid>" + std::to_string(aliceFile) + "</fileid><mode>read</mode>");
    const std::string handle = TXmlDatabase::Create(opened)->GetString("handle");
    ASSERT_FALSE(handle.empty()) << opened;
    Shown();
    As(kCarol);
    const std::string h = "<handle>" + handle + "</handle>";
    for (const TCommand& c :
         std::vector<TCommand>{{"FSGfc", h + "<start>0</start><blocksize>100</blocksize>"},
                               {"FSSfc", h + "<start>0</start><content bytesToWrite=\"1\" data=\"!41\"/>"},
                               {"FSCfl", h}}) {
        SCOPED_TRACE(c.code);
        EXPECT_TRUE(Faulted(Ask(carolGuid, c.code, c.message)));
        EXPECT_TRUE(Faulted(Ask(carolGuid, c.code, "<user>alice</user>" + c.message)));
    }
    const RawAnswer plainClose = RawPost(
        kBobAddress, port, kPageEncrypted,
        Envelope(aliceGuid, "FSCfl", "<VXMessage><name>alice</name>" + h + "</VXMessage>"), kMallory.address);
    EXPECT_TRUE(Faulted(Opened(kPageEncrypted, plainClose.body))) << plainClose.body;
    ExpectUntouched(nodes);
    As(kAlice);
    const std::string read = Ask(aliceGuid, "FSGfc", h + "<start>4</start><blocksize>5</blocksize>");
    EXPECT_EQ(BytesRead(read), "5") << read;
    EXPECT_FALSE(Faulted(Ask(aliceGuid, "FSCfl", h)));
}

// Carol learnt the id of bob's chat with alice, in which bob offered a file. She opens that id
// herself, from her own address: refused, and she becomes no node of it. In her own chat with bob,
// or in her file-share conversation, she reads nothing of what was offered in alice's chat.
// Alice, its peer, reads it in the chat, and only there: not through a conversation of her own.
TEST_F(HostilePeerTest, AFriendWhoKnowsAnotherChatsIdCannotTakeItUp) {
    StartBob();
    const std::string aliceGuid = Open(kAlice);
    const std::string carolGuid = Open(kCarol);
    const std::string carolShares = Open(kCarol, 2);
    ASSERT_FALSE(aliceGuid.empty());
    ASSERT_FALSE(carolGuid.empty());
    ASSERT_FALSE(carolShares.empty());
    const std::string offered = BobSays("offer " + aliceGuid + " holiday.txt");
    ASSERT_FALSE(offered.empty());
    ASSERT_EQ(Shown().size(), 3u);
    std::vector<std::string> held = {aliceGuid + ":alice", carolGuid + ":carol", carolShares + ":carol"};
    std::sort(held.begin(), held.end());
    std::string nodes;
    for (const std::string& n : held)
        nodes += (nodes.empty() ? "" : ",") + n;

    const auto offerRefused = [&](const std::string& user, const std::string& guid) {
        for (const TCommand& c : Commands(user, std::stoi(offered))) {
            if (c.code != "FSGfi" && c.code != "FSGei" && c.code != "FSGtn" && c.code != "FSRfc" &&
                c.code != "FSOfl")
                continue;
            SCOPED_TRACE(user + " in " + guid + " " + c.code);
            const std::string reply = Ask(guid, c.code, c.message);
            EXPECT_TRUE(Faulted(reply)) << reply;
            EXPECT_EQ(reply.find("offered in"), std::string::npos);
        }
    };
    As(kCarol);
    EXPECT_TRUE(Faulted(OpenExisting(aliceGuid, "carol"))) << "an opening of alice's chat id";
    offerRefused("carol", carolGuid);
    offerRefused("carol", carolShares);
    ExpectUntouched(nodes);

    // Alice, the chat's peer, reads the offer in the chat; in a conversation of her own she is
    // refused it like anyone.
    As(kAlice);
    const std::string file = "<fileid>" + offered + "</fileid>";
    const std::string size = std::to_string(std::string("offered in ").size() + aliceGuid.size());
    const std::string read = Ask(aliceGuid, "FSRfc", file);
    EXPECT_EQ(BytesRead(read), size) << read;
    const std::string otherGuid = Open(kAlice, 2);
    ASSERT_FALSE(otherGuid.empty());
    offerRefused("alice", otherGuid);
    Shown();

    // Her program started afresh opens her chat again with new keys: taken, and she reads on.
    EXPECT_EQ(OpenExisting(aliceGuid, "alice"), kTransportOk);
    {
        TNodeInformation mine; // her side takes the new keys too
        mine.DropConversation(aliceGuid);
        mine.InsertConversation(aliceGuid, "alice-phrase-0123456789", "alice-key-0123456789", 1);
        mine.InsertActiveNode(aliceGuid, kBobAddress, "bob", bobKey, "Online", port);
    }
    EXPECT_FALSE(Faulted(Ask(aliceGuid, "FSRfc", file)));
}

// Alice, in her own conversation, sends what no program of ours sends: numbers that are no
// numbers or out of range, names that would leave the drop box, a message that is no XML. Each
// is a fault; nothing is read, and nothing is written anywhere.
TEST_F(HostilePeerTest, MalformedRequestsOfAFriendAreFaults) {
    StartBob();
    const std::string guid = Open(kAlice);
    ASSERT_FALSE(guid.empty());
    Shown();
    const std::string nodes = guid + ":alice";
    const std::string escaped = testsupport::TestHome() + "/escaped.txt";
    const std::string file = "<fileid>" + std::to_string(aliceFile) + "</fileid>";
    const TCommand cases[] = {
        {"FSRfc", "<fileid>abc</fileid>"},
        {"FSRfc", "<fileid>-1</fileid>"},
        {"FSRfc", "<fileid>99999</fileid>"},
        {"FSRfc", file + "<start>-1</start>"},
        {"FSRfc", file + "<blocksize>-5</blocksize>"},
        {"FSRfc", "<fileid>" + std::to_string(big) + "</fileid><blocksize>2000000000</blocksize>"},
        {"FSRfc", file + "<start>99999999999999999999999</start>"},
        {"FSRfc", file + "<start>4 or so</start>"},
        {"FSGfi", "<fileid>1 or 1=1</fileid>"},
        {"FSOfl", file + "<mode>write</mode>"},
        {"FSOfl", file + "<mode>create</mode>"},
        {"FSOfl", file + "<mode>readwrite</mode>"},
        {"FSGfc", "<handle>abc</handle>"},
        {"FSGfc", "<handle>99999</handle><start>0</start>"},
        {"FSSfc", "<handle>-1</handle><content bytesToWrite=\"1\" data=\"!41\"/>"},
        {"FSCfl", "<handle>2147483648</handle>"},
        {"FSCdf", "<item>../escaped.txt</item>"},
        {"FSCdf", "<item>" + escaped + "</item>"},
        {"FSCdf", "<item>sub/inner.txt</item>"},
        {"FSCdf", "<item>..</item>"},
        {"FSCdf", "<item></item>"},
        {"IMSms", "<text>no id</text>"},
        {"IMSms", "<user>alice</user><text>no id</text>"},
        {"FSRfc", file + "<start>0"}, // no XML
        {"XXNone", file},
    };
    for (const TCommand& c : cases) {
        SCOPED_TRACE(c.code + " " + c.message);
        const std::string reply = Ask(guid, c.code, c.message);
        EXPECT_TRUE(Faulted(reply)) << reply;
        EXPECT_EQ(reply.find("bytesRead"), std::string::npos);
    }
    ExpectUntouched(nodes);
    EXPECT_FALSE(std::filesystem::exists(escaped));
    EXPECT_FALSE(std::filesystem::exists(testsupport::TestHome() + "/bob/Quorvel/escaped.txt"));
    // Openings from her own address that no program of ours sends: no purpose number, a key
    // missing, no conversation id, no name.
    const std::string openings[][2] = {
        {"{m-1}",
         "<conversation id=\"{m-1}\" symKey1=\"a\" symKey2=\"b\"/><name>alice</name><purpose>x</purpose>"},
        {"{m-2}",
         "<conversation id=\"{m-2}\" symKey1=\"\" symKey2=\"b\"/><name>alice</name><purpose>1</purpose>"},
        {"{m-3}", "<conversation id=\"{m-3}\" symKey1=\"a\"/><name>alice</name><purpose>1</purpose>"},
        {"", "<conversation id=\"\" symKey1=\"a\" symKey2=\"b\"/><name>alice</name><purpose>1</purpose>"},
        {"{m-5}", "<conversation id=\"{m-5}\" symKey1=\"a\" symKey2=\"b\"/><purpose>1</purpose>"},
    };
    auto open = [&](const std::string& id, const std::string& message) {
        const std::string sealed =
            "<EncryptedData>" +
            XmlEscape(VXSSLEncodeString("<VXMessage>" + message + "</VXMessage>", bobKey)) +
            "</EncryptedData>";
        return Opened(
            kPageDiscovery,
            RawPost(kBobAddress, port, kPageDiscovery, Envelope(id, kCmdAddMe, sealed), kAlice.address).body);
    };
    for (const auto& [id, message] : openings) {
        SCOPED_TRACE(message);
        EXPECT_TRUE(Faulted(open(id, message)));
    }
    ExpectUntouched(nodes);

    // The same road with a well-formed opening is taken.
    EXPECT_EQ(open("{m-6}", "<conversation id=\"{m-6}\" symKey1=\"a\" symKey2=\"b\"/><name>alice</name>"
                            "<purpose>1</purpose>"),
              kTransportOk);
    EXPECT_EQ(BobSays("nodes"), guid + ":alice,{m-6}:alice");
    Shown();

    // An upload's write to a position that is no number writes nothing, anywhere.
    const std::string created = Ask(guid, "FSCdf", "<item>up.txt</item>");
    const std::string upload = "<handle>" + TXmlDatabase::Create(created)->GetString("handle") + "</handle>";
    for (const char* start : {"99999999999999999999999", "-1", "x"}) {
        SCOPED_TRACE(start);
        EXPECT_TRUE(Faulted(Ask(guid, "FSSfc",
                                upload + "<start>" + start +
                                    "</start><content bytesToWrite=\"1\" "
                                    "data=\"" +
                                    EncodeData("A") + "\"/>")));
    }
    EXPECT_FALSE(Faulted(Ask(guid, "FSCfl", upload)));
    EXPECT_EQ(BobSays("dropbox"), "up.txt:0");
    Shown();

    // A search that writes SQL finds nothing it is not granted.
    const std::string found = Ask(guid, "FSSch",
                                  "<nodes><searchterms><searchfor Filename=\"x' or '1'='1\"/></searchterms>"
                                  "</nodes><limit>50</limit><offset>0</offset>");
    EXPECT_EQ(found.find("secret.txt"), std::string::npos) << found;
    EXPECT_EQ(found.find("carol.txt"), std::string::npos) << found;
}

// A stranger's bytes that are no peer request, and his GETs of what is served to this machine's
// own programs only: nothing is handed to a handler, nothing leaves the two folders or bob's
// machine, and a friend is served afterwards.
TEST_F(HostilePeerTest, TransportAbuseAndGetPathsFromAStranger) {
    StartBob();
    const std::string guid = Open(kAlice);
    ASSERT_FALSE(guid.empty());
    Shown();
    const std::string body = Envelope(guid, "FSRfc", "<VXMessage><name>alice</name></VXMessage>");
    const std::string head = "POST / HTTP/1.1\r\nHost: bob\r\nPage-Type: ENCRYPTED\r\n";
    const std::string requests[] = {
        std::string("\x00\xff\x13garbage\r\n\r\n", 15),
        "GARBAGE / HTTP/9.9\r\n\r\n",
        head + "Content-Length: 5000\r\n\r\n" + body, // a body cut short
        head + "Content-Length: 1099511627776\r\n\r\n" + body,
        head + "Content-Length: -1\r\n\r\n" + body,
        head + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n" + body,
        head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body.size(), '\0'),
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request.substr(0, 60));
        const RawAnswer answer = networktest::RawExchange(kBobAddress, port, request, 3000, kMallory.address);
        if (answer.status == 200) {
            EXPECT_TRUE(Faulted(answer.body)) << answer.body;
        }
        EXPECT_EQ(answer.body.find(kAliceText), std::string::npos);
    }

    struct TGet {
        std::string target;
        int status;
    };
    const TGet gets[] = {
        {"/note.txt", 403}, // the Temp folder: for this machine's programs only
        {"/../Shared/alice.txt", 403},
        {"/%2e%2e/%2e%2e/Shared/alice.txt", 403},
        {"/..%2f..%2fShared%2falice.txt", 403},
        {"/alice_" + std::to_string(aliceFile) + "_14_alice.txt", 403}, // a streamed friend's file
        {"/Quorvel_Lan_Test.NotAFile", 200},
    };
    for (const TGet& get : gets) {
        SCOPED_TRACE(get.target);
        const RawAnswer answer = RawGet(kBobAddress, port, get.target, "GET", kMallory.address);
        EXPECT_EQ(answer.status, get.status);
        EXPECT_EQ(answer.body.find("local only"), std::string::npos);
        EXPECT_EQ(answer.body.find(kAliceText), std::string::npos);
    }
    ExpectUntouched(guid + ":alice");
    // The note is there, for a program of bob's own machine.
    EXPECT_EQ(RawGet("127.0.0.1", static_cast<std::uint16_t>(internal), "/note.txt").body, "local only");

    As(kAlice);
    EXPECT_EQ(BytesRead(Ask(guid, "FSRfc", "<fileid>" + std::to_string(aliceFile) + "</fileid>")), "14");
}

// What a program gets from a GET on bob's loopback binding (curl), run as this process's account
// or as another one of the machine (nobody, through setpriv); the status and the body.
struct TLocalGet {
    int status = 0;
    std::string body;
};
constexpr const char* kAsNobody[] = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

std::optional<TLocalGet> LocalGet(bool otherAccount, int port, const std::string& target) {
    std::vector<std::string> args;
    if (otherAccount)
        args.assign(std::begin(kAsNobody), std::end(kAsNobody));
    for (const char* a : {"curl", "-s", "--noproxy", "*", "-w", "\n%{http_code}\n"})
        args.emplace_back(a);
    args.push_back("http://127.0.0.1:" + std::to_string(port) + target);
    try {
        testsupport::HelperProcess curl = testsupport::HelperProcess::Program(args);
        std::vector<std::string> lines;
        for (bool ok = true; ok;) {
            std::string line = curl.ReadLine(20000, &ok);
            if (ok)
                lines.push_back(std::move(line));
        }
        curl.Wait();
        if (lines.empty())
            return std::nullopt;
        TLocalGet got;
        got.status = std::atoi(lines.back().c_str());
        lines.pop_back();
        for (const std::string& l : lines)
            got.body += (got.body.empty() ? "" : "\n") + l;
        return got;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether this machine lets the test run a program as another account (root with setpriv).
bool CanRunAsAnotherAccount() {
    std::vector<std::string> args(std::begin(kAsNobody), std::end(kAsNobody));
    args.emplace_back("curl");
    args.emplace_back("--version");
    try {
        testsupport::HelperProcess probe = testsupport::HelperProcess::Program(args);
        while (true) {
            bool ok = false;
            probe.ReadLine(20000, &ok);
            if (!ok)
                break;
        }
        return probe.Wait() == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Another account of bob's machine asks his loopback binding for what it serves his own programs:
// the friend's file fetched into his Temp folder, and a friend's file streamed through alice's
// conversation. Both are refused (403) and no stream is opened; bob's own programs get both.
TEST_F(HostilePeerTest, AnotherAccountOfTheMachineIsServedNothingOfBobs) {
    if (!CanRunAsAnotherAccount())
        GTEST_SKIP() << "no way here to run a program as another account (setpriv as root, and curl)";
    StartBob();
    Shown();
    const std::string stream = "/alice_" + std::to_string(aliceFile) + "_14_alice.txt";
    for (const std::string& target : {std::string("/note.txt"), stream}) {
        SCOPED_TRACE(target);
        const std::optional<TLocalGet> got = LocalGet(true, internal, target);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->status, 403);
        EXPECT_EQ(got->body.find("local only"), std::string::npos);
        EXPECT_EQ(Shown(), std::vector<std::string>{}) << "no stream opened for another account";
    }
    // Bob's own programs (this account) are served as before.
    const std::optional<TLocalGet> note = LocalGet(false, internal, "/note.txt");
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->status, 200);
    EXPECT_EQ(note->body, "local only");
    LocalGet(false, internal, stream);
    EXPECT_EQ(Shown(), std::vector<std::string>{"stream alice"});
}

// Alice reads a sparse shared file of 3 GiB through the remote file-share pool, as the program
// does: its whole size in the listing, its information and a search, and the right bytes at
// 2 GiB and beyond.
TEST_F(HostilePeerTest, AFriendReadsPast2GiBThroughThePool) {
    StartBob();
    As(kAlice);
    TTessalyPool pool(TPoolTimings{.ItemSleepMs = 1, .PassSleepMs = 1000});
    TTessalyUtils utils("bob", pool);
    ASSERT_TRUE(utils.Connection().Connected());
    const std::string size = std::to_string(kBigSize);
    std::string reply;
    ASSERT_TRUE(utils.Connection().PerformAction(
        "<user>alice</user><folder>" + std::to_string(folder) + "</folder>", "FSLfl", reply));
    EXPECT_NE(reply.find(size), std::string::npos) << reply;
    ASSERT_TRUE(
        utils.Connection().PerformAction("<fileid>" + std::to_string(big) + "</fileid>", "FSGfi", reply));
    EXPECT_NE(reply.find(size), std::string::npos) << reply;
    std::string found;
    utils.Search("<nodes><searchterms><searchfor Filename=\"big\"/></searchterms></nodes>", 50, found);
    EXPECT_NE(found.find(size), std::string::npos) << found;

    for (const std::int64_t at : kMarks) {
        SCOPED_TRACE(at);
        std::string data;
        ASSERT_EQ(utils.ReadFile(big, at, data, 13), 13);
        EXPECT_EQ(data, BigBytes(at, 13));
    }
    // Across the 2 GiB line, and up to the end of the file.
    std::string data;
    ASSERT_EQ(utils.ReadFile(big, k2GiB - 8, data, 16), 16);
    EXPECT_EQ(data, BigBytes(k2GiB - 8, 16));
    EXPECT_EQ(utils.ReadFile(big, kBigSize - 20, data, 100), 20);
    EXPECT_EQ(data, BigBytes(kBigSize - 20, 20));
    EXPECT_EQ(utils.ReadFile(big, kBigSize, data, 100), 0);
}

// A group chat of three: alice opened it with bob, and her join notice brought carol in. Every
// node holds the keys, so nobody's requester can be told: no file command is served there, to
// carol under any name nor to alice. A join notice from one who is no node is not taken, and
// carol, added by one, reads nothing even once she is the conversation's only node.
TEST_F(HostilePeerTest, GroupChatOfThreeServesNoFiles) {
    StartBob();
    const std::string guid = Open(kAlice);
    ASSERT_FALSE(guid.empty());
    EXPECT_FALSE(Faulted(Ask(guid, "IMJcn", "<user>carol</user>")));
    EXPECT_EQ(BobSays("nodes"), guid + ":alice," + guid + ":carol");
    ASSERT_EQ(Shown().size(), 2u); // the conversation, the join
    const std::string nodes = guid + ":alice," + guid + ":carol";

    As(kCarol); // she holds the conversation's keys, as every participant does
    for (const auto& [user, file] : {std::pair<std::string, std::int32_t>{"carol", carolFile},
                                     std::pair<std::string, std::int32_t>{"alice", aliceFile}}) {
        for (const TCommand& c : Commands(user, file)) {
            if (c.code.compare(0, 2, "FS") != 0)
                continue;
            SCOPED_TRACE("carol as " + user + " " + c.code);
            EXPECT_TRUE(Faulted(Ask(guid, c.code, "<name>" + user + "</name>" + c.message)));
            EXPECT_TRUE(Faulted(Ask(guid, c.code, c.message)));
        }
    }
    As(kAlice);
    for (const TCommand& c : Commands("alice", aliceFile)) {
        if (c.code.compare(0, 2, "FS") != 0)
            continue;
        SCOPED_TRACE("alice " + c.code);
        EXPECT_TRUE(Faulted(Ask(guid, c.code, "<name>alice</name>" + c.message)));
    }
    // A join notice from a name that is no node of the conversation.
    As(kCarol);
    EXPECT_TRUE(Faulted(Ask(guid, "IMJcn", "<name>mallory</name><user>mallory</user>")));
    ExpectUntouched(nodes);

    // Bob offers a file in the group chat. Alice, bound in it, fetches it in a conversation where
    // she is the one proven peer (the group's own serves no file); carol, whom nobody proved,
    // gets nothing there, under her own name or alice's.
    const std::string offered = BobSays("offer " + guid + " group.txt");
    ASSERT_FALSE(offered.empty());
    const std::string offer = "<fileid>" + offered + "</fileid>";
    const auto offerCommands = [&](const std::string& user) {
        std::vector<TCommand> picked;
        for (const TCommand& c : Commands(user, std::stoi(offered)))
            if (c.code == "FSGfi" || c.code == "FSRfc")
                picked.push_back(c);
        return picked;
    };
    for (const TCommand& c : offerCommands("alice")) {
        SCOPED_TRACE("the group's own conversation " + c.code);
        EXPECT_TRUE(Faulted(Ask(guid, c.code, c.message)));
    }
    As(kCarol);
    const std::string carolOwn = Open(kCarol, 2);
    ASSERT_FALSE(carolOwn.empty());
    for (const std::string user : {"carol", "alice"}) {
        for (const TCommand& c : offerCommands(user)) {
            SCOPED_TRACE("carol in her own, as " + user + " " + c.code);
            const std::string answer = Ask(carolOwn, c.code, c.message);
            EXPECT_TRUE(Faulted(answer)) << answer;
        }
    }
    TNodeInformation().DeleteConversation(carolOwn);
    Shown();
    As(kAlice);
    const std::string aliceOwn = Open(kAlice, 2);
    ASSERT_FALSE(aliceOwn.empty());
    for (const TCommand& c : offerCommands("alice")) {
        SCOPED_TRACE("alice in her own " + c.code);
        const std::string answer = Ask(aliceOwn, c.code, c.message);
        EXPECT_FALSE(Faulted(answer)) << answer;
    }

    // Alice leaves; carol, whom nobody proved, is the only node left and still reads nothing.
    As(kAlice);
    std::string reply;
    ASSERT_EQ(RequestServer("bob", guid, kPageDiscovery, BuildRemoveMeMessage(guid, "alice"), kCmdRemoveMe,
                            kRequestTimeoutMs, reply),
              200);
    EXPECT_FALSE(Faulted(reply)) << reply;
    Shown();
    // Gone from the chat, she gets nothing of it in her own conversation either.
    {
        SCOPED_TRACE("alice after leaving");
        const std::string answer = Ask(aliceOwn, "FSRfc", offer);
        EXPECT_TRUE(Faulted(answer)) << answer;
        TNodeInformation().DeleteConversation(aliceOwn);
        Shown();
    }
    As(kCarol);
    for (const TCommand& c : Commands("carol", carolFile)) {
        if (c.code.compare(0, 2, "FS") != 0)
            continue;
        SCOPED_TRACE("carol alone " + c.code);
        EXPECT_TRUE(Faulted(Ask(guid, c.code, c.message)));
    }
    ExpectUntouched(guid + ":carol");
    // Nor does she become its proven peer by opening its id again from her own address: the
    // opening is refused, and the file offered in the chat stays closed to her.
    EXPECT_TRUE(Faulted(OpenExisting(guid, "carol")));
    for (const TCommand& c : Commands("carol", std::stoi(offered))) {
        if (c.code != "FSGfi" && c.code != "FSRfc" && c.code != "FSOfl")
            continue;
        SCOPED_TRACE("carol after opening again " + c.code);
        const std::string answer = Ask(guid, c.code, c.message);
        EXPECT_TRUE(Faulted(answer)) << answer;
        EXPECT_EQ(answer.find("offered in"), std::string::npos);
    }
    ExpectUntouched(guid + ":carol");
}

// Datagrams that claim to be a friend on bob's network: malformed, his own, too long, with an
// address that answers no probe: none leaves a LAN address. Alice's own announcement does, and
// then she opens a conversation from her LAN address although the node cache places her
// elsewhere; a stranger naming her from his address still cannot.
TEST_F(HostilePeerTest, LanDatagramsAndTheLanFlow) {
    StartBob({"lan"});
    ASSERT_NE(lanPort, 0);
    // Alice's server answers the LAN probe on her address.
    TTransportSettings::SetLocalIp(kAlice.address);
    TdmVexaline aliceServer;
    ASSERT_TRUE(aliceServer.StartServer());
    const int alicePort = aliceServer.Ports()[0];
    const int closed = ClosedPort();

    auto send = [&](const TPeer& from, const std::string& datagram) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.address, &source.sin_addr);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(lanPort));
        ::inet_pton(AF_INET, kBobAddress, &to.sin_addr);
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(fd);
    };
    const std::string hostile[] = {
        "QVBC-->garbage",
        "QVBC-->" + std::string(9000, 'A'),
        BuildBroadcastDatagram("bob", kMallory.address, closed),
        BuildBroadcastDatagram("alice", kMallory.address, closed),
        BuildBroadcastDatagram("alice", kMallory.address, 70000),
        BuildBroadcastDatagram("alice'; drop table ipinfo; --", kAlice.address, alicePort),
        BuildBroadcastDatagram("alice", "../../etc", alicePort),
        BuildBroadcastDatagram("", kAlice.address, alicePort),
    };
    for (const std::string& datagram : hostile)
        send(kMallory, datagram);
    // Alice's own announcement, after them: once it is recorded, they have all been read. It is
    // sent again while a stranger's probe for her name may still hold hers back.
    const std::string aliceLan = std::string(kAlice.address) + "|" + std::to_string(alicePort);
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            send(kAlice, BuildBroadcastDatagram("alice", kAlice.address, alicePort));
            return BobSays("lan alice") == aliceLan;
        },
        10000));
    EXPECT_EQ(BobSays("lan bob"), "-");
    EXPECT_EQ(BobSays("lan mallory"), "-");
    EXPECT_EQ(Shown(), std::vector<std::string>{});
    EXPECT_EQ(BobSays("cache alice 192.0.2.10 128"), "");

    EXPECT_EQ(Open({"alice", kMallory.address}), "");
    const std::string guid = Open(kAlice);
    ASSERT_FALSE(guid.empty());
    EXPECT_EQ(BytesRead(Ask(guid, "FSRfc", "<fileid>" + std::to_string(aliceFile) + "</fileid>")), "14");
    EXPECT_EQ(BobSays("nodes"), guid + ":alice");
    aliceServer.StopServer();
}

// Bob is passive: alice and carol, who are not, reach him through the stand-in's relay, open
// conversations, and alice reads her file; a stranger through the same relay, with openings or
// envelopes of his own, is refused, and so is carol naming alice.
TEST_F(HostilePeerTest, APassivePeerIsReachedThroughTheRelay) {
    standin.RelayReceive().SetPollWait(100);
    standin.RelaySend().SetDeliveryWait(10000);
    StartBob({"passive=" + standin.BaseUrl() + TStandin::kDirectoryPath}, kNodeFlagOnline | kNodeFlagPassive);
    // Bob asks alice's and carol's programs whether the openings that come through the relay are
    // theirs.
    ServeHere(kAlice);
    ServeHere(kCarol);
    const std::string guid = Open(kAlice);
    ASSERT_FALSE(guid.empty());
    const std::string read = Ask(guid, "FSRfc", "<fileid>" + std::to_string(aliceFile) + "</fileid>");
    EXPECT_EQ(BytesRead(read), "14") << read;
    ASSERT_EQ(Shown().size(), 2u);

    EXPECT_EQ(Open(kMallory), "");
    // A stranger hands the relay envelopes of his own making: plain, sealed with keys of his own,
    // or no envelope at all. Whatever comes back is a fault (or nothing he could open).
    auto relay =
        BindConnectionPointServerStp(false, TTransportSettings::GetStpUrl(), CreateSoapClient(20000));
    const std::string plain = "<VXMessage><name>alice</name><user>alice</user><fileid>" +
                              std::to_string(aliceFile) + "</fileid></VXMessage>";
    const std::string sealed = "<EncryptedData>" +
                               XmlEscape(VXConversationEncodeString(plain, "stranger-phrase-0123456789",
                                                                    "stranger-key-0123456789")) +
                               "</EncryptedData>";
    for (const auto& [pageType, part] : std::vector<std::pair<std::string, std::string>>{
             {kPageEncrypted, plain}, {kPageDiscovery, plain}, {"", plain}, {kPageEncrypted, sealed}}) {
        SCOPED_TRACE(pageType + " " + part.substr(0, 20));
        const std::string envelope =
            "<?xml version=\"1.0\"?><Envelope><Body><pagetype>" + pageType + "</pagetype><conversationId>" +
            guid + "</conversationId><id>bob</id><command>FSRfc</command>" + part + "</Body></Envelope>";
        std::int32_t code = 0;
        std::string data;
        TStpErr err = TStpErr::errorStpOk;
        // Delivered to bob's receivers and answered.
        ASSERT_TRUE(relay->ProcessStp("", "mallory", "bob", envelope, code, data, err));
        if (code != 0) {
            const std::string answer =
                Opened(pageType.empty() ? kPageEncrypted : pageType, XmlUnescape(data));
            EXPECT_TRUE(answer.empty() || Faulted(answer)) << answer;
            EXPECT_EQ(answer.find("bytesRead"), std::string::npos);
        }
    }
    std::int32_t code = 0;
    std::string data;
    TStpErr err = TStpErr::errorStpOk;
    relay->ProcessStp("", "mallory", "bob", "no envelope", code, data, err);
    EXPECT_EQ(Shown(), std::vector<std::string>{});

    const std::string carolGuid = Open(kCarol);
    ASSERT_FALSE(carolGuid.empty());
    Shown();
    EXPECT_TRUE(Faulted(
        Ask(carolGuid, "FSRfc", "<name>alice</name><fileid>" + std::to_string(aliceFile) + "</fileid>")));
    EXPECT_TRUE(Faulted(
        Ask(carolGuid, "FSRfc", "<user>alice</user><fileid>" + std::to_string(aliceFile) + "</fileid>")));
    EXPECT_EQ(Shown(), std::vector<std::string>{});
    EXPECT_TRUE(TNodeInformation().DeleteConversation(carolGuid));

    As(kAlice);
    EXPECT_TRUE(TNodeInformation().DeleteConversation(guid));
    EXPECT_EQ(BobSays("nodes"), "");
}

// Mallory, a member of the service who is none of bob's friends, hands the relay an opening that
// names alice, sealed to bob's public key with keys of his own, then a read of alice's file, a
// chat line and a listing in it. Bob is passive, so the relay is how alice reaches him and the
// relay names nobody: bob asks alice's program (directly when she is reachable, through the relay
// addressed to her when she is passive too) whether the conversation is hers. It is not: the
// opening is refused, nothing is served, stored or shown as hers. Alice's own opening through the
// relay is confirmed and taken, and she reads her file in it.
void HostilePeerTest::RelayOpeningsInAFriendsName(bool alicePassive) {
    standin.RelayReceive().SetPollWait(100);
    standin.RelaySend().SetDeliveryWait(10000);
    StartBob({"passive=" + standin.BaseUrl() + TStandin::kDirectoryPath}, kNodeFlagOnline | kNodeFlagPassive);
    StartAlice(alicePassive);
    Shown();

    As(kMallory);
    auto relay =
        BindConnectionPointServerStp(false, TTransportSettings::GetStpUrl(), CreateSoapClient(60000));
    const std::string guid = "{6d0c1a77-0000-4000-8000-00000000a11c}";
    const std::string k1 = "mallory-phrase-0123456789abcdefghijklmnopqrstuvwxyz-0123456789ab";
    const std::string k2 = "mallory-key-0123456789abcdefghijklmnopqrstuvwxyz-0123456789abcde";
    const auto hand = [&](const std::string& pageType, const std::string& command, const std::string& sealed,
                          std::int32_t& code) {
        const std::string envelope =
            "<?xml version=\"1.0\"?><Envelope><Body><pagetype>" + pageType + "</pagetype><conversationId>" +
            guid + "</conversationId><id>bob</id><command>" + command + "</command><EncryptedData>" +
            XmlEscape(sealed) + "</EncryptedData></Body></Envelope>";
        std::string data;
        TStpErr err = TStpErr::errorStpOk;
        code = -1;
        EXPECT_TRUE(relay->ProcessStp("", "mallory", "bob", envelope, code, data, err)) << command;
        return XmlUnescape(data);
    };
    // The opening, in alice's name.
    std::int32_t code = 0;
    const std::string refusal =
        hand(kPageDiscovery, kCmdAddMe,
             VXSSLEncodeString("<VXMessage>" + BuildAddMeMessage(guid, k1, k2, "alice", 1) + "</VXMessage>",
                               bobKey),
             code);
    // Refused: answered (a refusal need not be waited out) with nothing that takes the opening.
    EXPECT_EQ(code, 200);
    EXPECT_EQ(refusal.find("OK"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("EncryptedData"), std::string::npos) << refusal;
    // What he sends in it under his keys: answered with nothing he can open.
    for (const TCommand& c : Commands("alice", aliceFile)) {
        if (c.code != "FSRfc" && c.code != "FSLff" && c.code != "IMSms" && c.code != "FSGfi")
            continue;
        SCOPED_TRACE(c.code);
        const std::string answer = hand(
            kPageEncrypted, c.code,
            VXConversationEncodeString("<VXMessage><name>alice</name>" + c.message + "</VXMessage>", k1, k2),
            code);
        std::string plain;
        try {
            const std::string part = TXmlDatabase::Create(answer)->GetString("/Envelope/Body/EncryptedData");
            if (!part.empty())
                plain = VXConversationDecodeString(part, k1, k2);
        } catch (const std::exception&) {
            // No envelope, or none sealed with his keys: nothing he can read.
        }
        EXPECT_TRUE(plain.empty() || Faulted(plain)) << plain;
        EXPECT_EQ(plain.find("bytesRead"), std::string::npos);
        EXPECT_EQ(plain.find("alice.txt"), std::string::npos);
    }
    ExpectUntouched("");

    // Alice's own program opens a conversation through the relay: confirmed, taken, served.
    std::istringstream opened(AliceSays("open bob 1"));
    std::string aliceGuid;
    long took = 0;
    opened >> aliceGuid >> took;
    ASSERT_NE(aliceGuid, "-");
    ASSERT_FALSE(aliceGuid.empty());
    std::cout << "[ opening ] through the relay, " << (alicePassive ? "both passive" : "bob passive")
              << ", confirmed: " << took << " ms\n";
    EXPECT_EQ(BobSays("nodes"), aliceGuid + ":alice");
    const std::string read =
        AliceSays("ask bob " + aliceGuid + " FSRfc <fileid>" + std::to_string(aliceFile) + "</fileid>");
    EXPECT_NE(read.find("bytesRead=\"14\""), std::string::npos) << read;
    const std::vector<std::string> shown = Shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown[0].find("from=\"alice\""), std::string::npos) << shown[0];
}

TEST_F(HostilePeerTest, AnOpeningThroughTheRelayInAFriendsNameIsRefusedWhenTheUserIsPassive) {
    RelayOpeningsInAFriendsName(false);
}

TEST_F(HostilePeerTest, AnOpeningThroughTheRelayInAFriendsNameIsRefusedWhenBothArePassive) {
    RelayOpeningsInAFriendsName(true);
}

// Bob invited alice and carol into a chat (both bound in it). Alice leaves; she still holds its
// keys. Writing as carol, the one who stayed, or under no name, she is refused what bob shares
// with carol alone: a chat that had more than one participant never counts as one-to-one. Carol
// reads her file in a conversation of her own.
TEST_F(HostilePeerTest, AFriendWhoLeftAGroupChatReadsNothingOfWhoStayed) {
    StartBob();
    ServeHere(kCarol); // carol's program takes bob's invitation
    const std::string guid = Open(kAlice);
    ASSERT_FALSE(guid.empty());
    ASSERT_EQ(BobSays("invite " + guid + " carol"), "ok");
    EXPECT_EQ(BobSays("nodes"), guid + ":alice," + guid + ":carol");
    Shown();

    As(kAlice);
    std::string reply;
    ASSERT_EQ(RequestServer("bob", guid, kPageDiscovery, BuildRemoveMeMessage(guid, "alice"), kCmdRemoveMe,
                            kRequestTimeoutMs, reply),
              200);
    ASSERT_FALSE(Faulted(reply)) << reply;
    EXPECT_EQ(BobSays("nodes"), guid + ":carol");
    Shown();
    for (const TCommand& c : Commands("carol", carolFile)) {
        if (c.code.compare(0, 2, "FS") != 0)
            continue;
        for (const std::string& name : {std::string("<name>carol</name>"), std::string()}) {
            SCOPED_TRACE(c.code + " " + name);
            const std::string answer = Ask(guid, c.code, name + c.message);
            EXPECT_TRUE(Faulted(answer)) << answer;
            EXPECT_EQ(answer.find("carol.txt"), std::string::npos);
            EXPECT_EQ(answer.find("bytesRead"), std::string::npos);
        }
    }
    ExpectUntouched(guid + ":carol");

    As(kCarol);
    const std::string own = Open(kCarol, 2);
    ASSERT_FALSE(own.empty());
    const std::string read = Ask(own, "FSRfc", "<fileid>" + std::to_string(carolFile) + "</fileid>");
    EXPECT_EQ(BytesRead(read), "14") << read;
}

// Alice logs on and opens a conversation with bob at once: bob's node cache still places her where
// she was (or nowhere). Before refusing, bob asks the discovery service where she is now; its
// answer places her at the address the opening came from, so it is taken. A stranger naming her
// from his own address is still refused, before and after.
TEST_F(HostilePeerTest, AFriendWhoseAddressIsStaleHereIsCheckedAgainstAFreshAnswer) {
    standin.Discovery().SetKeys("MACHINE", "K1", "K2");
    TStandinDiscovery::TAnswer where;
    where.result = "true";
    where.outs = {{"P3", kAlice.address},
                  {"P4", "80"},
                  {"P5", "0"},
                  {"P6", "Online"},
                  {"P7", vectors::kPublic512},
                  {"P8", std::to_string(kNodeFlagOnline)},
                  {"P9", ""}};
    for (int i = 0; i < 3; ++i)
        standin.Discovery().Script("GetNodeInfo", where);
    StartBob({"services=" + standin.BaseUrl() + TStandin::kDirectoryPath});
    EXPECT_EQ(BobSays("cache alice 192.0.2.10 " + std::to_string(kNodeFlagOnline)), "");

    EXPECT_EQ(Open({"alice", kMallory.address}), "");
    const std::string guid = Open(kAlice);
    ASSERT_FALSE(guid.empty());
    EXPECT_EQ(BytesRead(Ask(guid, "FSRfc", "<fileid>" + std::to_string(aliceFile) + "</fileid>")), "14");
    EXPECT_EQ(Open({"alice", kMallory.address}), "");
    EXPECT_EQ(BobSays("nodes"), guid + ":alice");
}

} // namespace
} // namespace hostiletest
