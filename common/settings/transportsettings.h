#pragma once

#include "common/base/datetime.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The transport settings: one named block, "QuorvelTransportSettings", that every deliverable maps
// when it loads. It holds the addresses of the operator's services, the ports, the proxy, the local
// addresses, the passive flag, the discovery session number, the server time and transfer
// allowance, and a cache of up to 100 friends' node records.
//
// Several processes map the block, so its layout is a binary format (below). The named mutex
// "TransportSettings" guards the URL fields and the node cache; every other field is plain shared
// memory, read and written without a lock (integers and doubles as whole words).

// Byte layout of the block. Short string [n]: a length byte and n characters. Stored in the
// shared block by every deliverable: never change an offset.
namespace transportlayout {
constexpr std::size_t kSize = 33752;
constexpr std::size_t kUrlWidth = 255; // every URL field is a short string [255]
constexpr std::size_t kPort = 0;       // int32, the configured port (directory id PORT)
constexpr std::size_t kDiscoveryUrl = 4;
constexpr std::size_t kRegistrationUrl = 260;
constexpr std::size_t kBugsUrl = 516;
constexpr std::size_t kSupportUrl = 772;
constexpr std::size_t kReleaseUrl = 1028;
constexpr std::size_t kConnectTestUrl = 1284;
constexpr std::size_t kFirstRunUrl = 1540;
constexpr std::size_t kAipUrl = 1796;
constexpr std::size_t kStpUrl = 2052;
constexpr std::size_t kQosUrl = 2308;
constexpr std::size_t kApcUrl = 2564;
constexpr std::size_t kPingUrl = 2820;
constexpr std::size_t kProxyAddress = 3076;  // [255]
constexpr std::size_t kProxyPort = 3332;     // int32
constexpr std::size_t kProxyUser = 3336;     // [255]
constexpr std::size_t kProxyPassword = 3592; // [255]
constexpr std::size_t kHelpUrl = 3848;
constexpr std::size_t kUpdateUrl = 4104;
constexpr std::size_t kSessionNumber = 4360; // int32
constexpr std::size_t kPingTime = 4364;      // int32, ms
constexpr std::size_t kExternalPort = 4368;  // int32
constexpr std::size_t kAdsUrl = 4372;
constexpr std::size_t kShopUrl = 4628;
constexpr std::size_t kBuildDigest = 4884;        // [50]
constexpr std::size_t kVersion = 4935;            // [50]
constexpr std::size_t kServerTime = 4992;         // double
constexpr std::size_t kDataAllowance = 5000;      // int32
constexpr std::size_t kUrlIndex = 5004;           // [255]
constexpr std::size_t kLocalIp = 5260;            // [15]
constexpr std::size_t kLocalServerAddress = 5276; // [50]
constexpr std::size_t kPassive = 5327;            // byte
constexpr std::size_t kNetworkPerformance = 5328; // byte
constexpr std::size_t kProxyType = 5329;          // byte
constexpr std::size_t kNextUrlRefresh = 5336;     // double
constexpr std::size_t kNodeCount = 5344;          // int32, entries in use
constexpr std::size_t kNodeCache = 5348;
constexpr std::size_t kNodeCapacity = 100;
constexpr std::size_t kTail = 33748; // 4 unused bytes

// One node cache entry (284 bytes).
constexpr std::size_t kEntrySize = 284;
constexpr std::size_t kEntryName = 0;      // [50]
constexpr std::size_t kEntryIp = 51;       // [20]
constexpr std::size_t kEntryPort = 72;     // int32
constexpr std::size_t kEntryReserved = 76; // byte
constexpr std::size_t kEntryStatus = 77;   // [50]
constexpr std::size_t kEntryPuk = 128;     // [150]
constexpr std::size_t kEntryFlags = 280;   // int32

static_assert(kNodeCache + kNodeCapacity * kEntrySize == kTail);
static_assert(kTail + 4 == kSize);
} // namespace transportlayout

// The URL fields of the block, one per id of the URL directory.
enum class TTransportUrl {
    Discovery,
    Registration,
    Bugs,
    Support,
    Release,
    ConnectTest,
    FirstRun,
    Aip,
    Stp,
    Qos,
    Apc,
    Ping,
    Help,
    Update,
    Ads,
    Shop,
};

// The URL directory's id of a field ("DISCOVERY", "CONNECT TEST", ...).
const char* UrlDirectoryId(TTransportUrl url);
// The field of a directory id, compared case-sensitively; false for an unknown id (and for "PORT",
// which is a number, not a URL).
bool FindUrlDirectoryId(const std::string& id, TTransportUrl& url);

// A friend's node as the cache keeps it. Texts longer than their field are cut to it: Name 50,
// Ip 20, Status 50, Puk 150 bytes.
struct TNodeCacheEntry {
    std::string Name; // the friend's user id: the key
    std::string Ip;
    std::int32_t Port = 0;
    std::uint8_t Reserved = 0; // copied with the entry
    std::string Status;
    std::string Puk; // the friend's public key text
    std::int32_t Flags = 0;
};

// The name of the mutex that guards the URL fields and the node cache.
extern const char kTransportSettingsMutex[];
// The URL directory asked when HKEY_LOCAL_MACHINE "Software\Quorvel\Harbrook" has no "Brain".
extern const char kDefaultUrlIndex[];

// Runs before every URL read, with the mutex "TransportSettings" held by the calling thread (the
// mutex is recursive, so the hook may take it again). The URL directory client installs it; until
// then URL reads refresh nothing. An exception from the hook is logged and the stored URL is read
// all the same.
using TUrlDirectoryRefreshHook = void (*)();
void SetUrlDirectoryRefreshHook(TUrlDirectoryRefreshHook hook);

class TTransportSettings {
  public:
    // Maps the block (creating it with its defaults and the registry's values when no process maps
    // it yet). Every method opens it on first use; Open is for start-up, where a failure should show.
    static void Open();
    // Unmaps the block and frees the mutex (module end; tests between homes).
    static void Close();

    // URL reads: each takes the mutex, runs the refresh hook, reads its field and releases the
    // mutex. When the mutex cannot be taken the read is refused and gives an empty text.
    static std::string GetDiscoveryUrl();
    static std::string GetRegistrationUrl();
    static std::string GetBugsUrl();
    static std::string GetSupportUrl();
    static std::string GetReleaseUrl();
    static std::string GetConnectTestUrl();
    static std::string GetFirstRunUrl();
    static std::string GetAipUrl();
    static std::string GetStpUrl();
    static std::string GetQosUrl();
    static std::string GetApcUrl();
    static std::string GetPingUrl();
    static std::string GetUpdateUrl();
    static std::string GetAdsUrl();

    // For the URL directory client, which runs under the mutex: the fields as they are (no lock, no
    // refresh), the configured port and the time of the next refresh.
    static std::string ReadUrlField(TTransportUrl url);
    static void WriteUrlField(TTransportUrl url, const std::string& value);
    static void SetPort(std::int32_t port);
    static TDateTime GetNextUrlRefresh();
    static void SetNextUrlRefresh(TDateTime value);
    static std::string GetUrlIndex();

    static std::int32_t GetPort();
    static std::int32_t GetExternalPort();
    static void SetExternalPort(std::int32_t port);
    static std::int32_t GetPingTime();
    static void SetPingTime(std::int32_t ms);
    static TDateTime GetServerTime();
    static void SetServerTime(TDateTime value);
    static std::int32_t GetDataAllowance();
    static void SetDataAllowance(std::int32_t value);
    static std::string GetLocalServerAddress();
    static void SetLocalServerAddress(const std::string& address);
    static std::string GetBuildDigest();
    static std::string GetVersion();

    // The setters also write HKEY_CURRENT_USER "Software\Quorvel\VXTransport" ("LocalIp",
    // "Passive", "ProxyAddress", "ProxyPort", "ProxyUser", "ProxyPassword").
    static std::string GetLocalIp();
    static void SetLocalIp(const std::string& ip);
    static bool GetPassive();
    static void SetPassive(bool passive);
    static std::string GetProxyAddress();
    static void SetProxyAddress(const std::string& address);
    static std::int32_t GetProxyPort();
    static void SetProxyPort(std::int32_t port);
    static std::string GetProxyUser();
    static void SetProxyUser(const std::string& user);
    static std::string GetProxyPassword();
    static void SetProxyPassword(const std::string& password);

    // The local user's id, kept in the info database (not in the block); empty and ignored while
    // the program is not installed.
    static std::string GetUserId();
    static void SetUserId(const std::string& userId);

    // Stores n and keeps it in "sId.txt" of the profile folder; returns the number the file held
    // before (-1 when there was none or it was not a number).
    static std::int32_t SetSessionNumber(std::int32_t n);
    // The stored session number; "sId.txt" is deleted.
    static std::int32_t CloseSession();

    // The node cache. FindNodeInfo fills entry from the cached record of entry.Name (compared
    // exactly, case-sensitively) and says whether there was one. StoreNodeInfo replaces the record
    // of the same Name or adds one; with all 100 entries in use the least recently stored entry
    // makes way. An empty Name finds and stores nothing.
    static void ClearNodeCache();
    static bool FindNodeInfo(TNodeCacheEntry& entry);
    static void StoreNodeInfo(const TNodeCacheEntry& entry);
};
