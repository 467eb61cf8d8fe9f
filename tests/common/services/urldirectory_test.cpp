#include "common/services/urldirectory.h"

#include "common/base/pathinfo.h"
#include "common/base/textutils.h"
#include "common/crypto/vxsecurity.h"
#include "common/services/qvproxy.h"
#include "common/settings/transportsettings.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/support/standinhome.h"
#include "tests/support/testhome.h"
#include "tools/standin/standin.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using platform::Hive;
using platform::Registry;

namespace {

// Every id of the directory with the block's getter that reads it (HELP and SHOP have none).
struct TIdGetter {
    const char* id;
    std::string (*get)();
};
// PORT is not in the table either: GetPort returns a number and does not fit the string getter
// type, so the tests check it separately.
const TIdGetter kGetters[] = {
    {"DISCOVERY", TTransportSettings::GetDiscoveryUrl},
    {"REGISTRATION", TTransportSettings::GetRegistrationUrl},
    {"BUGS", TTransportSettings::GetBugsUrl},
    {"SUPPORT", TTransportSettings::GetSupportUrl},
    {"RELEASE", TTransportSettings::GetReleaseUrl},
    {"CONNECT TEST", TTransportSettings::GetConnectTestUrl},
    {"FIRST RUN", TTransportSettings::GetFirstRunUrl},
    {"AIP", TTransportSettings::GetAipUrl},
    {"STP", TTransportSettings::GetStpUrl},
    {"QOS", TTransportSettings::GetQosUrl},
    {"APC", TTransportSettings::GetApcUrl},
    {"PING", TTransportSettings::GetPingUrl},
    {"UPDATE", TTransportSettings::GetUpdateUrl},
    {"ADS", TTransportSettings::GetAdsUrl},
};

// Finds the field by its directory id, which also reaches HELP and SHOP. The lookup uses EXPECT
// because ASSERT needs a void function; url starts zeroed, so a failed lookup does not go on with
// indeterminate members.
std::string Field(const char* id) {
    TTransportUrl url{};
    EXPECT_TRUE(FindUrlDirectoryId(id, url)) << id;
    return TTransportSettings::ReadUrlField(url);
}

// A failed ASSERT leaves only this helper, not the test that called it; the field is then simply
// not written.
void SetField(const char* id, const std::string& value) {
    TTransportUrl url{};
    ASSERT_TRUE(FindUrlDirectoryId(id, url)) << id;
    TTransportSettings::WriteUrlField(url, value);
}

std::string CachePath() {
    return PathInfo().GetProfilePath() + "/uC.txt";
}

// Splits the raw file first and decodes line by line, because each line is encoded on its own. The
// result has the order of the file, so index i belongs to kUrlCacheOrder[i].
std::vector<std::string> CacheLines() {
    std::string content;
    EXPECT_TRUE(platform::ReadWholeFile(CachePath(), content));
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
        // Must leave the loop here: npos + 2 would wrap round to 1 and the scan would start again
        // near the beginning.
        if (end == std::string::npos)
            break;
        lines.push_back(VXInternalDecodeString(content.substr(start, end - start)));
        start = end + 2;
    }
    return lines;
}

class UrlDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        testsupport::UseStandin(standin);
    }
    void TearDown() override {
        SetUrlDirectoryRefreshHook(nullptr);
        TTransportSettings::Close();
    }
    void Answer(ArrayOfUrlsType urls) { standin.Directory().SetUrls(std::move(urls)); }

    TStandin standin;
};

TEST_F(UrlDirectory, FullAnswerFillsTheBlockAndTheCacheOnceADay) {
    ArrayOfUrlsType urls;
    // Each URL contains its own id, so a value stored in the wrong field shows up in the
    // comparisons below.
    for (const char* id : {"DISCOVERY", "REGISTRATION", "BUGS", "SUPPORT", "RELEASE", "CONNECT TEST",
                           "FIRST RUN", "AIP", "STP", "QOS", "APC", "PING", "HELP", "UPDATE", "ADS", "SHOP"})
        urls.push_back({id, std::string("http://") + id + ".example/x"});
    urls.push_back({"PORT", "8080"});
    // An id the directory does not know must not spoil the rest of the answer.
    urls.push_back({"UNKNOWN", "http://ignored"});
    Answer(urls);

    // The first getter makes the request and fills the whole block; the other thirteen find their
    // fields already there.
    for (const TIdGetter& g : kGetters)
        EXPECT_EQ(g.get(), std::string("http://") + g.id + ".example/x") << g.id;
    EXPECT_EQ(Field("HELP"), "http://HELP.example/x");
    EXPECT_EQ(Field("SHOP"), "http://SHOP.example/x");
    EXPECT_EQ(TTransportSettings::GetPort(), 8080);
    // Fourteen reads, one directory call: the next is due in 24 hours.
    EXPECT_EQ(standin.Directory().Calls(), 1);
    // The time is counted in days, so 0.99 is about 23 hours 46 minutes. The small margin covers
    // the time that passes between the refresh and this check.
    EXPECT_GT(TTransportSettings::GetNextUrlRefresh(), Now() + 0.99);

    const std::vector<std::string> lines = CacheLines();
    // Seventeen known ids were answered, counting PORT, but the cache has fifteen lines, so two of
    // the ids are not cached. ASSERT, because the loop indexes the lines.
    ASSERT_EQ(lines.size(), 15u);
    for (std::size_t i = 0; i < 15; ++i) {
        const std::string id = kUrlCacheOrder[i];
        EXPECT_EQ(lines[i], id == "PORT" ? "8080" : "http://" + id + ".example/x") << id;
    }
    // Written through a temporary file that is gone again.
    DIR* dir = opendir(PathInfo().GetProfilePath().c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> files;
    while (dirent* entry = readdir(dir)) {
        // Takes regular files only, which leaves out subdirectories and the entries "." and "..".
        if (entry->d_type == DT_REG)
            files.push_back(entry->d_name);
    }
    closedir(dir);
    EXPECT_EQ(files, std::vector<std::string>{"uC.txt"});
}

// The cache is written from the block and not from the answer: ids missing from the answer appear
// with the values they already had.
TEST_F(UrlDirectory, OnlyDiscoveryAnsweredKeepsTheRestAndRewritesAllLines) {
    SetField("PING", "old ping");
    SetField("RELEASE", "old release");
    TTransportSettings::SetPort(81);
    Answer({{"DISCOVERY", "http://d.example"}});
    EXPECT_EQ(TTransportSettings::GetDiscoveryUrl(), "http://d.example");
    EXPECT_EQ(TTransportSettings::GetPingUrl(), "old ping");
    const std::vector<std::string> lines = CacheLines();
    ASSERT_EQ(lines.size(), 15u);
    // The lines carry no id, only a value, so the position alone says which field a line belongs
    // to. These fixed indexes catch a changed order, with which existing cache files would load
    // into the wrong fields.
    EXPECT_EQ(lines[7], "http://d.example");
    EXPECT_EQ(lines[9], "81");
    EXPECT_EQ(lines[10], "old ping");
    EXPECT_EQ(lines[14], "old release");
    EXPECT_EQ(lines[0], ""); // ADS never set
}

TEST_F(UrlDirectory, IdsAreTrimmedAndCaseSensitive) {
    // Ids and URLs both lose surrounding blanks, tabs and line ends. "ping" comes after " PING "
    // and must not overwrite it, "Qos" leaves QOS empty, and of two STP entries the later one
    // wins.
    Answer({{" PING ", "  http://p.example  "},
            {"ping", "http://lower.example"},
            {"Qos", "http://q.example"},
            {"STP", "http://first.example"},
            {"STP", "http://second.example"},
            {"\tAPC\r\n", "http://a.example"}});
    EXPECT_EQ(TTransportSettings::GetPingUrl(), "http://p.example");
    EXPECT_EQ(TTransportSettings::GetQosUrl(), "");
    EXPECT_EQ(TTransportSettings::GetStpUrl(), "http://second.example");
    EXPECT_EQ(TTransportSettings::GetApcUrl(), "http://a.example");
}

TEST_F(UrlDirectory, PortValues) {
    // After trimming, the whole text must be a number from 1 to 65535; everything else gives 80.
    // So " 443 " is 443, while "12ab", "65536" and the eleven-digit number, which does not fit 32
    // bits, all become 80.
    const struct {
        const char* text;
        std::int32_t port;
    } cases[] = {{"8080", 8080},   {"abc", 80},   {"", 80},   {" 443 ", 443}, {"0", 80},
                 {"65535", 65535}, {"65536", 80}, {"-1", 80}, {"12ab", 80},   {"99999999999", 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DirectoryPortValue(c.text), c.port);
        // No case expects 1, so a port left unchanged by the store below would fail the
        // comparison.
        TTransportSettings::SetPort(1);
        // Passes the entry straight to the storing step, so the cases need no refresh to be due.
        StoreUrlDirectoryAnswer({{"PORT", c.text}});
        EXPECT_EQ(TTransportSettings::GetPort(), c.port);
    }
}

TEST_F(UrlDirectory, LongUrlIsCutOnACharacterBoundary) {
    std::string url = "http://h"; // 8 bytes, then characters of two: byte 255 is a second half
    while (url.size() < 300)
        url += "\xC3\xA9"; // two bytes each; byte 255 falls inside one
    Answer({{"DISCOVERY", url}});
    const std::string stored = TTransportSettings::GetDiscoveryUrl();
    // The field takes at most 255 bytes. 8 + 2 x 123 = 254 bytes end on a whole character, and one
    // byte more would be half of the next, so it is dropped.
    EXPECT_EQ(stored.size(), 254u);
    EXPECT_EQ(stored, url.substr(0, 254));
    EXPECT_EQ(CutUtf8("abc", 2), "ab");
    // The character after "a" has three bytes. A limit of 3 leaves room for two of them, so it
    // goes completely; a limit of 4 holds it.
    EXPECT_EQ(CutUtf8("a\xE2\x82\xAC", 3), "a");
    EXPECT_EQ(CutUtf8("a\xE2\x82\xAC", 4), "a\xE2\x82\xAC");
}

TEST_F(UrlDirectory, DirectoryDownUsesAFourteenLineCacheAndAsksAgain) {
    // A cache of 14 lines (no RELEASE line), one of them not decodable, PORT not a number.
    std::string cache;
    // Stops before index 14, the RELEASE line, so the file is one line shorter than a full cache.
    for (std::size_t i = 0; i < 14; ++i) {
        const std::string id = kUrlCacheOrder[i];
        std::string line = VXInternalEncodeString("cached " + id);
        if (id == "PORT")
            line = VXInternalEncodeString("abc");
        if (id == "QOS")
            line = "not an encoded line";
        cache += line + "\r\n";
    }
    platform::AtomicWriteFile(CachePath(), cache);
    SetField("RELEASE", "old release");
    TTransportSettings::SetPort(8080);

    // No connection, a fault and an empty reply must all lead to the cache in the same way.
    for (TStandin::TMode mode : {TStandin::TMode::Down, TStandin::TMode::Fault, TStandin::TMode::Empty}) {
        standin.SetMode(mode, TStandin::kDirectoryPath);
        // Cleared in each round, so the value read next must have been loaded from the cache again
        // and cannot be left from the round before.
        SetField("DISCOVERY", "");
        EXPECT_EQ(TTransportSettings::GetDiscoveryUrl(), "cached DISCOVERY");
        EXPECT_EQ(TTransportSettings::GetReleaseUrl(), "old release");
        EXPECT_EQ(TTransportSettings::GetQosUrl(), "");
        // The cached "abc" goes through the same port rule as an answer: 80 replaces the 8080 set
        // above, it is not kept.
        EXPECT_EQ(TTransportSettings::GetPort(), 80);
        // A failure leaves the due time at zero, which is why the next URL read asks the directory
        // again.
        EXPECT_EQ(TTransportSettings::GetNextUrlRefresh(), 0.0);
    }
    // An answer with no entries counts as a failure too.
    standin.ClearModes();
    Answer({});
    SetField("DISCOVERY", "");
    EXPECT_EQ(TTransportSettings::GetDiscoveryUrl(), "cached DISCOVERY");
    // Every URL read asked again (GetPort reads no URL): 3 modes x 3 reads, then the empty answer.
    EXPECT_EQ(standin.Requests(TStandin::kDirectoryPath), 10);
    // A cache that ends early stops there, keeping what was read.
    platform::AtomicWriteFile(CachePath(),
                              VXInternalEncodeString("ads only") + "\r\n" + VXInternalEncodeString("shop"));
    SetField("UPDATE", "kept");
    // Called for its effect only: the directory still answers with no entries, so this read loads
    // the two-line cache.
    TTransportSettings::GetDiscoveryUrl();
    EXPECT_EQ(Field("ADS"), "ads only");
    // The last line has no CR LF after it and is still accepted.
    EXPECT_EQ(Field("SHOP"), "shop");
    EXPECT_EQ(Field("UPDATE"), "kept");
}

TEST_F(UrlDirectory, DirectoryDownWithoutCacheKeepsTheBlock) {
    standin.SetMode(TStandin::TMode::Down, TStandin::kDirectoryPath);
    SetField("DISCOVERY", "in the block");
    EXPECT_EQ(TTransportSettings::GetDiscoveryUrl(), "in the block");
    // A failed refresh must not create a cache file. The unique_ptr only supplies an lvalue for
    // the output parameter, and its string is gone at the end of the statement.
    EXPECT_FALSE(platform::ReadWholeFile(CachePath(), *std::make_unique<std::string>()));
}

// The directory is asked with the mutex "TransportSettings" given up: a slow directory does not
// hold up the node cache (or other URL reads) of other threads.
TEST_F(UrlDirectory, SlowDirectoryDoesNotHoldTheMutex) {
    Answer({{"DISCOVERY", "http://d.example"}});
    standin.SetMode(TStandin::TMode::Hold, TStandin::kDirectoryPath, 30000);
    // Atomic because this thread reads it while the reader runs. The plain string got is read only
    // after join, which makes the reader's write visible.
    std::atomic<bool> done{false};
    std::string got;
    std::thread reader([&] {
        got = TTransportSettings::GetDiscoveryUrl();
        done = true;
    });
    while (standin.Requests(TStandin::kDirectoryPath) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Takes the mutex while the reader waits for the directory.
    TNodeCacheEntry entry;
    entry.Name = "friend";
    entry.Ip = "127.0.0.5";
    TTransportSettings::StoreNodeInfo(entry);
    TNodeCacheEntry found;
    found.Name = "friend";
    EXPECT_TRUE(TTransportSettings::FindNodeInfo(found));
    // If the reader kept the mutex, the two node calls could not have returned before the
    // directory answered; the reader still being unfinished shows that they did.
    EXPECT_FALSE(done);
    // Lets the held request go, so that join does not wait for the full hold time.
    standin.ClearModes();
    reader.join();
    EXPECT_EQ(got, "http://d.example");
    // The reader's hold was given back: the mutex is free again for this thread and others.
    std::thread other([] { EXPECT_EQ(TTransportSettings::GetDiscoveryUrl(), "http://d.example"); });
    other.join();
    EXPECT_EQ(standin.Directory().Calls(), 1);
}

TEST_F(UrlDirectory, ThreadsAskOneAtATime) {
    Answer({{"DISCOVERY", "http://d.example"}});
    std::vector<std::thread> readers;
    for (int i = 0; i < 6; ++i)
        readers.emplace_back([] { EXPECT_EQ(TTransportSettings::GetDiscoveryUrl(), "http://d.example"); });
    for (auto& reader : readers)
        reader.join();
    // Six threads start with a refresh due, but one request serves them all: those that had to
    // wait must look at the due time again before asking, or they would each make their own call.
    EXPECT_EQ(standin.Directory().Calls(), 1);
}

TEST_F(UrlDirectory, SoapClientsTakeTheProxyOfTheBlock) {
    // The address decides whether the proxy settings are applied at all. With an address, port and
    // credentials are taken over as they are, even a port of 0.
    const struct {
        const char* address;
        int port;
        const char* user;
        const char* password;
        const char* wantHost;
        int wantPort;
        const char* wantUser;
        const char* wantPassword;
    } cases[] = {
        {"", 0, "", "", "", 0, "", ""},
        {"", 8080, "u", "pw", "", 0, "", ""}, // no address: nothing applied, the password neither
        {"proxy.lan", 3128, "", "", "proxy.lan", 3128, "", ""},
        {"proxy.lan", 0, "u", "pw", "proxy.lan", 0, "u", "pw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        TTransportSettings::SetProxyAddress(c.address);
        TTransportSettings::SetProxyPort(c.port);
        TTransportSettings::SetProxyUser(c.user);
        TTransportSettings::SetProxyPassword(c.password);
        EXPECT_EQ(HasProxy(), c.address[0] != '\0');
        // Looks at the user name alone, so the second case has credentials but no proxy. Code that
        // applies them has to check HasProxy first.
        EXPECT_EQ(HasProxyCredentials(), c.user[0] != '\0');
        auto client = CreateSoapClient(90000);
        EXPECT_EQ(client->ConnectTimeout(), 90000);
        EXPECT_EQ(client->TotalTimeout(), 90000);
        EXPECT_EQ(client->ProxyHost(), c.wantHost);
        EXPECT_EQ(client->ProxyPort(), c.wantPort);
        EXPECT_EQ(client->ProxyUser(), c.wantUser);
        EXPECT_EQ(client->ProxyPassword(), c.wantPassword);
    }

    // Through a real proxy with credentials; the address carries the port and ProxyPort is 0,
    // so it is used without ":" + port.
    TStandin proxy;
    proxy.EnableProxy("carol", "pw");
    proxy.Start();
    TTransportSettings::SetProxyAddress(proxy.HostPort());
    TTransportSettings::SetProxyPort(0);
    TTransportSettings::SetProxyUser("carol");
    TTransportSettings::SetProxyPassword("pw");
    Answer({{"DISCOVERY", "http://via.proxy"}});
    EXPECT_EQ(TTransportSettings::GetDiscoveryUrl(), "http://via.proxy");
    EXPECT_EQ(proxy.ProxiedRequests(), 1);
    EXPECT_EQ(proxy.LastProxyAuthorization(), "Basic Y2Fyb2w6cHc="); // base64("carol:pw")
}

} // namespace
