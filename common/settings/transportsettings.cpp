/*
 * Holds the transport settings in one shared memory block and copies the user's own choices to the
 * registry, from which a later block starts. The process that creates the block fills it; after
 * that, getters and setters work directly on fields at fixed offsets. URL reads and the node cache
 * also take the named mutex, and URL reads run the refresh hook under it first. Those guarded
 * steps log a failure and carry on with an empty result or none, while the plain accessors let
 * exceptions reach the caller. The session number is also kept in a file in the profile folder.
 */
#include "common/settings/transportsettings.h"

#include "common/base/debuglog.h"
#include "common/base/namedmutex.h"
#include "common/base/pathinfo.h"
#include "common/base/programversion.h"
#include "common/crypto/vxsecurity.h"
#include "common/db/userinfo.h"
#include "common/settings/blockfields.h"
#include "common/settings/settingsblock.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/services.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

using namespace transportlayout;
using platform::Hive;
using platform::Registry;

const char kTransportSettingsMutex[] = "TransportSettings";
// The operator's hosts are configured (HKEY_LOCAL_MACHINE "Software\Quorvel\Harbrook" value
// "Brain"); built-in defaults name reserved ".invalid" hosts, so an unconfigured program never
// reaches someone else's server.
const char kDefaultUrlIndex[] = "https://directory.quorvel.invalid/soap/index.xml";

namespace {

// Processes find the same block by this name, so they must agree on the field layout behind it.
const char kBlockName[] = "QuorvelTransportSettings";
const char kTransportKey[] = "Software\\Quorvel\\VXTransport";
const char kHarbrookKey[] = "Software\\Quorvel\\Harbrook";
const char kSessionFile[] = "/sId.txt";
// What the build digest is made from: the product and its version.
const char kBuildName[] = "Quorvel for Linux 0.1";

// Widths of the text fields. A field must be read with the width it is written with, and the
// creator's writes in InitialiseBlock count too.
constexpr std::size_t kShortUrl = 255;
constexpr std::size_t kIpWidth = 15;
constexpr std::size_t kText50 = 50;

struct UrlField {
    TTransportUrl url;
    const char* id;
    std::size_t offset;
};

// Ties each URL to its directory id and its place in the block. Lookups go both ways through this
// table, so a new TTransportUrl value needs a row here before any function can use it.
const UrlField kUrlFields[] = {
    {TTransportUrl::Discovery, "DISCOVERY", kDiscoveryUrl},
    {TTransportUrl::Registration, "REGISTRATION", kRegistrationUrl},
    {TTransportUrl::Bugs, "BUGS", kBugsUrl},
    {TTransportUrl::Support, "SUPPORT", kSupportUrl},
    {TTransportUrl::Release, "RELEASE", kReleaseUrl},
    {TTransportUrl::ConnectTest, "CONNECT TEST", kConnectTestUrl},
    {TTransportUrl::FirstRun, "FIRST RUN", kFirstRunUrl},
    {TTransportUrl::Aip, "AIP", kAipUrl},
    {TTransportUrl::Stp, "STP", kStpUrl},
    {TTransportUrl::Qos, "QOS", kQosUrl},
    {TTransportUrl::Apc, "APC", kApcUrl},
    {TTransportUrl::Ping, "PING", kPingUrl},
    {TTransportUrl::Help, "HELP", kHelpUrl},
    {TTransportUrl::Update, "UPDATE", kUpdateUrl},
    {TTransportUrl::Ads, "ADS", kAdsUrl},
    {TTransportUrl::Shop, "SHOP", kShopUrl},
};

const UrlField& FieldOf(TTransportUrl url) {
    for (const auto& f : kUrlFields)
        if (f.url == url)
            return f;
    // Reached for a value without a row. ReadUrl logs this and returns an empty text;
    // UrlDirectoryId and the raw field accessors pass it on to their caller.
    throw Exception("Unknown URL field");
}

// Null until a hook is set, and URL reads then return just what the block holds. Atomic because it
// may be set while another thread is reading a URL.
std::atomic<TUrlDirectoryRefreshHook> g_refreshHook{nullptr};

std::optional<std::int64_t> ReadRegInteger(Hive hive, const char* key, const char* name) {
    auto v = Registry::ReadValue(hive, key, name);
    if (!v || v->type != platform::RegType::Integer)
        return std::nullopt;
    return v->number;
}

// A string that is present but empty counts as set, so it replaces the default.
std::optional<std::string> ReadRegString(Hive hive, const char* key, const char* name) {
    auto v = Registry::ReadValue(hive, key, name);
    if (!v || v->type != platform::RegType::String)
        return std::nullopt;
    return v->text;
}

// Registry integers are 64 bits wide and the block's are 32. Clamping keeps the sign and stops at
// the limit: 3000000000 becomes 2147483647 instead of wrapping to a negative number.
std::int32_t ClampInt32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The creator's start: the defaults, then what the registry holds. Runs before any other process
// can map the block.
void InitialiseBlock(unsigned char* p) {
    using namespace blockfields;
    WriteInt32(p, kPort, 80);
    WriteInt32(p, kPingTime, 10000);
    WriteInt32(p, kExternalPort, 80);
    WriteShortString(p, kVersion, kText50, kProgramVersion);
    WriteShortString(p, kLocalServerAddress, kText50, "127.0.0.1");
    WriteByte(p, kNetworkPerformance, 1);

    // Each value present overrides its default; a value of the wrong type is passed over.
    if (auto v = ReadRegInteger(Hive::CurrentUser, kTransportKey, "Passive"))
        WriteByte(p, kPassive, *v != 0 ? 1 : 0);
    if (auto v = ReadRegString(Hive::CurrentUser, kTransportKey, "LocalIp"))
        WriteShortString(p, kLocalIp, kIpWidth, *v);
    if (auto v = ReadRegInteger(Hive::CurrentUser, kTransportKey, "NetworkPerformance"))
        WriteByte(p, kNetworkPerformance, static_cast<std::uint8_t>(*v));
    if (auto v = ReadRegString(Hive::CurrentUser, kTransportKey, "ProxyAddress"))
        WriteShortString(p, kProxyAddress, kShortUrl, *v);
    if (auto v = ReadRegInteger(Hive::CurrentUser, kTransportKey, "ProxyPort"))
        WriteInt32(p, kProxyPort, ClampInt32(*v));
    if (auto v = ReadRegString(Hive::CurrentUser, kTransportKey, "ProxyUser"))
        WriteShortString(p, kProxyUser, kShortUrl, *v);
    if (auto v = ReadRegString(Hive::CurrentUser, kTransportKey, "ProxyPassword"))
        WriteShortString(p, kProxyPassword, kShortUrl, *v);
    if (auto v = ReadRegInteger(Hive::CurrentUser, kTransportKey, "ProxyType"))
        WriteByte(p, kProxyType, static_cast<std::uint8_t>(*v));

    // Hashed once by the creator; GetBuildDigest then only reads the stored text.
    WriteShortString(p, kBuildDigest, kText50, VXHashString(kBuildName));

    auto brain = ReadRegString(Hive::LocalMachine, kHarbrookKey, "Brain");
    WriteShortString(p, kUrlIndex, kShortUrl, brain ? *brain : std::string(kDefaultUrlIndex));
    // Takes the place of the version written among the defaults when the machine hive names one.
    auto version = ReadRegString(Hive::LocalMachine, kHarbrookKey, "Version");
    WriteShortString(p, kVersion, kText50, version ? *version : std::string(kProgramVersion));

    // The first URL read asks the directory.
    WriteDouble(p, kNextUrlRefresh, 0);
}

// The process's view of the block. The block keeps the named mutex open for the life of the
// mapping; each operation takes it through an object of its own, since a TMutex records the
// outcome of its last wait and is not meant to be shared between threads.
TSettingsBlock& Block() {
    // Made once, even when several threads arrive together, and never deleted, so it can still be
    // used by code that runs late in the program's exit, such as the closing entry at the end.
    static auto* block = new TSettingsBlock(kBlockName, kSize, &InitialiseBlock, kTransportSettingsMutex);
    return *block;
}

unsigned char* Data() {
    return Block().Data();
}

// Refuses a guarded step when the mutex cannot be had.
void RequireLock(const TMutexLock& lock) {
    // The exception lands in the caller's own handler, which logs it, so a step is skipped as a
    // whole rather than run without the lock.
    if (!lock.Held())
        throw Exception("The mutex TransportSettings could not be taken");
}

// The common path of the URL getters: map the block, take the mutex, let the hook bring the URLs
// up to date, then read the field. Any failure outside the hook gives an empty text, which a
// caller cannot tell from a URL that is not set. The operation only names the getter in the log.
std::string ReadUrl(TTransportUrl url, const char* operation) {
    try {
        unsigned char* p = Data();
        TMutex mutex(kTransportSettingsMutex);
        TMutexLock lock(mutex);
        RequireLock(lock);
        // Called on every URL read; whether a refresh is due is not checked here. The mutex is
        // held meanwhile, so other guarded steps, in other processes too, wait until the hook
        // returns. A hook should use ReadUrlField and WriteUrlField, since a URL getter would lead
        // back into this function.
        if (TUrlDirectoryRefreshHook hook = g_refreshHook.load()) {
            try {
                hook();
            } catch (const std::exception& e) {
                // A failed refresh is not a failed read: the URL last stored in the block is still
                // returned.
                LogException("procedure RefreshUrlDirectory", e);
            }
        }
        return blockfields::ReadShortString(p, FieldOf(url).offset, kUrlWidth);
    } catch (const std::exception& e) {
        LogException(std::string("TTransportSettings.") + operation, e);
        return {};
    }
}

// The node cache's count as stored, brought back into 0..100 when another process (or a fault)
// left it outside.
std::size_t NodeCount(unsigned char* p) {
    // The callers index entries up to this count, so the clamp is what keeps them inside the
    // cache. A stored -1 counts as an empty cache.
    const std::int32_t n = blockfields::ReadInt32(p, kNodeCount);
    return static_cast<std::size_t>(std::clamp<std::int32_t>(n, 0, static_cast<std::int32_t>(kNodeCapacity)));
}

// No range check here: the index must come from a count that NodeCount has bounded.
unsigned char* Entry(unsigned char* p, std::size_t index) {
    return p + kNodeCache + index * kEntrySize;
}

std::string EntryName(unsigned char* entry) {
    return blockfields::ReadShortString(entry, kEntryName, kText50);
}

void WriteEntry(unsigned char* entry, const TNodeCacheEntry& e) {
    using namespace blockfields;
    // Cleared first, so a text shorter than the one it replaces leaves no old bytes behind it.
    std::memset(entry, 0, kEntrySize);
    WriteShortString(entry, kEntryName, kText50, e.Name);
    WriteShortString(entry, kEntryIp, 20, e.Ip);
    // Copied by bytes, since an int32 inside a packed entry need not lie on an aligned address.
    std::memcpy(entry + kEntryPort, &e.Port, 4);
    entry[kEntryReserved] = e.Reserved;
    WriteShortString(entry, kEntryStatus, kText50, e.Status);
    WriteShortString(entry, kEntryPuk, 150, e.Puk);
    std::memcpy(entry + kEntryFlags, &e.Flags, 4);
}

// Leaves Name alone, so the caller keeps the full name it searched with even when the stored one
// was cut.
void ReadEntry(unsigned char* entry, TNodeCacheEntry& e) {
    using namespace blockfields;
    e.Ip = ReadShortString(entry, kEntryIp, 20);
    std::memcpy(&e.Port, entry + kEntryPort, 4);
    e.Reserved = entry[kEntryReserved];
    e.Status = ReadShortString(entry, kEntryStatus, kText50);
    e.Puk = ReadShortString(entry, kEntryPuk, 150);
    std::memcpy(&e.Flags, entry + kEntryFlags, 4);
}

// Writes under the key that InitialiseBlock reads, so the names used by the setters must match the
// ones there.
void WriteRegString(const char* name, const std::string& value) {
    Registry::WriteString(Hive::CurrentUser, kTransportKey, name, value);
}

std::string SessionFile() {
    return PathInfo().GetProfilePath() + kSessionFile;
}

// A decimal int32 with an optional sign and blanks around it; nullopt for anything else.
std::optional<std::int32_t> ParseInt32(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::nullopt;
    // Cuts the blanks at both ends: in " 42 " the first digit is at 1 and the last at 2, so 2
    // characters are kept.
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    const char* b = text.data();
    const char* e = b + text.size();
    // std::from_chars takes a leading minus but not a plus, so the plus is skipped by hand.
    if (*b == '+')
        ++b;
    std::int32_t v = 0;
    auto [ptr, ec] = std::from_chars(b, e, v);
    // Both checks are needed: ec reports text without digits or a number out of range, and ptr
    // short of the end reports a tail, as in "12a".
    if (ec != std::errc() || ptr != e)
        return std::nullopt;
    return v;
}

std::string FirstLine(const std::string& text) {
    // Without a line end the search gives npos, and substr then returns the whole text.
    return text.substr(0, text.find_first_of("\r\n"));
}

} // namespace

const char* UrlDirectoryId(TTransportUrl url) {
    return FieldOf(url).id;
}

// Compares exactly, case included. When the id is unknown, url keeps the value it came with.
bool FindUrlDirectoryId(const std::string& id, TTransportUrl& url) {
    for (const auto& f : kUrlFields)
        if (id == f.id) {
            url = f.url;
            return true;
        }
    return false;
}

// Passing null turns refreshing off again.
void SetUrlDirectoryRefreshHook(TUrlDirectoryRefreshHook hook) {
    g_refreshHook.store(hook);
}

// Maps the block ahead of its first use, so that a failure to map shows here as an exception and
// not later in some getter.
void TTransportSettings::Open() {
    Data();
}

void TTransportSettings::Close() {
    // Not final: the next access through Data maps the block again.
    Block().Close();
}

std::string TTransportSettings::GetDiscoveryUrl() {
    return ReadUrl(TTransportUrl::Discovery, "GetDiscoveryUrl");
}
std::string TTransportSettings::GetRegistrationUrl() {
    return ReadUrl(TTransportUrl::Registration, "GetRegistrationUrl");
}
std::string TTransportSettings::GetBugsUrl() {
    return ReadUrl(TTransportUrl::Bugs, "GetBugsUrl");
}
std::string TTransportSettings::GetSupportUrl() {
    return ReadUrl(TTransportUrl::Support, "GetSupportUrl");
}
std::string TTransportSettings::GetReleaseUrl() {
    return ReadUrl(TTransportUrl::Release, "GetReleaseUrl");
}
std::string TTransportSettings::GetConnectTestUrl() {
    return ReadUrl(TTransportUrl::ConnectTest, "GetConnectTestUrl");
}
std::string TTransportSettings::GetFirstRunUrl() {
    return ReadUrl(TTransportUrl::FirstRun, "GetFirstRunUrl");
}
std::string TTransportSettings::GetAipUrl() {
    return ReadUrl(TTransportUrl::Aip, "GetAipUrl");
}
std::string TTransportSettings::GetStpUrl() {
    return ReadUrl(TTransportUrl::Stp, "GetStpUrl");
}
std::string TTransportSettings::GetQosUrl() {
    return ReadUrl(TTransportUrl::Qos, "GetQosUrl");
}
std::string TTransportSettings::GetApcUrl() {
    return ReadUrl(TTransportUrl::Apc, "GetApcUrl");
}
std::string TTransportSettings::GetPingUrl() {
    return ReadUrl(TTransportUrl::Ping, "GetPingUrl");
}
std::string TTransportSettings::GetUpdateUrl() {
    return ReadUrl(TTransportUrl::Update, "GetUpdateUrl");
}
std::string TTransportSettings::GetAdsUrl() {
    return ReadUrl(TTransportUrl::Ads, "GetAdsUrl");
}

// Reads the field as it stands, without the hook and without the mutex, and lets exceptions
// through, unlike the URL getters.
std::string TTransportSettings::ReadUrlField(TTransportUrl url) {
    return blockfields::ReadShortString(Data(), FieldOf(url).offset, kUrlWidth);
}
// Takes no mutex of its own. Code that changes several URLs as one step must hold it, as a hook
// called from ReadUrl already does.
void TTransportSettings::WriteUrlField(TTransportUrl url, const std::string& value) {
    blockfields::WriteShortString(Data(), FieldOf(url).offset, kUrlWidth, value);
}
// Changes the block only: no registry value is written, so a newly created block starts at the
// default port again.
void TTransportSettings::SetPort(std::int32_t port) {
    blockfields::WriteInt32(Data(), kPort, port);
}
TDateTime TTransportSettings::GetNextUrlRefresh() {
    return blockfields::ReadDouble(Data(), kNextUrlRefresh);
}
void TTransportSettings::SetNextUrlRefresh(TDateTime value) {
    blockfields::WriteDouble(Data(), kNextUrlRefresh, value);
}
std::string TTransportSettings::GetUrlIndex() {
    return blockfields::ReadShortString(Data(), kUrlIndex, kShortUrl);
}

std::int32_t TTransportSettings::GetPort() {
    return blockfields::ReadInt32(Data(), kPort);
}
std::int32_t TTransportSettings::GetExternalPort() {
    return blockfields::ReadInt32(Data(), kExternalPort);
}
void TTransportSettings::SetExternalPort(std::int32_t port) {
    blockfields::WriteInt32(Data(), kExternalPort, port);
}
std::int32_t TTransportSettings::GetPingTime() {
    return blockfields::ReadInt32(Data(), kPingTime);
}
// Kept in the block only, like the ports; a new block starts at 10000.
void TTransportSettings::SetPingTime(std::int32_t ms) {
    blockfields::WriteInt32(Data(), kPingTime, ms);
}
TDateTime TTransportSettings::GetServerTime() {
    return blockfields::ReadDouble(Data(), kServerTime);
}
void TTransportSettings::SetServerTime(TDateTime value) {
    blockfields::WriteDouble(Data(), kServerTime, value);
}
std::int32_t TTransportSettings::GetDataAllowance() {
    return blockfields::ReadInt32(Data(), kDataAllowance);
}
void TTransportSettings::SetDataAllowance(std::int32_t value) {
    blockfields::WriteInt32(Data(), kDataAllowance, value);
}
std::string TTransportSettings::GetLocalServerAddress() {
    return blockfields::ReadShortString(Data(), kLocalServerAddress, kText50);
}
void TTransportSettings::SetLocalServerAddress(const std::string& address) {
    blockfields::WriteShortString(Data(), kLocalServerAddress, kText50, address);
}
std::string TTransportSettings::GetBuildDigest() {
    return blockfields::ReadShortString(Data(), kBuildDigest, kText50);
}
std::string TTransportSettings::GetVersion() {
    return blockfields::ReadShortString(Data(), kVersion, kText50);
}

std::string TTransportSettings::GetLocalIp() {
    return blockfields::ReadShortString(Data(), kLocalIp, kIpWidth);
}
void TTransportSettings::SetLocalIp(const std::string& ip) {
    // The block comes first, so processes sharing it see the address at once; the registry copy
    // serves the next block. The registry gets the text as given, not cut to the field's width.
    blockfields::WriteShortString(Data(), kLocalIp, kIpWidth, ip);
    WriteRegString("LocalIp", ip);
}
bool TTransportSettings::GetPassive() {
    return blockfields::ReadByte(Data(), kPassive) != 0;
}
void TTransportSettings::SetPassive(bool passive) {
    // Stored as 0 or 1 in both places, though on reading any other value than 0 counts as passive.
    blockfields::WriteByte(Data(), kPassive, passive ? 1 : 0);
    Registry::WriteInteger(Hive::CurrentUser, kTransportKey, "Passive", passive ? 1 : 0);
}
std::string TTransportSettings::GetProxyAddress() {
    return blockfields::ReadShortString(Data(), kProxyAddress, kShortUrl);
}
void TTransportSettings::SetProxyAddress(const std::string& address) {
    blockfields::WriteShortString(Data(), kProxyAddress, kShortUrl, address);
    WriteRegString("ProxyAddress", address);
}
std::int32_t TTransportSettings::GetProxyPort() {
    return blockfields::ReadInt32(Data(), kProxyPort);
}
void TTransportSettings::SetProxyPort(std::int32_t port) {
    // The same pair of writes as for the other proxy settings: the block for now, the registry for
    // the next block. If the registry write throws, the block already holds the new port.
    blockfields::WriteInt32(Data(), kProxyPort, port);
    Registry::WriteInteger(Hive::CurrentUser, kTransportKey, "ProxyPort", port);
}
std::string TTransportSettings::GetProxyUser() {
    return blockfields::ReadShortString(Data(), kProxyUser, kShortUrl);
}
void TTransportSettings::SetProxyUser(const std::string& user) {
    blockfields::WriteShortString(Data(), kProxyUser, kShortUrl, user);
    WriteRegString("ProxyUser", user);
}
std::string TTransportSettings::GetProxyPassword() {
    return blockfields::ReadShortString(Data(), kProxyPassword, kShortUrl);
}
void TTransportSettings::SetProxyPassword(const std::string& password) {
    blockfields::WriteShortString(Data(), kProxyPassword, kShortUrl, password);
    WriteRegString("ProxyPassword", password);
}

std::string TTransportSettings::GetUserId() {
    // Comes from the local user data, not from the block, so it needs no mapping.
    return GetLocalUserId().UserId;
}

void TTransportSettings::SetUserId(const std::string& userId) {
    SetLocalUserId(TLocalUserData{userId});
}

// Records the number in the block and the session file, and returns the one the file held before.
// CloseSession deletes that file, so a number coming back means it was left there by an earlier
// session. With 41 in the file, a call with 42 returns 41 and leaves 42. The result is -1 when the
// file cannot be read or holds no number.
std::int32_t TTransportSettings::SetSessionNumber(std::int32_t n) {
    try {
        blockfields::WriteInt32(Data(), kSessionNumber, n);
        const std::string path = SessionFile();
        std::int32_t previous = -1;
        std::string content;
        // The old number has to be read before the write below replaces the file.
        if (platform::ReadWholeFile(path, content)) {
            std::string number;
            try {
                number = VXInternalDecodeString(FirstLine(content));
            } catch (const Exception&) {
                number.clear(); // a line that does not decode is not a number
            }
            previous = ParseInt32(number).value_or(-1);
        }
        platform::AtomicWriteFile(path, VXInternalEncodeString(std::to_string(n)) + "\r\n");
        return previous;
    } catch (const std::exception& e) {
        LogException("TTransportSettings.SetSessionNumber", e);
        // Logged and passed on, unlike in the cache methods: the caller must learn that the number
        // may not have been recorded.
        throw;
    }
}

std::int32_t TTransportSettings::CloseSession() {
    // Taken from the block, not the file, and not reset, so a second call returns the same number.
    const std::int32_t n = blockfields::ReadInt32(Data(), kSessionNumber);
    // A file that is already gone is the wanted outcome. Other errors are logged only, and the
    // number is still returned.
    if (std::remove(SessionFile().c_str()) != 0 && errno != ENOENT)
        LogException("TTransportSettings.CloseSession",
                     "Cannot delete " + SessionFile() + ": " + std::strerror(errno));
    return n;
}

void TTransportSettings::ClearNodeCache() {
    try {
        unsigned char* p = Data();
        TMutex mutex(kTransportSettingsMutex);
        TMutexLock lock(mutex);
        RequireLock(lock);
        // Resetting the count is enough: entries beyond it are not looked at, and WriteEntry
        // clears a place before using it again.
        blockfields::WriteInt32(p, kNodeCount, 0);
    } catch (const std::exception& e) {
        LogException("TTransportSettings.ClearNodeCache", e);
    }
}

// Fills in the entry when its name is cached. On a miss the entry is unchanged, and a failure is
// logged and then looks like a miss. A hit does not alter the order of the cache, so only storing
// keeps a node from being pushed out.
bool TTransportSettings::FindNodeInfo(TNodeCacheEntry& entry) {
    if (entry.Name.empty())
        return false;
    try {
        unsigned char* p = Data();
        // The cached names are cut to their field: look for the name as it would be stored.
        const std::string name = blockfields::CutUtf8(entry.Name, kText50);
        TMutex mutex(kTransportSettingsMutex);
        TMutexLock lock(mutex);
        RequireLock(lock);
        const std::size_t count = NodeCount(p);
        for (std::size_t i = 0; i < count; ++i) {
            unsigned char* e = Entry(p, i);
            // Compared in cut form and with case, so names that differ only beyond the field's
            // width share one entry.
            if (EntryName(e) == name) {
                ReadEntry(e, entry);
                return true;
            }
        }
        return false;
    } catch (const std::exception& e) {
        LogException("TTransportSettings.FindNodeInfo", e);
        return false;
    }
}

// Adds or renews a node's entry. A failure is only logged, as the cache can do without the entry.
void TTransportSettings::StoreNodeInfo(const TNodeCacheEntry& entry) {
    if (entry.Name.empty())
        return;
    try {
        unsigned char* p = Data();
        const std::string name = blockfields::CutUtf8(entry.Name, kText50);
        TMutex mutex(kTransportSettingsMutex);
        TMutexLock lock(mutex);
        RequireLock(lock);
        std::size_t count = NodeCount(p);
        // The entries are kept in the order they were stored, the least recent first: a stored
        // entry moves to the end, and a new one with the cache full pushes out the first.
        std::size_t found = count;
        for (std::size_t i = 0; i < count; ++i)
            if (EntryName(Entry(p, i)) == name) {
                found = i;
                break;
            }
        if (found == count && count == kNodeCapacity)
            found = 0;
        if (found < count) {
            // Closes the gap. With 5 entries and a match at 1, the 3 behind it move down, count
            // becomes 4, the entry is written at 4 and 5 is stored again. For a match in the last
            // place nothing is moved. The ranges overlap, which memmove allows and memcpy does
            // not.
            std::memmove(Entry(p, found), Entry(p, found + 1), (count - found - 1) * kEntrySize);
            --count;
        }
        WriteEntry(Entry(p, count), entry);
        // One more than the index just written. A full cache dropped its first entry above, so the
        // count never passes kNodeCapacity.
        blockfields::WriteInt32(p, kNodeCount, static_cast<std::int32_t>(count + 1));
    } catch (const std::exception& e) {
        LogException("TTransportSettings.StoreNodeInfo", e);
    }
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
// A static object, so the entry is made as the program starts, without a call from elsewhere.
const platform::TServiceEntry closeTransportSettings(platform::TService::TransportSettings,
                                                     "TransportSettings", &TTransportSettings::Close);
} // namespace
