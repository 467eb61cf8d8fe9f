// The transport settings block: its byte layout, the registry load of its creator, the node cache,
// the URL reads with the directory's refresh hook, the session file, and a second process.
#include "common/settings/transportsettings.h"

#include "common/base/namedmutex.h"
#include "common/base/programversion.h"
#include "common/crypto/vxsecurity.h"
#include "common/db/userinfo.h"
#include "tests/common/settings/settingsfixture.h"
#include "tests/support/helperprocess.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

using platform::Hive;
using platform::Registry;
using settingstest::RawBlock;
using testsupport::HelperProcess;

namespace {

// Checks the shared transport settings block from two sides: the typed calls of TTransportSettings
// write or read a value, and RawBlock looks at the same memory by byte offset. A test usually sets
// up the registry, lets the first call or Open load the block, and then compares the typed view,
// the raw bytes and the registry. The helper process takes one-line commands and answers in one
// line, which orders its reads and writes against this process. Registry values have to be written
// before the block is loaded, because a block already in use does not pick them up.
const char kBlock[] = "QuorvelTransportSettings";

// Adds nothing to the shared fixture; the separate type gives these tests their own suite name in
// GoogleTest.
class TransportSettingsTest : public settingstest::SettingsTest {};

// Pins the defaults to fixed offsets because other processes map the same bytes: a field that
// moves or changes size would make them read the wrong data. Texts are read with Short, which
// takes a length byte at the offset and the text after it, so a field of 15 characters takes 16
// bytes, as from 5260 to 5276.
TEST_F(TransportSettingsTest, DefaultsAtTheirOffsets) {
    TTransportSettings::Open();
    RawBlock raw(kBlock, 33752);
    EXPECT_EQ(raw.Int32(0), 80);
    EXPECT_EQ(raw.Int32(4364), 10000);
    EXPECT_EQ(raw.Int32(4368), 80);
    EXPECT_EQ(raw.Short(4935), kProgramVersion);
    EXPECT_EQ(raw.Short(5276), "127.0.0.1");
    EXPECT_EQ(raw.Bytes()[5327], 0);
    EXPECT_EQ(raw.Bytes()[5328], 1);
    EXPECT_EQ(raw.Bytes()[5329], 0);
    EXPECT_EQ(raw.Double(5336), 0.0);
    EXPECT_EQ(raw.Int32(5344), 0);
    EXPECT_EQ(raw.Short(5004), kDefaultUrlIndex);
    // The tail "/soap/index.xml" is 15 characters long, hence size() - 15. Comparing with the
    // constant alone would not notice if the constant itself changed.
    EXPECT_EQ(raw.Short(5004).substr(raw.Short(5004).size() - 15), "/soap/index.xml");
    // The digest has to be 40 upper-case hex digits, and the getter has to return exactly what the
    // block holds. The size is asserted first, since an empty text would pass the search for
    // foreign characters.
    const std::string digest = raw.Short(4884);
    ASSERT_EQ(digest.size(), 40u);
    EXPECT_EQ(digest.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(TTransportSettings::GetBuildDigest(), digest);
}

// Writes through the setters and reads through the raw view, so a setter that stores into a
// neighbouring field shows up even when its own getter would agree with it. The numbers differ
// from field to field for the same reason.
TEST_F(TransportSettingsTest, FieldsWrittenAtTheirOffsets) {
    RawBlock raw(kBlock, 33752);
    TTransportSettings::Open();
    // Four different bytes make the byte order visible: 0x01020304 has to lie in memory as 04 03
    // 02 01.
    TTransportSettings::SetPort(0x01020304);
    // The external port and the ping time are each given their own offset as value, 4368 and 4364,
    // so swapping the two adjacent fields would fail both checks.
    TTransportSettings::SetExternalPort(4368);
    TTransportSettings::SetPingTime(4364);
    TTransportSettings::SetDataAllowance(5000);
    TTransportSettings::SetServerTime(12345.5);
    TTransportSettings::SetNextUrlRefresh(54321.25);
    TTransportSettings::SetLocalServerAddress("127.0.0.1:4000");
    TTransportSettings::SetLocalIp("10.1.2.3");
    TTransportSettings::SetPassive(true);
    TTransportSettings::SetProxyAddress("proxy.example");
    TTransportSettings::SetProxyPort(3128);
    TTransportSettings::SetProxyUser("pu");
    TTransportSettings::SetProxyPassword("pp");
    TTransportSettings::SetSessionNumber(77);

    const unsigned char port[4] = {0x04, 0x03, 0x02, 0x01}; // little-endian
    EXPECT_EQ(std::memcmp(raw.Bytes(), port, 4), 0);
    EXPECT_EQ(raw.Int32(4368), 4368);
    EXPECT_EQ(raw.Int32(4364), 4364);
    EXPECT_EQ(raw.Int32(5000), 5000);
    EXPECT_EQ(raw.Double(4992), 12345.5);
    EXPECT_EQ(raw.Double(5336), 54321.25);
    EXPECT_EQ(raw.Short(5276), "127.0.0.1:4000");
    EXPECT_EQ(raw.Short(5260), "10.1.2.3");
    EXPECT_EQ(raw.Bytes()[5327], 1);
    EXPECT_EQ(raw.Short(3076), "proxy.example");
    EXPECT_EQ(raw.Int32(3332), 3128);
    EXPECT_EQ(raw.Short(3336), "pu");
    EXPECT_EQ(raw.Short(3592), "pp");
    EXPECT_EQ(raw.Int32(4360), 77);

    // Every URL field, by its directory id.
    const struct {
        // Each URL field is a length byte and up to 255 characters, 256 bytes in all, so
        // neighbours lie 256 apart: 4, 260, 516. The run breaks where other fields lie between, as
        // after PING at 2820, whose end at 3076 is the start of the proxy address.
        TTransportUrl url;
        const char* id;
        std::size_t offset;
    } urls[] = {
        {TTransportUrl::Discovery, "DISCOVERY", 4},
        {TTransportUrl::Registration, "REGISTRATION", 260},
        {TTransportUrl::Bugs, "BUGS", 516},
        {TTransportUrl::Support, "SUPPORT", 772},
        {TTransportUrl::Release, "RELEASE", 1028},
        {TTransportUrl::ConnectTest, "CONNECT TEST", 1284},
        {TTransportUrl::FirstRun, "FIRST RUN", 1540},
        {TTransportUrl::Aip, "AIP", 1796},
        {TTransportUrl::Stp, "STP", 2052},
        {TTransportUrl::Qos, "QOS", 2308},
        {TTransportUrl::Apc, "APC", 2564},
        {TTransportUrl::Ping, "PING", 2820},
        {TTransportUrl::Help, "HELP", 3848},
        {TTransportUrl::Update, "UPDATE", 4104},
        {TTransportUrl::Ads, "ADS", 4372},
        {TTransportUrl::Shop, "SHOP", 4628},
    };
    // All URLs are written before the first one is read back in the next loop. A field that
    // overlapped another would then have been overwritten by a later write and would fail there.
    for (const auto& u : urls) {
        TTransportUrl found{};
        ASSERT_TRUE(FindUrlDirectoryId(u.id, found)) << u.id;
        EXPECT_EQ(found, u.url);
        EXPECT_STREQ(UrlDirectoryId(u.url), u.id);
        // Each URL carries its own directory id, so a value that lands in another URL's field
        // cannot pass for the right one.
        TTransportSettings::WriteUrlField(u.url, std::string("http://") + u.id);
    }
    for (const auto& u : urls)
        EXPECT_EQ(raw.Short(u.offset), std::string("http://") + u.id) << u.id;
    // A miss is reported by the return value. "PORT" is not the id of a URL, and "ping" fails
    // because ids are matched with their case.
    TTransportUrl none{};
    EXPECT_FALSE(FindUrlDirectoryId("PORT", none));
    EXPECT_FALSE(FindUrlDirectoryId("ping", none));

    TNodeCacheEntry e{"bob", "192.168.1.20", 8080, 7, "online", "PUBLICKEY", 0x11223344};
    TTransportSettings::StoreNodeInfo(e);
    EXPECT_EQ(raw.Int32(5344), 1);
    // Entries start right behind the count, a 4-byte integer at 5344. Within an entry the name
    // takes 51 bytes, so Ip starts at 51; its 21 bytes end at 72, where the port begins.
    const std::size_t entry = 5348;
    EXPECT_EQ(raw.Short(entry + 0), "bob");
    EXPECT_EQ(raw.Short(entry + 51), "192.168.1.20");
    EXPECT_EQ(raw.Int32(entry + 72), 8080);
    EXPECT_EQ(raw.Bytes()[entry + 76], 7);
    EXPECT_EQ(raw.Short(entry + 77), "online");
    EXPECT_EQ(raw.Short(entry + 128), "PUBLICKEY");
    EXPECT_EQ(raw.Int32(entry + 280), 0x11223344);
    // The second entry starts 284 bytes on.
    TTransportSettings::StoreNodeInfo({"carol", "1.2.3.4", 1, 0, "", "", 0});
    EXPECT_EQ(raw.Short(entry + 284), "carol");
}

// Follows one block through its life: the creator fills it from the registry, then a second
// process joins and shares it in both directions. The values that differ from the defaults prove
// the load, and the helper's answers prove that mapping an existing block leaves it alone.
TEST_F(TransportSettingsTest, TheCreatorLoadsTheRegistryAndLaterMappersKeepTheBlock) {
    const char* key = "Software\\Quorvel\\VXTransport";
    Registry::WriteInteger(Hive::CurrentUser, key, "Passive", 1);
    Registry::WriteString(Hive::CurrentUser, key, "LocalIp", "192.168.100.200-extra"); // cut to 15
    Registry::WriteInteger(Hive::CurrentUser, key, "NetworkPerformance", 3);
    Registry::WriteString(Hive::CurrentUser, key, "ProxyAddress", "proxy.lan");
    Registry::WriteInteger(Hive::CurrentUser, key, "ProxyPort", 8080);
    Registry::WriteString(Hive::CurrentUser, key, "ProxyUser", "u");
    Registry::WriteString(Hive::CurrentUser, key, "ProxyPassword", "p");
    Registry::WriteInteger(Hive::CurrentUser, key, "ProxyType", 2);
    Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Brain", "http://index.test/x");
    Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Version", "2.5.1");

    // All registry values have to be in place before this call, since this is where they are
    // copied into the block.
    TTransportSettings::Open();
    EXPECT_TRUE(TTransportSettings::GetPassive());
    EXPECT_EQ(TTransportSettings::GetLocalIp(), "192.168.100.200");
    EXPECT_EQ(TTransportSettings::GetProxyAddress(), "proxy.lan");
    EXPECT_EQ(TTransportSettings::GetProxyPort(), 8080);
    EXPECT_EQ(TTransportSettings::GetProxyUser(), "u");
    EXPECT_EQ(TTransportSettings::GetProxyPassword(), "p");
    EXPECT_EQ(TTransportSettings::GetUrlIndex(), "http://index.test/x");
    EXPECT_EQ(TTransportSettings::GetVersion(), "2.5.1");
    RawBlock raw(kBlock, 33752);
    // NetworkPerformance and ProxyType are checked by their bytes at 5328 and 5329; the value 3
    // stands where the default is 1, and 2 where it is 0.
    EXPECT_EQ(raw.Bytes()[5328], 3);
    EXPECT_EQ(raw.Bytes()[5329], 2);

    // Another process maps it: it sees these values and changes made since, and reloads nothing.
    TTransportSettings::SetExternalPort(4242);
    // Changed after the load and before the helper starts: had the helper read the registry again,
    // it would answer 9.9 and this process would lose 2.5.1 as well.
    Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Version", "9.9");
    HelperProcess helper({"settings"});
    ASSERT_EQ(helper.ReadLine(), "ready");
    helper.WriteLine("version");
    EXPECT_EQ(helper.ReadLine(), "2.5.1");
    helper.WriteLine("external-port");
    EXPECT_EQ(helper.ReadLine(), "4242");
    helper.WriteLine("local-ip");
    EXPECT_EQ(helper.ReadLine(), "192.168.100.200");
    // And what it sets, this process reads.
    helper.WriteLine("set-external-port 5151");
    // The answer has to be read before the block is checked; it tells that the helper has carried
    // out the command. Without it the getter could run first and still see 4242.
    EXPECT_EQ(helper.ReadLine(), "ok");
    EXPECT_EQ(TTransportSettings::GetExternalPort(), 5151);
    helper.WriteLine("store dave 10.0.0.9 7000");
    EXPECT_EQ(helper.ReadLine(), "ok");
    TNodeCacheEntry dave;
    // FindNodeInfo takes the name as its key and fills the other fields of the same entry, so only
    // Name is set before the call.
    dave.Name = "dave";
    ASSERT_TRUE(TTransportSettings::FindNodeInfo(dave));
    EXPECT_EQ(dave.Ip, "10.0.0.9");
    EXPECT_EQ(dave.Port, 7000);
    TTransportSettings::StoreNodeInfo({"erin", "10.0.0.5", 6000, 0, "", "KEY", 0});
    helper.WriteLine("find erin");
    EXPECT_EQ(helper.ReadLine(), "10.0.0.5 6000 KEY");
    // Closing its input ends the helper's command loop; waiting first would hang, as the helper
    // would still be expecting a line. Exit code 0 tells that it ended normally.
    helper.CloseInput();
    EXPECT_EQ(helper.Wait(), 0);
}

TEST_F(TransportSettingsTest, WithoutRegistryValuesTheDefaultsStay) {
    // A value of the wrong type is passed over like a missing one.
    Registry::WriteString(Hive::CurrentUser, "Software\\Quorvel\\VXTransport", "ProxyPort", "8080");
    // No Open comes before this getter: the first call loads the block by itself. The text "8080"
    // stored for ProxyPort is not converted to a number, so the port stays at its default 0.
    EXPECT_EQ(TTransportSettings::GetProxyPort(), 0);
    EXPECT_EQ(TTransportSettings::GetVersion(), kProgramVersion);
    EXPECT_EQ(TTransportSettings::GetUrlIndex(), kDefaultUrlIndex);
    EXPECT_FALSE(TTransportSettings::GetPassive());
    EXPECT_EQ(TTransportSettings::GetNextUrlRefresh(), 0.0);
}

// These setters write through to the registry as well as the block, which is what lets the
// settings outlive the block. Passive is stored as a number, 1 or 0, and the proxy password in the
// form it was given.
TEST_F(TransportSettingsTest, SettersWriteTheRegistry) {
    const char* key = "Software\\Quorvel\\VXTransport";
    TTransportSettings::SetLocalIp("10.20.30.40");
    TTransportSettings::SetPassive(true);
    TTransportSettings::SetProxyAddress("p.example");
    TTransportSettings::SetProxyPort(1080);
    TTransportSettings::SetProxyUser("user");
    TTransportSettings::SetProxyPassword("plain");
    EXPECT_EQ(Registry::ReadValue(Hive::CurrentUser, key, "LocalIp")->text, "10.20.30.40");
    EXPECT_EQ(Registry::ReadValue(Hive::CurrentUser, key, "Passive")->number, 1);
    EXPECT_EQ(Registry::ReadValue(Hive::CurrentUser, key, "ProxyAddress")->text, "p.example");
    EXPECT_EQ(Registry::ReadValue(Hive::CurrentUser, key, "ProxyPort")->number, 1080);
    EXPECT_EQ(Registry::ReadValue(Hive::CurrentUser, key, "ProxyUser")->text, "user");
    EXPECT_EQ(Registry::ReadValue(Hive::CurrentUser, key, "ProxyPassword")->text, "plain");
    TTransportSettings::SetPassive(false);
    EXPECT_EQ(Registry::ReadValue(Hive::CurrentUser, key, "Passive")->number, 0);

    // The next creator starts from them.
    CloseAll();
    EXPECT_EQ(TTransportSettings::GetLocalIp(), "10.20.30.40");
    EXPECT_EQ(TTransportSettings::GetProxyPort(), 1080);
}

// A text field holds a fixed number of bytes, and a longer text is shortened rather than refused.
// The cut falls back to the start of a character that would be split, so a stored text stays valid
// UTF-8.
TEST_F(TransportSettingsTest, TextsAreCutToTheirFieldOnACharacterBoundary) {
    // 7 + 300 = 307 bytes; the field takes 255, which leaves the prefix and 248 of the letters.
    const std::string longUrl = "http://" + std::string(300, 'u');
    TTransportSettings::WriteUrlField(TTransportUrl::Discovery, longUrl);
    EXPECT_EQ(TTransportSettings::GetDiscoveryUrl(), longUrl.substr(0, 255));
    TTransportSettings::SetLocalIp("123.123.123.123.9");
    EXPECT_EQ(TTransportSettings::GetLocalIp(), "123.123.123.123");
    // 14 bytes and a two-byte character: the character does not fit and is left out whole.
    TTransportSettings::SetLocalIp(std::string(14, 'a') + "\xC3\xA9");
    EXPECT_EQ(TTransportSettings::GetLocalIp(), std::string(14, 'a'));
}

// Kept at namespace scope so that the hook, a lambda without captures, can reach them; the test
// reads them after the getters have returned.
std::atomic<int> g_hookCalls{0};
std::atomic<bool> g_hookHeldTheMutex{false};

// Each URL getter runs the hook first and reads the field afterwards, both under the mutex. So the
// getter returns what the hook has just written, and a hook that throws only costs the refresh,
// not the read.
TEST_F(TransportSettingsTest, UrlReadsRunTheRefreshHookUnderTheMutex) {
    // Without a hook the stored value is read as it is.
    TTransportSettings::WriteUrlField(TTransportUrl::Ads, "http://ads.before");
    EXPECT_EQ(TTransportSettings::GetAdsUrl(), "http://ads.before");

    SetUrlDirectoryRefreshHook([] {
        ++g_hookCalls;
        // The hook may take the mutex again on this thread.
        TMutex again(kTransportSettingsMutex);
        g_hookHeldTheMutex = again.Acquire();
        if (g_hookHeldTheMutex)
            again.Release();
        // Counts on the enumerators running from 0 without gaps and on Shop being the last one; a
        // URL added behind Shop would not be refreshed here.
        for (int i = 0; i <= static_cast<int>(TTransportUrl::Shop); ++i) {
            const auto url = static_cast<TTransportUrl>(i);
            TTransportSettings::WriteUrlField(url, std::string("http://fresh/") + UrlDirectoryId(url));
        }
    });
    const struct {
        // The getters are static methods, so plain function pointers can hold them. The table has
        // 14 rows for the 16 directory ids: HELP and SHOP are not read through a getter here.
        std::string (*get)();
        const char* id;
    } getters[] = {
        {TTransportSettings::GetDiscoveryUrl, "DISCOVERY"},
        {TTransportSettings::GetRegistrationUrl, "REGISTRATION"},
        {TTransportSettings::GetBugsUrl, "BUGS"},
        {TTransportSettings::GetSupportUrl, "SUPPORT"},
        {TTransportSettings::GetReleaseUrl, "RELEASE"},
        {TTransportSettings::GetConnectTestUrl, "CONNECT TEST"},
        {TTransportSettings::GetFirstRunUrl, "FIRST RUN"},
        {TTransportSettings::GetAipUrl, "AIP"},
        {TTransportSettings::GetStpUrl, "STP"},
        {TTransportSettings::GetQosUrl, "QOS"},
        {TTransportSettings::GetApcUrl, "APC"},
        {TTransportSettings::GetPingUrl, "PING"},
        {TTransportSettings::GetUpdateUrl, "UPDATE"},
        {TTransportSettings::GetAdsUrl, "ADS"},
    };
    // Starts the count at zero so that the total below covers this loop alone, also when the test
    // is repeated in one process.
    g_hookCalls = 0;
    for (const auto& g : getters)
        EXPECT_EQ(g.get(), std::string("http://fresh/") + g.id);
    // One refresh for each read, 14 in all: the getters leave it to the hook to decide whether a
    // refresh is due.
    EXPECT_EQ(g_hookCalls, 14);
    EXPECT_TRUE(g_hookHeldTheMutex);

    // A failing refresh is logged and the stored URL is read all the same.
    SetUrlDirectoryRefreshHook([] { throw Exception("directory down"); });
    EXPECT_EQ(TTransportSettings::GetPingUrl(), "http://fresh/PING");
    EXPECT_NE(Log().find("Exception in procedure RefreshUrlDirectory directory down"), std::string::npos);
}

// Holds one thread inside the hook and lets a second one store a node, which must not finish until
// the hook returns. The order is fixed by two flags: inHook tells that the mutex is held, release
// lets the hook go.
TEST_F(TransportSettingsTest, TheHookExcludesOtherThreads) {
    // Static, so that the lambdas can use them without a capture.
    static std::atomic<bool> inHook{false};
    static std::atomic<bool> release{false};
    SetUrlDirectoryRefreshHook([] {
        inHook = true;
        EXPECT_TRUE(testsupport::WaitUntil([] { return release.load(); }, 30000)) << "never released";
    });
    std::thread reader([] { TTransportSettings::GetDiscoveryUrl(); });
    // An EXPECT and not an ASSERT: returning here would destroy a thread that is still joinable,
    // and that ends the whole program through std::terminate.
    EXPECT_TRUE(testsupport::WaitUntil([] { return inHook.load(); }, 30000)) << "the refresh never ran";
    // The node cache shares the mutex: a store from another thread waits for the refresh.
    std::atomic<bool> stored{false};
    std::thread writer([&] {
        TTransportSettings::StoreNodeInfo({"frank", "1.1.1.1", 1, 0, "", "", 0});
        stored = true;
    });
    // Gives the writer time to reach the mutex. If it starts late, the check below still holds, so
    // a slow machine cannot make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stored);
    // Clears the hook for later reads; the call in progress is not stopped by this and still waits
    // for release. The flag has to be set before the joins, or both threads would stay blocked
    // until the hook's own wait runs out.
    SetUrlDirectoryRefreshHook(nullptr);
    release = true;
    reader.join();
    writer.join();
    EXPECT_TRUE(stored);
}

// Covers the cache's key rules: an entry is found by its exact name, an empty name is neither
// found nor stored, and a name is cut to its field for storing and for searching alike.
TEST_F(TransportSettingsTest, NodeCacheFindAndStore) {
    TNodeCacheEntry empty;
    EXPECT_FALSE(TTransportSettings::FindNodeInfo(empty));
    TTransportSettings::StoreNodeInfo(empty); // nothing stored
    RawBlock raw(kBlock, 33752);
    EXPECT_EQ(raw.Int32(5344), 0);

    // The first entry has non-default values in Reserved, Status and Flags, so that the later
    // store under the same name can show that they are replaced and not merged.
    TTransportSettings::StoreNodeInfo({"Alice", "10.0.0.1", 80, 1, "away", "K1", 3});
    TTransportSettings::StoreNodeInfo({"bob", "10.0.0.2", 81, 0, "", "K2", 0});
    TNodeCacheEntry lower;
    lower.Name = "alice";
    EXPECT_FALSE(TTransportSettings::FindNodeInfo(lower)); // case counts

    // The same name again replaces the whole entry and keeps the count.
    TTransportSettings::StoreNodeInfo({"Alice", "10.9.9.9", 90, 0, "online", "K3", 0});
    EXPECT_EQ(raw.Int32(5344), 2);
    TNodeCacheEntry a;
    a.Name = "Alice";
    ASSERT_TRUE(TTransportSettings::FindNodeInfo(a));
    EXPECT_EQ(a.Ip, "10.9.9.9");
    EXPECT_EQ(a.Port, 90);
    EXPECT_EQ(a.Reserved, 0);
    EXPECT_EQ(a.Status, "online");
    EXPECT_EQ(a.Puk, "K3");
    EXPECT_EQ(a.Flags, 0);

    // A name longer than its field is found as it was stored, cut.
    const std::string longName(60, 'n');
    // The 60 letters are cut to 50. The entry lands at index 2, behind Alice and bob, at 5348 + 2
    // * 284 = 5916, because storing Alice again took up no new place.
    TTransportSettings::StoreNodeInfo({longName, "10.0.0.3", 1, 0, "", "", 0});
    TNodeCacheEntry l;
    l.Name = longName;
    EXPECT_TRUE(TTransportSettings::FindNodeInfo(l));
    EXPECT_EQ(raw.Short(5348 + 2 * 284), std::string(50, 'n'));

    // Sets the count back to 0, so entries stored earlier are no longer found, whatever the bytes
    // behind the count hold.
    TTransportSettings::ClearNodeCache();
    EXPECT_FALSE(TTransportSettings::FindNodeInfo(a));
    EXPECT_EQ(raw.Int32(5344), 0);
}

// The cache has room for 100 entries. Storing an existing name counts as a use and makes it the
// newest, so the victim is friend1 and not friend0, although friend0 came in first. The entries
// end at 5348 + 100 * 284 = 33748, which leaves the last four bytes of the block untouched.
TEST_F(TransportSettingsTest, TheHundredAndFirstFriendReplacesTheLeastRecentlyStored) {
    RawBlock raw(kBlock, 33752);
    TTransportSettings::Open();
    for (int i = 0; i < 100; ++i)
        TTransportSettings::StoreNodeInfo({"friend" + std::to_string(i), "10.0.0.1", i, 0, "", "", 0});
    EXPECT_EQ(raw.Int32(5344), 100);
    // friend0 is stored again: friend1 is now the least recently stored.
    TTransportSettings::StoreNodeInfo({"friend0", "10.0.0.2", 1000, 0, "", "", 0});
    TTransportSettings::StoreNodeInfo({"friend100", "10.0.0.3", 100, 0, "", "", 0});
    EXPECT_EQ(raw.Int32(5344), 100);
    for (const auto& [name, present] : std::vector<std::pair<std::string, bool>>{{"friend0", true},
                                                                                 {"friend1", false},
                                                                                 {"friend2", true},
                                                                                 {"friend99", true},
                                                                                 {"friend100", true}}) {
        TNodeCacheEntry e;
        e.Name = name;
        EXPECT_EQ(TTransportSettings::FindNodeInfo(e), present) << name;
    }
    // Port 1000 comes from the second store, so the entry that survived is the updated one and not
    // the original with port 0.
    TNodeCacheEntry f0;
    f0.Name = "friend0";
    TTransportSettings::FindNodeInfo(f0);
    EXPECT_EQ(f0.Port, 1000);
    // Nothing was written past the last entry.
    for (std::size_t i = 33748; i < 33752; ++i)
        EXPECT_EQ(raw.Bytes()[i], 0) << i;
}

// Other processes can write to the block, so lengths and counts read from it are limited before
// they are used. The test damages them through the raw view, past the setters that would have kept
// them in range.
TEST_F(TransportSettingsTest, ACorruptBlockIsClampedNotReadPast) {
    RawBlock raw(kBlock, 33752);
    TTransportSettings::StoreNodeInfo({"gina", "10.0.0.7", 7, 0, "", "", 0});
    // A length byte beyond its field: read as the whole field, no further.
    raw.Bytes()[5348 + 51] = 200; // Ip is [20]
    TNodeCacheEntry g;
    g.Name = "gina";
    ASSERT_TRUE(TTransportSettings::FindNodeInfo(g));
    EXPECT_EQ(g.Ip.size(), 20u);
    EXPECT_EQ(g.Ip.substr(0, 8), "10.0.0.7");
    raw.Bytes()[5260] = 255; // LocalIp is [15]
    EXPECT_EQ(TTransportSettings::GetLocalIp().size(), 15u);

    // One count above the capacity and two below zero. INT32_MIN is the special one, as its
    // negative does not fit into 32 bits and a range check that negates it would go wrong.
    for (std::int32_t corrupt : {100000, -5, INT32_MIN}) {
        std::memcpy(raw.Bytes() + 5344, &corrupt, 4);
        TNodeCacheEntry nobody;
        nobody.Name = "nobody";
        EXPECT_FALSE(TTransportSettings::FindNodeInfo(nobody));
        // Storing has to bring the count back into 1 to 100 and leave the new entry findable; a
        // count used as it stands would put the entry outside the block.
        TTransportSettings::StoreNodeInfo({"hank", "10.0.0.8", 8, 0, "", "", 0});
        EXPECT_GE(raw.Int32(5344), 1);
        EXPECT_LE(raw.Int32(5344), 100);
        TNodeCacheEntry h;
        h.Name = "hank";
        EXPECT_TRUE(TTransportSettings::FindNodeInfo(h));
    }
    // 33748 is the first byte behind the hundredth entry, so a store at index 100 would show up
    // here.
    for (std::size_t i = 33748; i < 33752; ++i)
        EXPECT_EQ(raw.Bytes()[i], 0) << i;
}

// SetSessionNumber writes the new number to the file and returns the one that was there, or -1 if
// there was none. The file holds the encoded number and a line end, and only its owner may read or
// write it.
TEST_F(TransportSettingsTest, SessionFile) {
    const std::string file = PathInfo().GetProfilePath() + "/sId.txt";
    EXPECT_EQ(TTransportSettings::SetSessionNumber(17), -1);
    std::string content;
    ASSERT_TRUE(platform::ReadWholeFile(file, content));
    EXPECT_EQ(content, VXInternalEncodeString("17") + "\r\n");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(TTransportSettings::SetSessionNumber(-42), 17);
    EXPECT_EQ(TTransportSettings::SetSessionNumber(5), -42);
    // Returns the current number and deletes the file. The second call still returns 5 with the
    // file gone, so the result does not depend on the file.
    EXPECT_EQ(TTransportSettings::CloseSession(), 5);
    EXPECT_NE(stat(file.c_str(), &st), 0);
    EXPECT_EQ(TTransportSettings::CloseSession(), 5); // no file: nothing to delete

    // A file that holds no number, or does not decode, counts as none.
    for (const std::string& bad :
         {std::string(""), VXInternalEncodeString("12x") + "\r\n", std::string("garbage\r\n"),
          std::string("\r\n") + VXInternalEncodeString("3")}) {
        // Has to run in every round, because each SetSessionNumber(1) leaves a valid file that
        // would make the next call return 1.
        platform::AtomicWriteFile(file, bad);
        EXPECT_EQ(TTransportSettings::SetSessionNumber(1), -1) << bad;
    }
}

// The user id is kept in the user table and not in the block, so the table has to exist first.
// Without a record the getter returns an empty text.
TEST_F(TransportSettingsTest, UserIdIsTheLocalUserRecord) {
    CreateUserInfoTable();
    EXPECT_EQ(TTransportSettings::GetUserId(), "");
    TTransportSettings::SetUserId("alice");
    EXPECT_EQ(TTransportSettings::GetUserId(), "alice");
    EXPECT_EQ(GetLocalUserId().UserId, "alice");
}

} // namespace
