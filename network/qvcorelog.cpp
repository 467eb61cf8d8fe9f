#include "network/qvcorelog.h"

#include "common/debuglog.h"
#include "common/namedmutex.h"
#include "common/pathinfo.h"
#include "network/logsettings.h"
#include "platform/exception.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <locale.h>
#include <mutex>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

// Counts the plain files of the folder and, when there are at least logMax of them, deletes the
// one with the oldest time stamp (the first found wins a tie). Symbolic links are not plain files.
void MakeRoom(const std::string& folder, std::int32_t logMax) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    long count = 0;
    std::string oldest;
    timespec oldestTime{};
    while (dirent* d = readdir(dir)) {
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

// A header field of an entry on one line: control characters become blanks.
std::string OneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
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

std::string AuditFileName(const std::tm& local, int number) {
    std::string date = LocaleShortDate(local);
    for (char& c : date)
        if (c == '/')
            c = '-';
    char num[16];
    std::snprintf(num, sizeof num, "%.4d", number);
    return "Audit Log " + date + "_" + num + ".txt";
}

TQVCoreLog::TQVCoreLog() {
    try {
        if (!TLogSettings::GetLog())
            return;
        auto mutex = std::make_unique<TMutex>(kAuditLogMutex);
        const std::string folder = PathInfo().GetLogPath();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);

        // Numbering, the room for the new file and its creation are one step under the mutex, so
        // two processes starting at once never take the same number.
        TMutexLock lock(*mutex);
        if (!lock.Held())
            throw Exception(std::string("The mutex ") + kAuditLogMutex + " could not be taken");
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
                fileName_ = path;
                break;
            }
            if (errno != EEXIST || attempt + 1 >= kMaxNumberTries)
                throw Exception(ErrorText("Cannot create the audit log", path));
        }
        mutex_ = std::move(mutex);
    } catch (const std::exception& e) {
        LogException("TQVCoreLog.Create", e);
        throw;
    }
}

TQVCoreLog::~TQVCoreLog() = default;

void TQVCoreLog::AddToLog(const std::string& line) {
    if (!mutex_)
        return;
    try {
        const std::tm now = LocalNow();
        const std::string entry = LocaleShortDate(now) + " " + LocaleLongTime(now) + "\t" + line + "\r\n";
        TMutexLock lock(*mutex_);
        if (!lock.Held())
            throw Exception(std::string("The mutex ") + kAuditLogMutex + " could not be taken");
        // Appended in one write: entries of other threads and processes never interleave with it.
        int fd = ::open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno == ENOENT)
                return; // deleted meanwhile: the entry is dropped
            throw Exception(ErrorText("Cannot open the audit log", fileName_));
        }
        try {
            WriteAll(fd, entry, fileName_);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    } catch (const std::exception& e) {
        LogException("TQVCoreLog.AddToLog", e);
        throw;
    }
}

void TQVCoreLog::LogMessage(const std::string& command, const std::string& address,
                            const std::string& userName, const std::string& kind,
                            const std::string& message) {
    try {
        AddToLog(OneLine(kind) + "\t" + OneLine(address) + "\t" + OneLine(userName) + "\t" +
                 OneLine(command) + "\r\n" + message + "\r\n");
    } catch (const std::exception& e) {
        LogException("TQVCoreLog.LogMessage", e);
        throw;
    }
}

TQVCoreLog& QVCoreLog() {
    Module& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    if (!m.log)
        m.log = std::make_unique<TQVCoreLog>();
    return *m.log;
}

void FreeQVCoreLog() {
    Module& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    m.log.reset();
}
