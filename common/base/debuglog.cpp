/*
 * Appends stamped lines to a per-module file while a registry value switches logging on. Both
 * LogException forms end in WriteLog, which checks the switch, formats the line, and then, under
 * one process-lifetime lock, opens the file, rotates it if the line would pass the cap, writes and
 * closes. No descriptor stays open between calls, and the Trace functions do nothing.
 */
#include "common/base/debuglog.h"

#include "platform/folders.h"
#include "platform/registry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>

namespace {

// Never destroyed: threads that outlive static destruction may still log, and must not meet a
// destroyed lock.
std::mutex& LogLock() {
    static auto* m = new std::mutex();
    return *m;
}

// Asks the loader which file holds WriteLog itself, so a library gets its own name rather than
// that of the program that loaded it: "/opt/app/libx.so" gives "libx". A name whose only dot comes
// first is kept whole.
std::string ModuleBaseName() {
    Dl_info info{};
    std::string file;
    if (dladdr(reinterpret_cast<void*>(&WriteLog), &info) != 0 && info.dli_fname != nullptr)
        file = info.dli_fname;
    auto slash = file.rfind('/');
    if (slash != std::string::npos)
        file = file.substr(slash + 1);
    auto dot = file.rfind('.');
    if (dot != std::string::npos && dot > 0)
        file = file.substr(0, dot);
    if (file.empty())
        file = "quorvel";
    return file;
}

// Atomic because SetDebugLogLimit does not take the lock under which WriteLog reads it.
std::atomic<std::size_t> g_limit{kDebugLogMaxBytes};

bool LoggingOn() {
    return platform::Registry::ValueExists(platform::Hive::LocalMachine, "Software\\Quorvel\\VXLog",
                                           "Logged");
}

} // namespace

std::string DebugLogPath() {
    // The module name is worked out once, while the state folder is asked for on each call.
    static const std::string base = ModuleBaseName();
    return platform::StateHome() + "/quorvel/" + base + ".log";
}

std::string RotatedDebugLogPath() {
    return DebugLogPath() + ".1";
}

void SetDebugLogLimit(std::size_t bytes) {
    g_limit.store(bytes == 0 ? kDebugLogMaxBytes : bytes);
}

std::string FormatLogLine(const std::tm& local, int milliseconds, long threadId, const std::string& text) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d:%03d ", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    std::string line = stamp;
    line += std::to_string(threadId);
    line += ' ';
    line += text;
    line += "\r\n";
    return line;
}

void WriteLog(const std::string& text) {
    try {
        if (!LoggingOn())
            return;
        auto now = std::chrono::system_clock::now();
        std::time_t t = std::chrono::system_clock::to_time_t(now);
        int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
        std::tm local{};
        localtime_r(&t, &local);
        // Formatted before the lock is taken to keep the locked part short, so lines of different
        // threads can land slightly out of time order.
        std::string line = FormatLogLine(local, ms, static_cast<long>(syscall(SYS_gettid)), text);

        // Held from the size check to the last write, so two threads cannot both rotate the file
        // or mix their lines.
        std::lock_guard<std::mutex> g(LogLock());
        std::string path = DebugLogPath();
        platform::ForceDirectories(path.substr(0, path.rfind('/')));
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        // A log left switched on never fills the disk: past the cap the file becomes the one
        // rotated copy (replacing the older one) and a new file starts.
        struct stat st {};
        // With a cap of 100, a file of 90 bytes takes a 10-byte line but is rotated for an 11-byte
        // one. An empty file is not rotated, so a line longer than the cap is still written.
        if (::fstat(fd, &st) == 0 && st.st_size > 0 &&
            static_cast<std::size_t>(st.st_size) + line.size() > g_limit.load()) {
            ::close(fd);
            ::rename(path.c_str(), RotatedDebugLogPath().c_str());
            // Opened again by path, since the old descriptor would have followed the renamed file.
            // If the rename failed, this reopens the same log and the line is still appended.
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd < 0)
                return;
        }
        const char* p = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            // A write may take only part of the line, so the loop goes on from where it stopped.
            ssize_t n = ::write(fd, p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(fd);
    } catch (...) {
        // The debug log never fails visibly: the line is lost.
    }
}

void TraceLog(const std::string&) {}

void TraceLogData(const std::string&, const std::string&) {}

void LogException(const std::string& where, const std::exception& e) {
    LogException(where, std::string(e.what()));
}

void LogException(const std::string& where, const std::string& message) {
    WriteLog("Exception in " + where + " " + message);
}
