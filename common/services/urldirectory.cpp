#include "common/services/urldirectory.h"

#include "common/base/datetime.h"
#include "common/base/debuglog.h"
#include "common/base/namedmutex.h"
#include "common/base/pathinfo.h"
#include "common/base/textutils.h"
#include "common/crypto/vxsecurity.h"
#include "common/services/qvproxy.h"
#include "common/settings/transportsettings.h"
#include "platform/files.h"
#include "platform/namedmutex.h"

#include <sys/stat.h>

#include <charconv>
#include <mutex>

const char kUrlCacheFileName[] = "uC.txt";
const char* const kUrlCacheOrder[15] = {"ADS",  "SHOP", "UPDATE",    "HELP",         "AIP",
                                        "APC",  "STP",  "DISCOVERY", "REGISTRATION", "PORT",
                                        "PING", "QOS",  "BUGS",      "SUPPORT",      "RELEASE"};

namespace {

constexpr std::size_t kUrlFieldWidth = 255;
constexpr int kDirectoryTimeoutMs = 30000;

// Threads of this process ask the directory one at a time. Lock order: this lock, then the
// mutex "TransportSettings" (a thread gives the mutex up before it takes this lock).
std::mutex g_askLock;

std::string CachePath() {
    return PathInfo().GetProfilePath() + "/" + kUrlCacheFileName;
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReadCachedValue(const char* id) {
    if (std::string(id) == "PORT")
        return std::to_string(TTransportSettings::GetPort());
    TTransportUrl url{};
    FindUrlDirectoryId(id, url);
    return TTransportSettings::ReadUrlField(url);
}

void WriteCachedValue(const char* id, const std::string& value) {
    if (std::string(id) == "PORT") {
        TTransportSettings::SetPort(DirectoryPortValue(value));
        return;
    }
    TTransportUrl url{};
    if (FindUrlDirectoryId(id, url))
        TTransportSettings::WriteUrlField(url, CutUtf8(value, kUrlFieldWidth));
}

// Gives up every level of this thread's hold on the mutex "TransportSettings" and takes them
// all back on destruction, so the directory is asked without it.
class TMutexGiveUp {
  public:
    TMutexGiveUp() : mutex_(kTransportSettingsMutex) {
        while (mutex_.Release())
            ++levels_;
    }
    ~TMutexGiveUp() { TakeBack(); }
    TMutexGiveUp(const TMutexGiveUp&) = delete;
    TMutexGiveUp& operator=(const TMutexGiveUp&) = delete;

    bool HeldBefore() const { return levels_ > 0; }
    // True when every level is held again.
    bool TakeBack() {
        for (; levels_ > 0; --levels_) {
            const auto outcome = mutex_.Wait(TMutex::kWaitMs);
            if (outcome != platform::NamedMutex::Outcome::Signalled &&
                outcome != platform::NamedMutex::Outcome::Abandoned) {
                LogException("procedure RefreshUrlDirectory",
                             "The mutex TransportSettings could not be taken back");
                levels_ = 0;
                return false;
            }
        }
        return true;
    }

  private:
    platform::NamedMutex mutex_;
    int levels_ = 0;
};

ArrayOfUrlsType AskDirectory() {
    try {
        auto urls = BindUrls(false, TTransportSettings::GetUrlIndex(), CreateSoapClient(kDirectoryTimeoutMs));
        return urls->GetUrls();
    } catch (const std::exception& e) {
        // Counts as an empty answer: the cache or the values in the block are used.
        TraceLogData("RefreshUrlDirectory", e.what());
        return {};
    }
}

void StoreOrLoad(bool asked, const ArrayOfUrlsType& answer) {
    if (!answer.empty()) {
        TTransportSettings::SetNextUrlRefresh(Now() + 1.0);
        StoreUrlDirectoryAnswer(answer);
        platform::AtomicWriteFile(CachePath(), BuildUrlCache());
        return;
    }
    if (!asked)
        return; // another thread refreshed while this one waited
    std::string content;
    const std::string path = CachePath();
    if (FileExists(path) && platform::ReadWholeFile(path, content))
        LoadUrlCache(content);
}

} // namespace

std::int32_t DirectoryPortValue(const std::string& text) {
    const std::string trimmed = TrimText(text);
    int port = 0;
    auto [ptr, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), port);
    if (trimmed.empty() || ec != std::errc() || ptr != trimmed.data() + trimmed.size() || port < 1 ||
        port > 65535)
        return 80;
    return port;
}

void StoreUrlDirectoryAnswer(const ArrayOfUrlsType& urls) {
    for (const UrlType& entry : urls) {
        const std::string id = TrimText(entry.id);
        if (id == "PORT") {
            TTransportSettings::SetPort(DirectoryPortValue(entry.url));
            continue;
        }
        TTransportUrl url{};
        if (FindUrlDirectoryId(id, url))
            TTransportSettings::WriteUrlField(url, CutUtf8(TrimText(entry.url), kUrlFieldWidth));
    }
}

std::string BuildUrlCache() {
    std::string text;
    for (const char* id : kUrlCacheOrder)
        text += VXInternalEncodeString(ReadCachedValue(id)) + "\r\n";
    return text;
}

void LoadUrlCache(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        std::string line = content.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Lines 1 to 14 as far as the file goes; line 15 (RELEASE) only when there are more than 14.
    for (std::size_t i = 0; i < lines.size() && i < 15; ++i) {
        std::string value;
        try {
            value = VXInternalDecodeString(lines[i]);
        } catch (const std::exception&) {
            value.clear(); // a line that does not decode is an empty value
        }
        WriteCachedValue(kUrlCacheOrder[i], value);
    }
}

void RefreshUrlDirectory() {
    if (Now() <= TTransportSettings::GetNextUrlRefresh())
        return;
    TMutexGiveUp giveUp;
    std::lock_guard<std::mutex> ask(g_askLock);
    bool asked = false;
    ArrayOfUrlsType answer;
    // A thread that waited here may find the answer another one stored meanwhile.
    if (Now() > TTransportSettings::GetNextUrlRefresh()) {
        asked = true;
        answer = AskDirectory();
    }
    // The answer is stored under the mutex: the caller's hold taken back, or one of our own.
    if (giveUp.HeldBefore()) {
        if (giveUp.TakeBack())
            StoreOrLoad(asked, answer);
        return;
    }
    TMutex mutex(kTransportSettingsMutex);
    TMutexLock lock(mutex);
    if (!lock.Held())
        throw Exception("The mutex TransportSettings could not be taken");
    StoreOrLoad(asked, answer);
}

void InstallUrlDirectory() {
    SetUrlDirectoryRefreshHook(&RefreshUrlDirectory);
}
