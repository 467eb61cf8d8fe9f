#include "network/qvcorelog.h"

#include "common/base/debuglog.h"
#include "common/base/namedmutex.h"
#include "common/base/pathinfo.h"
#include "network/logsettings.h"
#include "platform/exception.h"
#include "platform/filewatch.h"
#include "platform/requestscope.h"
#include "platform/services.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

const char kAuditLogMutex[] = "QVLogMutex";

namespace {

// How many taken numbers the start skips before it gives up (a file of the next number exists
// when the running number was lost, say with the registry).
constexpr int kMaxNumberTries = 10000;

locale_t UserTimeLocale() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
        if (l == static_cast<locale_t>(nullptr))
            l = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

std::string FormatLocal(const char* format, const std::tm& local) {
    char buf[128];
    const locale_t loc = UserTimeLocale();
    std::size_t n = loc != static_cast<locale_t>(nullptr) ? strftime_l(buf, sizeof buf, format, &local, loc)
                                                          : strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

std::tm LocalNow() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

std::string ErrorText(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

// Largest size of one audit file; an entry that would pass it starts the next file.
std::atomic<std::uint64_t> gMaxFileSize{8ull * 1024 * 1024};
// Longest header field and plug-in line kept in an entry; the rest is cut.
constexpr std::size_t kMaxFieldBytes = 256;
constexpr std::size_t kMaxLineBytes = 4096;

// Whether a name in the folder is one of the audit log's own files.
bool IsAuditFile(const std::string& name) {
    return name.rfind("Audit Log ", 0) == 0 && name.size() > 14 && name.ends_with(".txt");
}

// Counts the audit log's own plain files in the folder and, when there are at least logMax of
// them, deletes the one with the oldest time stamp (the first found wins a tie). Nothing else in
// the folder is counted or removed; symbolic links are not plain files.
void MakeRoom(const std::string& folder, std::int32_t logMax) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    long count = 0;
    std::string oldest;
    timespec oldestTime{};
    while (dirent* d = readdir(dir)) {
        if (!IsAuditFile(d->d_name))
            continue;
        const std::string path = folder + "/" + d->d_name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        ++count;
        const timespec& m = st.st_mtim;
        if (oldest.empty() || m.tv_sec < oldestTime.tv_sec ||
            (m.tv_sec == oldestTime.tv_sec && m.tv_nsec < oldestTime.tv_nsec)) {
            oldest = path;
            oldestTime = m;
        }
    }
    closedir(dir);
    if (count >= logMax && !oldest.empty())
        ::unlink(oldest.c_str());
}

void WriteAll(int fd, const std::string& data, const std::string& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Exception(ErrorText("Cannot write the audit log", path));
        }
        done += static_cast<std::size_t>(n);
    }
}

// Text of a peer kept on the entry's one line: a backslash, CR, LF and (unless kept) TAB are
// written as \\, \r, \n and \t, any other control character as \xHH, so no text can end the
// entry or start a forged one. Longer text is cut at limit bytes and marked with "...".
void AppendEscaped(std::string& out, const std::string& text, bool keepTabs, std::size_t limit) {
    static const char kHex[] = "0123456789ABCDEF";
    const bool cut = text.size() > limit;
    out.reserve(out.size() + std::min(text.size(), limit) + 8);
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t' && !keepTabs)
            out += "\\t";
        else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else
            out += static_cast<char>(c);
    }
    if (cut)
        out += "...";
}

std::string Escaped(const std::string& text, bool keepTabs, std::size_t limit) {
    std::string out;
    AppendEscaped(out, text, keepTabs, limit);
    return out;
}

// A header field of an entry, escaped and cut as Escaped does, then the tab that ends it.
void AppendField(std::string& out, const std::string& text) {
    AppendEscaped(out, text, false, kMaxFieldBytes);
    out += '\t';
}

// What an entry says of a message instead of its body: its size, and for an answer whether it is
// a fault and which. File data and keys travel in bodies; no body is ever written.
std::string Summary(const std::string& kind, const std::string& message) {
    std::string out = std::to_string(message.size()) + " bytes";
    std::size_t start = message.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && message.compare(start, 7, "<fault>") == 0) {
        std::string code;
        const std::size_t open = message.find("<faultcode>", start);
        if (open != std::string::npos)
            for (std::size_t i = open + 11; i < message.size() && code.size() < 11; ++i) {
                const char c = message[i];
                if (!(std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && code.empty())))
                    break;
                code += c;
            }
        return out + "\tfault " + (code.empty() ? std::string("?") : code);
    }
    if (kind.ends_with("REPLY"))
        return out + (message.empty() ? "\tempty" : "\tok");
    return out;
}

struct Module {
    std::mutex lock;
    std::unique_ptr<TQVCoreLog> log;
};

Module& M() {
    static auto* m = new Module();
    return *m;
}

} // namespace

std::string LocaleShortDate(const std::tm& local) {
    return FormatLocal("%x", local);
}

std::string LocaleLongTime(const std::tm& local) {
    return FormatLocal("%X", local);
}

namespace {

// An entry's date and time, as the user's locale writes them. Made again only when the second
// changes (a clock's change of offset falls on a whole second too): the locale's two formats cost
// more than the rest of an entry, and a message writes two entries.
const std::string& StampNow() {
    thread_local std::time_t second = -1;
    thread_local std::string stamp;
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        std::tm local{};
        localtime_r(&now, &local);
        stamp = LocaleShortDate(local) + " " + LocaleLongTime(local);
        second = now;
    }
    return stamp;
}

} // namespace

std::string AuditFileName(const std::tm& local, int number) {
    std::string date = LocaleShortDate(local);
    for (char& c : date)
        if (c == '/')
            c = '-';
    char num[16];
    std::snprintf(num, sizeof num, "%.4d", number);
    return "Audit Log " + date + "_" + num + ".txt";
}

void SetAuditMaxFileSize(std::uint64_t bytes) {
    gMaxFileSize = bytes;
}

// Makes room and creates the next numbered file; the caller holds the mutex.
std::string TQVCoreLog::StartFile() {
    const std::string folder = PathInfo().GetLogPath();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    MakeRoom(folder, TLogSettings::GetLogMax());
    const std::tm today = LocalNow();
    for (int attempt = 0;; ++attempt) {
        const std::int32_t number = TLogSettings::GetLogCount();
        const std::string path = folder + "/" + AuditFileName(today, number);
        TLogSettings::SetLogCount(number < INT32_MAX ? number + 1 : 0);
        // Made new, never truncated: a file of that name holds an earlier run's entries.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST || attempt + 1 >= kMaxNumberTries)
            throw Exception(ErrorText("Cannot create the audit log", path));
    }
}

TQVCoreLog::TQVCoreLog(Disabled) {}

TQVCoreLog::TQVCoreLog() {
    try {
        if (!TLogSettings::GetLog())
            return;
        auto mutex = std::make_unique<TMutex>(kAuditLogMutex);
        // Numbering, the room for the new file and its creation are one step under the mutex, so
        // two processes starting at once never take the same number.
        TMutexLock lock(*mutex);
        if (!lock.Held())
            throw Exception(std::string("The mutex ") + kAuditLogMutex + " could not be taken");
        const std::string path = StartFile();
        {
            std::lock_guard<std::mutex> g(nameLock_);
            fileName_ = path;
        }
        mutex_ = std::move(mutex);
    } catch (const std::exception& e) {
        LogException("TQVCoreLog.Create", e);
        throw;
    }
}

TQVCoreLog::~TQVCoreLog() {
    CloseKept();
}

void TQVCoreLog::CloseKept() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    keptPath_.clear();
    keptPoint_ = 0;
}

int TQVCoreLog::KeptFile(const std::string& path, std::uint64_t& size) {
    // Within one request scope the path is looked at once (a request's send and its reply are two
    // entries), and later scopes trust that look while no name in the log's folder changed; the
    // size then counts this process' own entries, the only ones its file takes.
    const std::uint64_t point = platform::RequestScope::Current();
    if (point != 0 && keptPoint_ != 0 && fd_ >= 0 && keptPath_ == path &&
        (point == keptPoint_ || platform::FileWatch::Unchanged(keptStamp_))) {
        keptPoint_ = point;
        size = keptSize_;
        return fd_;
    }
    keptPoint_ = 0;
    const platform::FileWatch::TStamp stamp =
        platform::FileWatch::Before(path, platform::FileWatch::TKind::Name);
    // The path is looked at each time: a file deleted meanwhile takes no more entries, and one put
    // in its place (or a link) is opened as a new file would be.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        CloseKept();
        if (errno == ENOENT)
            return -1;
        throw Exception(ErrorText("Cannot open the audit log", path));
    }
    if (fd_ < 0 || keptPath_ != path || keptDevice_ != static_cast<std::uint64_t>(st.st_dev) ||
        keptInode_ != static_cast<std::uint64_t>(st.st_ino)) {
        CloseKept();
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno == ENOENT)
                return -1;
            throw Exception(ErrorText("Cannot open the audit log", path));
        }
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            throw Exception(ErrorText("Cannot open the audit log", path));
        }
        fd_ = fd;
        keptPath_ = path;
        keptDevice_ = static_cast<std::uint64_t>(st.st_dev);
        keptInode_ = static_cast<std::uint64_t>(st.st_ino);
    }
    size = static_cast<std::uint64_t>(st.st_size);
    keptSize_ = size;
    keptPoint_ = point;
    keptStamp_ = stamp;
    return fd_;
}

std::string TQVCoreLog::FileName() const {
    std::lock_guard<std::mutex> g(nameLock_);
    return fileName_;
}

void TQVCoreLog::Append(const std::string& line) {
    if (!mutex_)
        return;
    const std::string entry = StampNow() + "\t" + line + "\r\n";
    // The named mutex is not taken for an entry (the flock and its held mark were four of the
    // seven system calls an entry cost): this process' threads take turns here, and the file is
    // this process' own, appended to in one write under O_APPEND (see the class comment).
    std::lock_guard<std::mutex> lock(appendLock_);
    std::string path = FileName();
    std::uint64_t size = 0;
    int fd = KeptFile(path, size);
    if (fd < 0)
        return; // deleted meanwhile: the entry is dropped
    if (size > 0 && size + entry.size() > gMaxFileSize.load()) {
        // Full: the entry starts the next file, and the oldest file makes way as at a start, under
        // the named mutex as there.
        CloseKept();
        TMutexLock named(*mutex_);
        if (!named.Held())
            throw Exception(std::string("The mutex ") + kAuditLogMutex + " could not be taken");
        path = StartFile();
        {
            std::lock_guard<std::mutex> g(nameLock_);
            fileName_ = path;
        }
        fd = KeptFile(path, size);
        if (fd < 0)
            throw Exception(ErrorText("Cannot open the audit log", path));
    }
    try {
        WriteAll(fd, entry, path);
        keptSize_ += entry.size();
    } catch (...) {
        CloseKept();
        throw;
    }
}

void TQVCoreLog::AddToLog(const std::string& line) noexcept {
    try {
        Append(Escaped(line, true, kMaxLineBytes));
    } catch (const std::exception& e) {
        // The audit log never changes what the caller does: the failure goes to the debug log.
        LogException("TQVCoreLog.AddToLog", e);
    }
}

void TQVCoreLog::LogMessage(const std::string& command, const std::string& address,
                            const std::string& userName, const std::string& kind,
                            const std::string& message) noexcept {
    try {
        std::string line;
        line.reserve(128);
        AppendField(line, kind);
        AppendField(line, address);
        AppendField(line, userName);
        AppendField(line, command);
        line += Summary(kind, message);
        Append(line);
    } catch (const std::exception& e) {
        LogException("TQVCoreLog.LogMessage", e);
    }
}

TQVCoreLog& QVCoreLog() {
    Module& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    if (!m.log) {
        try {
            m.log = std::make_unique<TQVCoreLog>();
        } catch (const std::exception&) {
            // Already in the debug log. This call writes nothing; the next one tries again.
            static TQVCoreLog* const off = new TQVCoreLog(TQVCoreLog::Disabled{});
            return *off;
        }
    }
    return *m.log;
}

void FreeQVCoreLog() {
    Module& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    m.log.reset();
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeCoreLog(platform::TService::CoreLog, "CoreLog", &FreeQVCoreLog);
} // namespace
