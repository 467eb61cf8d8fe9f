#include "platform/instance.h"

#include "platform/folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

namespace {

// Descriptors kept open for the life of the process: their locks mark it.
std::mutex g_heldLock;
std::vector<int>& Held() {
    static auto* v = new std::vector<int>();
    return *v;
}

std::string ObjectPath(const std::string& prefix, const std::string& name) {
    return RuntimeDir() + "/" + EncodeObjectName(prefix, name);
}

std::string ExeOf(const std::string& procEntry) {
    char buf[PATH_MAX];
    ssize_t n = readlink(procEntry.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

// Opens the lock file of a named object and takes its lock without waiting: the descriptor when
// this process now holds it; -1 when the file cannot be had (a name that makes no file, no runtime
// folder) or, with heldElsewhere set, when another process holds the lock.
int TakeLockFile(const char* prefix, const std::string& name, bool& heldElsewhere) {
    heldElsewhere = false;
    std::string path;
    try {
        path = ObjectPath(prefix, name);
    } catch (const std::exception&) {
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        heldElsewhere = true;
        return -1;
    }
    return fd;
}

} // namespace

bool InstanceLockHeld(const std::string& name) {
    bool heldElsewhere = false;
    const int fd = TakeLockFile("sem-", name, heldElsewhere);
    if (fd < 0)
        return heldElsewhere;
    std::lock_guard<std::mutex> g(g_heldLock);
    Held().push_back(fd);
    return false;
}

bool PublishInstanceRecord(const std::string& name) {
    // When another live process published the record, it stays theirs.
    bool heldElsewhere = false;
    const int fd = TakeLockFile("rec-", name, heldElsewhere);
    if (fd < 0)
        return false;
    std::string pid = std::to_string(getpid());
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        ::close(fd);
        return false;
    }
    std::lock_guard<std::mutex> g(g_heldLock);
    Held().push_back(fd);
    return true;
}

pid_t ReadInstanceRecord(const std::string& name) {
    std::string path;
    try {
        path = ObjectPath("rec-", name);
    } catch (...) {
        return 0;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    // A record whose lock we can take has no publisher any more.
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::close(fd);
        return 0;
    }
    char buf[32] = {};
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    long v = std::strtol(buf, &end, 10);
    if (end == buf || v <= 0 || v > INT_MAX)
        return 0;
    return static_cast<pid_t>(v);
}

bool IsThisProgram(pid_t pid) {
    if (pid <= 0)
        return false;
    std::string proc = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (stat(proc.c_str(), &st) != 0 || st.st_uid != getuid())
        return false;
    std::string self = ExeOf("/proc/self/exe");
    std::string other = ExeOf(proc + "/exe");
    return !self.empty() && self == other;
}

bool KillIfThisProgram(pid_t pid) {
    if (pid == getpid() || !IsThisProgram(pid))
        return false;
    return kill(pid, SIGKILL) == 0;
}

} // namespace platform
