// The peer HTTP server over real sockets on the loopback network: its local address is 127.0.0.2
// (the external binding), 127.0.0.1 the internal one; both on ports the kernel chooses.
#include "network/dmvexaline.h"

#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/base/textutils.h"
#include "common/db/contactslist.h"
#include "common/db/userstable.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "network/conversationhandler.h"
#include "network/peerdocument.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "tests/network/rawhttp.h"
#include "tests/support/counterhold.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <mutex>

using networktest::RawAnswer;
using networktest::RawGet;
using networktest::RawPost;

namespace {

const char kLocal[] = "127.0.0.2";
const char kLoop[] = "127.0.0.1";

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Log() {
    std::string text;
    platform::ReadWholeFile(DebugLogPath(), text);
    return text;
}

class DmVexalineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        platform::Registry::WriteString(platform::Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged",
                                        "");
        TTransportSettings::Close();
        TTransportSettings::Open();
        TTransportSettings::SetUserId("alice");
        TTransportSettings::SetLocalIp(kLocal);
        TTransportSettings::SetPingTime(100); // large blocks
        const TPathInfo paths;
        web = paths.GetWebRoot();
        temp = paths.GetTempPath();
        std::filesystem::create_directories(web);
        std::filesystem::create_directories(temp);
    }
    void TearDown() override {
        server.StopServer();
        platform::CloseServices();
    }
    void Start() {
        ASSERT_TRUE(server.StartServer());
        ASSERT_EQ(server.Ports().size(), 2u);
        external = server.Ports()[0];
        internal = server.Ports()[1];
    }

    TdmVexaline server;
    std::string web;
    std::string temp;
    std::uint16_t external = 0;
    std::uint16_t internal = 0;
};

TEST_F(DmVexalineTest, LanProbePageAndAccessDenied) {
    Start();
    struct Case {
        const char* target;
        int status;
        const char* page;
    } cases[] = {
        {"/Quorvel_Lan_Test.NotAFile", 200, kLanValidPage},
        {"///Quorvel_Lan_Test.NotAFile", 200, kLanValidPage},
        {"/Quorvel_Lan_Test.NotAFile?x=1", 200, kLanValidPage},
        {"/quorvel_lan_test.notafile", 403, kAccessDeniedPage},
        {"/nothing-here.html", 403, kAccessDeniedPage},
        {"/", 403, kAccessDeniedPage},
        {"/%zz", 403, kAccessDeniedPage},
    };
    for (const Case& c : cases) {
        const RawAnswer answer = RawGet(kLocal, external, c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_EQ(answer.body, c.page) << c.target;
    }
    // The page texts keep their single carriage return.
    EXPECT_NE(std::string(kLanValidPage).find("</h1>\rLAN Connection Possible"), std::string::npos);
    const RawAnswer head = RawGet(kLoop, internal, "/Quorvel_Lan_Test.NotAFile", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.Header("content-length"), std::to_string(std::string(kLanValidPage).size()));
    EXPECT_NE(Log().find("Get request: ///Quorvel_Lan_Test.NotAFile"), std::string::npos);
    // A long target is logged cut: the log keeps no asker's text whole.
    const std::string longTarget = "/" + std::string(4000, 'a');
    EXPECT_EQ(RawGet(kLocal, external, longTarget).status, 403);
    EXPECT_NE(Log().find("Get request: /" + std::string(255, 'a') + "..."), std::string::npos);
    EXPECT_EQ(Log().find(std::string(300, 'a')), std::string::npos);
}

TEST_F(DmVexalineTest, ServesFilesOfWebAndTempFolders) {
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    WriteFile(web + "/index.html", "<html>hi</html>");
    WriteFile(temp + "/clip.bin", big);
    Start();

    RawAnswer answer = RawGet(kLocal, external, "/index.html");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "<html>hi</html>");
    EXPECT_EQ(answer.Header("content-type"), "text/html");

    answer = RawGet(kLoop, internal, "//clip.bin");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("content-length"), std::to_string(big.size()));
    EXPECT_EQ(answer.body, big);

    answer = RawGet(kLoop, internal, "/clip.bin", "HEAD");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("content-length"), std::to_string(big.size()));
    EXPECT_EQ(answer.body, "");

    // The temporary folder only on the loopback binding: a peer on the external one is refused.
    for (const char* method : {"GET", "HEAD"}) {
        answer = RawGet(kLocal, external, "/clip.bin", method);
        EXPECT_EQ(answer.status, 403) << method;
        EXPECT_EQ(answer.body.find(big.substr(0, 64)), std::string::npos) << method;
    }
}

// Names that would leave the two folders are refused, however they are written.
TEST_F(DmVexalineTest, DocumentNamesStayInsideTheirFolders) {
    const std::string root = TPathInfo().Root();
    WriteFile(root + "/secret.txt", "secret");
    WriteFile(web + "/ok.txt", "ok");
    std::filesystem::create_directories(web + "/sub");
    WriteFile(web + "/sub/inner.txt", "inner");
    std::filesystem::create_symlink(root + "/secret.txt", web + "/link.txt");
    Start();
    const char* refused[] = {
        "/../secret.txt",
        "/..%2Fsecret.txt",
        "/%2e%2e%2fsecret.txt",
        "/sub/inner.txt",
        "/sub%2Finner.txt",
        "/sub%5Cinner.txt",
        "/link.txt",
        "/sub",
        "/ok.txt%00.html",
        "/..",
        "/.",
        "/%2F%2Fetc%2Fpasswd",
    };
    for (const char* target : refused) {
        const RawAnswer answer = RawGet(kLocal, external, target);
        EXPECT_EQ(answer.status, 403) << target;
        EXPECT_EQ(answer.body, kAccessDeniedPage) << target;
    }
    EXPECT_EQ(RawGet(kLocal, external, "/ok.txt").body, "ok");
    EXPECT_EQ(RawGet(kLocal, external, "/o%6B.txt").body, "ok");
}

TEST_F(DmVexalineTest, PostGoesToTheConversationHandler) {
    std::mutex lock;
    std::vector<TPeerPost> posts;
    server.OnPost = [&](const TPeerPost& post) {
        std::lock_guard<std::mutex> guard(lock);
        posts.push_back(post);
        TPeerReply reply;
        reply.headers.emplace_back("Page-Type", "PLAINTEXT");
        reply.body = "<Envelope><Body><conversationId>G</conversationId><x/></Body></Envelope>";
        return reply;
    };
    Start();

    RawAnswer answer = RawPost(kLocal, external, "ENCRYPTED", "<Envelope/>");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("page-type"), "PLAINTEXT");
    EXPECT_EQ(answer.body, "<Envelope><Body><conversationId>G</conversationId><x/></Body></Envelope>");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].pageType, "ENCRYPTED");
    EXPECT_EQ(posts[0].body, "<Envelope/>");
    EXPECT_EQ(posts[0].localAddress, kLocal);
    EXPECT_EQ(posts[0].remoteAddress, kLoop); // the kernel's source address towards 127.0.0.2
    EXPECT_NE(posts[0].remotePort, 0);
    EXPECT_FALSE(posts[0].relayed);

    // No page type, or one no request travels under: HTTP 400, nothing is done.
    for (const char* pageType : {"", "PLAINTEXT", "OTHER", "encrypted"}) {
        answer = RawPost(kLoop, internal, pageType, "<Envelope/>");
        EXPECT_EQ(answer.status, 400) << pageType;
        EXPECT_EQ(answer.body, "") << pageType;
    }
    EXPECT_EQ(posts.size(), 1u);
}

// A handler that fails must not look like a command done (200 without a fault).
TEST_F(DmVexalineTest, FailingHandlerIsNoSuccess) {
    server.OnPost = [](const TPeerPost&) -> TPeerReply { throw std::runtime_error("broken key"); };
    Start();
    // Fault 1, plain as nothing could protect it; never HTTP 500 nor an empty success.
    const RawAnswer answer =
        RawPost(kLocal, external, "DISCOVERY",
                "<Envelope><Body><conversationId>{g}</conversationId></Body></Envelope>");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("page-type"), "PLAINTEXT");
    EXPECT_EQ(answer.body, BuildReplyEnvelope("{g}", BuildError(1, kFaultRequestFailed)));
    EXPECT_NE(Log().find("Exception in TDmVexaline.IdHttpServer1CommandGet broken key"), std::string::npos);
}

TEST_F(DmVexalineTest, OversizedRequestIsRefused) {
    server.OnPost = [](const TPeerPost&) { return TPeerReply{}; };
    Start();
    // Refused on its announced length, before any of the body is read.
    const RawAnswer answer = networktest::RawExchange(
        kLoop, internal,
        "POST / HTTP/1.1\r\nHost: x\r\nPage-Type: ENCRYPTED\r\nContent-Length: 17000000\r\n\r\n");
    EXPECT_EQ(answer.status, 413);
}

TEST_F(DmVexalineTest, BindingsAndStartFailure) {
    Start();
    // Only the two bindings: the internal port is not on the local address.
    EXPECT_TRUE(RawGet(kLocal, external, "/Quorvel_Lan_Test.NotAFile").connected);
    EXPECT_FALSE(RawGet(kLocal, internal, "/Quorvel_Lan_Test.NotAFile").connected);
    EXPECT_FALSE(RawGet(kLoop, external, "/Quorvel_Lan_Test.NotAFile").connected);

    // A second server on the same ports cannot start.
    TdmVexaline second;
    second.ExternalPort = external;
    second.InternalPort = internal;
    EXPECT_FALSE(second.StartServer());
    EXPECT_FALSE(second.Active());
    EXPECT_NE(Log().find("Exception in Start Server "), std::string::npos);

    // Local address 127.0.0.1: the loopback binding only.
    server.StopServer();
    EXPECT_FALSE(server.Active());
    TTransportSettings::SetLocalIp(kLoop);
    ASSERT_TRUE(server.StartServer());
    EXPECT_EQ(server.Ports().size(), 1u);
}

// An idle keep-alive connection does not hold up the stop; every thread is joined.
TEST_F(DmVexalineTest, StopEndsIdleConnections) {
    Start();
    const int fd = networktest::RawConnect(kLoop, internal);
    ASSERT_GE(fd, 0);
    const std::string request = "GET /Quorvel_Lan_Test.NotAFile HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[1024];
    EXPECT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
    // The rest of the answer, then the connection waits for the next request.
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 200) > 0;) {
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
            break;
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(server.StopServer());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 0); // closed by the server
    ::close(fd);
    // Start again with a new set of threads.
    server.SetActive(true);
    EXPECT_TRUE(server.Active());
    server.SetActive(false);
    EXPECT_FALSE(server.Active());
}

TEST_F(DmVexalineTest, AddressToNameCache) {
    server.CacheUser("10.0.0.12", "bob");
    server.CacheUser("10.0.0.1", "carol");
    EXPECT_EQ(server.GetUserId("10.0.0.12"), "bob"); // not overwritten by the shorter address
    EXPECT_EQ(server.GetUserId("10.0.0.1"), "carol");
    EXPECT_EQ(server.LookUpAddress("10.0.0.1"), 1);
    server.CacheUser("10.0.0.1", "dave");
    EXPECT_EQ(server.LookUpAddress("10.0.0.1"), 1);
    EXPECT_EQ(server.GetUserId("10.0.0.1"), "dave");
    EXPECT_EQ(server.LookUpAddress("10.0.0"), -1);
    EXPECT_EQ(server.GetUserId("10.9.9.9"), "UNKNOWN");
    ASSERT_FALSE(server.LocalAddresses().empty());
    EXPECT_EQ(server.LocalAddresses()[0], "127.0.0.1");
    EXPECT_EQ(server.GetUserId("127.0.0.1"), "alice");

    std::vector<std::string> logged;
    server.OnLogMessage = [&](const std::string& command, const std::string& address, const std::string& user,
                              const std::string& kind, const std::string& message) {
        logged.push_back(command + "," + address + "," + user + "," + kind + "," + message);
    };
    server.OnLogReply = server.OnLogMessage;
    server.LogMessage("10.0.0.12", "IMSms", "m");
    server.LogReply("10.0.0.1", "IMSms", "r");
    EXPECT_EQ(logged,
              (std::vector<std::string>{"IMSms,10.0.0.12,bob,PEER,m", "IMSms,10.0.0.1,dave,REPLY,r"}));

    // Bounded: the oldest address goes first.
    for (std::size_t i = 0; i < TdmVexaline::kMaxCachedAddresses; ++i)
        server.CacheUser("192.168.0." + std::to_string(i), "x");
    EXPECT_EQ(server.LookUpAddress("10.0.0.12"), -1);
    EXPECT_EQ(server.GetUserId("192.168.0.0"), "x");
}

TEST(StreamedName, Parse) {
    struct Case {
        const char* name;
        bool ok;
        const char* user;
        std::int32_t id;
        std::int64_t size;
        const char* rest;
    } cases[] = {
        {"bob_12_5000_song.mp3", true, "bob", 12, 5000, "song.mp3"},
        {"bob_12_5000_my_song_.mp3", true, "bob", 12, 5000, "my_song_.mp3"},
        {"bob_12_5000_", true, "bob", 12, 5000, ""},
        {"bob_12_6000000000_big.avi", true, "bob", 12, 6000000000, "big.avi"},
        {"bob_x12_5000_a", false, "", 0, 0, ""},
        {"bob_12_0_a", false, "", 0, 0, ""},
        {"bob_12__a", false, "", 0, 0, ""},
        {"bob_12_5000", false, "", 0, 0, ""},
        {"_12_5000_a", false, "", 0, 0, ""},
        {"bob_-12_5000_a", false, "", 0, 0, ""},
        {"bob_12_+5000_a", false, "", 0, 0, ""},
        {"bob_99999999999_5000_a", false, "", 0, 0, ""},
        {"bob_12_9999999999999999999_a", false, "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        TStreamedName name;
        EXPECT_EQ(ParseStreamedName(c.name, name), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(name.userId, c.user);
            EXPECT_EQ(name.fileId, c.id);
            EXPECT_EQ(name.size, c.size);
            EXPECT_EQ(name.rest, c.rest);
        }
    }
}

// A friend whose id holds "_" and a name with "#", "%", "?" and a space: the one URL maker
// percent-encodes the name, and the server finds the friend's id before the two numbers.
TEST(StreamedNameTest, FriendIdsWithUnderscoreAndNamesThatNeedEscaping) {
    const auto isFriend = [](const std::string& id) { return id == "bob_2" || id == "a_1_2"; };
    struct Case {
        const char* name;
        const char* user;
        std::int32_t id;
        std::int64_t size;
        const char* rest;
    } cases[] = {
        {"bob_2_17_1024_a #%b.txt", "bob_2", 17, 1024, "a #%b.txt"},
        {"bob_17_1024_x", "bob", 17, 1024, "x"},             // no friend fits: the shortest id
        {"a_1_2_3_4_x", "a_1_2", 3, 4, "x"},                 // a friend's id wins over a shorter reading
        {"bob_2_17_1024_1_2_y", "bob_2", 17, 1024, "1_2_y"}, // numbers in the name stay in it
    };
    for (const Case& c : cases) {
        TStreamedName name;
        ASSERT_TRUE(ParseStreamedName(c.name, name, isFriend)) << c.name;
        EXPECT_EQ(name.userId, c.user) << c.name;
        EXPECT_EQ(name.fileId, c.id) << c.name;
        EXPECT_EQ(name.size, c.size) << c.name;
        EXPECT_EQ(name.rest, c.rest) << c.name;
    }
    const std::string url = StreamedFileUrl("127.0.0.1:8080", "bob_2", 17, 1024, "a #%?b.txt");
    EXPECT_EQ(url, "http://127.0.0.1:8080/bob_2_17_1024_a%20%23%25%3Fb.txt");
    std::string document;
    ASSERT_TRUE(PeerDocumentName(url.substr(std::string("http://127.0.0.1:8080").size()), document));
    TStreamedName name;
    ASSERT_TRUE(ParseStreamedName(document, name, isFriend));
    EXPECT_EQ(name.userId, "bob_2");
    EXPECT_EQ(name.rest, "a #%?b.txt");
}

// A friend's file of the remote file-share client, as the test makes it.
struct FakeFriendFiles {
    std::string content;
    std::mutex lock;
    std::vector<std::pair<std::int64_t, std::int32_t>> reads; // offset, asked
    std::string user;
    std::string conversation;
    std::int32_t fileId = 0;

    struct Reader : IFriendFileReader {
        FakeFriendFiles& files;
        explicit Reader(FakeFriendFiles& f) : files(f) {}
        void ReadFile(std::int32_t id, std::int64_t offset, std::string& data, std::int32_t block) override {
            std::lock_guard<std::mutex> guard(files.lock);
            files.fileId = id;
            files.reads.emplace_back(offset, block);
            data =
                offset < static_cast<std::int64_t>(files.content.size())
                    ? files.content.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(block))
                    : std::string();
        }
    };
    TFriendFileOpener Opener() {
        return [this](const std::string& userId, const std::string& conversationId) {
            user = userId;
            conversation = conversationId;
            return std::make_unique<Reader>(*this);
        };
    }
};

TEST_F(DmVexalineTest, StreamsAFriendsFileToALocalProgram) {
    FakeFriendFiles files;
    files.content.resize(5000 + 102400 + 77);
    for (std::size_t i = 0; i < files.content.size(); ++i)
        files.content[i] = static_cast<char>(i % 251);
    server.OnOpenFriendFile = files.Opener();
    Lockbox().SetTransferredSincePoll(10);
    Start();

    const RawAnswer answer = RawGet(kLoop, internal, "/bob_12_5000_clip.mp3");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("content-type"), "audio/mpeg");
    EXPECT_EQ(answer.Header("content-length"), ""); // unknown: the body ends with the connection
    EXPECT_EQ(answer.body, files.content);
    EXPECT_EQ(files.user, "bob");
    EXPECT_EQ(files.fileId, 12);
    const std::vector<std::pair<std::int64_t, std::int32_t>> expected = {
        {0, 1000}, {1000, 1000}, {2000, 1000}, {3000, 1000}, {4000, 1000}, {5000, 102400}, {107400, 102400}};
    EXPECT_EQ(files.reads, expected);
    // The counter grows by the size the name gives.
    EXPECT_EQ(Lockbox().GetTransferredSincePoll(), 5010);

    // A slow connection reads in small blocks after the first five.
    TTransportSettings::SetPingTime(10001);
    files.reads.clear();
    files.content.resize(6000);
    EXPECT_EQ(RawGet(kLoop, internal, "/bob_3_6000_x.avi").body, files.content);
    ASSERT_EQ(files.reads.size(), 6u);
    EXPECT_EQ(files.reads[5], (std::pair<std::int64_t, std::int32_t>{5000, 10240}));
}

// The stream counts what it passed on in one step with the counter: held between its read of the
// counter and its write, another adder (a download, another stream) waits for it, and the counter
// ends with both.
TEST_F(DmVexalineTest, AStreamsCountAndAnotherAddersCountAreBothKept) {
    FakeFriendFiles files;
    files.content.assign(3000, 's');
    server.OnOpenFriendFile = files.Opener();
    Lockbox().SetTransferredSincePoll(10);
    Start();
    {
        testsupport::TCounterHold hold([] { Lockbox().AddTransferredSincePoll(7); });
        EXPECT_EQ(RawGet(kLoop, internal, "/bob_12_3000_clip.mp3").body, files.content);
        hold.Join();
        EXPECT_TRUE(hold.Held()) << "the stream did not count";
        EXPECT_FALSE(hold.OtherEndedWhileHeld());
    }
    EXPECT_EQ(Lockbox().GetTransferredSincePoll(), 10 + 3000 + 7);
}

TEST_F(DmVexalineTest, StreamsTheFileOfAFriendWhoseIdHoldsAnUnderscore) {
    CreateUserTables();
    {
        TUserCollection contacts;
        contacts.AddUser("bob_2", "Online", false, 0x80, "bob_2");
    }
    FakeFriendFiles files;
    files.content = std::string(3000, 'q') + "end";
    server.OnOpenFriendFile = files.Opener();
    Start();
    const std::string url =
        StreamedFileUrl(kLoop + std::string(":") + std::to_string(internal), "bob_2", 17,
                        static_cast<std::int64_t>(files.content.size()), "my #1 100% clip.mp3");
    const RawAnswer answer = RawGet(kLoop, internal, url.substr(url.find('/', 7)));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, files.content);
    EXPECT_EQ(files.user, "bob_2");
    EXPECT_EQ(files.fileId, 17);
}

// A chat's item is read in the chat's conversation, which its URL names; a name that cannot be
// a conversation id, or two of them, is refused before any friend is asked.
TEST_F(DmVexalineTest, AStreamedChatItemIsReadInTheConversationItsUrlNames) {
    FakeFriendFiles files;
    files.content = "chat item bytes";
    server.OnOpenFriendFile = files.Opener();
    Start();
    const std::string url = StreamedFileUrl(kLoop + std::string(":") + std::to_string(internal), "bob", 5, 15,
                                            "clip #1.mp4", "{A1B2-C3}");
    EXPECT_NE(url.find("_clip%20%231.mp4?conversation=%7BA1B2-C3%7D"), std::string::npos) << url;
    RawAnswer answer = RawGet(kLoop, internal, url.substr(url.find('/', 7)));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, files.content);
    EXPECT_EQ(files.user, "bob");
    EXPECT_EQ(files.conversation, "{A1B2-C3}");
    // Without one: the friend's file-share conversation (none named).
    EXPECT_EQ(RawGet(kLoop, internal, "/bob_5_15_clip.mp4?x=1").body, files.content);
    EXPECT_EQ(files.conversation, "");

    const char* refused[] = {
        "?conversation=",
        "?conversation=a%2Fb",
        "?conversation=%7BX%7D&conversation=%7BY%7D",
        "?conversation=a%00b",
        "?conversation=a%2",
        "?conversation=a'b",
        "?conversation=0123456789012345678901234567890123456789012345678901234567890123x"};
    for (const char* query : refused) {
        SCOPED_TRACE(query);
        files.user.clear();
        EXPECT_EQ(RawGet(kLoop, internal, std::string("/bob_5_15_clip.mp4") + query).status, 403);
        EXPECT_EQ(files.user, "") << "no friend is asked";
    }
}

TEST_F(DmVexalineTest, StreamedNamesAreForLocalProgramsOnly) {
    FakeFriendFiles files;
    files.content = "abc";
    server.OnOpenFriendFile = files.Opener();
    Start();
    // A peer on the external binding cannot read this user's friends' shares through it.
    const RawAnswer answer = RawGet(kLocal, external, "/bob_12_5000_clip.mp3");
    EXPECT_EQ(answer.status, 403);
    EXPECT_TRUE(files.reads.empty());
    // Not a streamed name: the access-denied page.
    EXPECT_EQ(RawGet(kLoop, internal, "/bob_12_0_clip.mp3").status, 403);
    EXPECT_EQ(RawGet(kLoop, internal, "/bob_x_5_clip.mp3").status, 403);
    EXPECT_TRUE(files.reads.empty());
    // Without the remote file-share client a streamed name is refused.
    TdmVexaline bare;
    bare.InternalPort = 0;
    TTransportSettings::SetLocalIp(kLoop);
    ASSERT_TRUE(bare.StartServer());
    EXPECT_EQ(RawGet(kLoop, bare.Ports()[0], "/bob_12_5000_clip.mp3").status, 403);
}

// The 32-bit transfer counter stops at its largest value instead of turning negative.
TEST_F(DmVexalineTest, TransferCounterDoesNotOverflow) {
    FakeFriendFiles files;
    files.content = "abc";
    server.OnOpenFriendFile = files.Opener();
    Lockbox().SetTransferredSincePoll(INT32_MAX - 5);
    Start();
    EXPECT_EQ(RawGet(kLoop, internal, "/bob_1_3000000000_big.avi").body, "abc");
    EXPECT_EQ(Lockbox().GetTransferredSincePoll(), INT32_MAX);
}

// A friend that fails mid-stream ends the stream; the counter does not grow.
TEST_F(DmVexalineTest, FailingFriendEndsTheStream) {
    struct Failing : IFriendFileReader {
        int calls = 0;
        void ReadFile(std::int32_t, std::int64_t, std::string& data, std::int32_t block) override {
            if (++calls > 2)
                throw std::runtime_error("friend gone");
            data.assign(static_cast<std::size_t>(block), 'z');
        }
    };
    server.OnOpenFriendFile = [](const std::string&, const std::string&) {
        return std::make_unique<Failing>();
    };
    Lockbox().SetTransferredSincePoll(0);
    Start();
    const RawAnswer answer = RawGet(kLoop, internal, "/bob_1_9000_a.mp3");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, std::string(2000, 'z'));
    EXPECT_EQ(Lockbox().GetTransferredSincePoll(), 0);

    // No connection to the friend at all: no stream.
    server.StopServer();
    server.OnOpenFriendFile = [](const std::string&,
                                 const std::string&) -> std::unique_ptr<IFriendFileReader> {
        throw std::runtime_error("offline");
    };
    Start();
    EXPECT_EQ(RawGet(kLoop, internal, "/bob_1_9000_a.mp3").status, 503);
}

} // namespace
