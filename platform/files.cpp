#include "platform/files.h"

#include "platform/exception.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {

namespace {

std::string Dirname(const std::string& path) {
    auto pos = path.rfind('/');
    if (pos == std::string::npos)
        return ".";
    if (pos == 0)
        return "/";
    return path.substr(0, pos);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

namespace {

constexpr char kTempMarker[] = ".tmp";
constexpr std::size_t kTempSuffixLength = 6;

std::string Basename(const std::string& path) {
    auto pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

bool IsTempSuffix(const std::string& suffix) {
    if (suffix.size() != kTempSuffixLength)
        return false;
    for (char c : suffix)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Removes one leftover when no live writer holds its lock. A writer locks its file before the
// file has a name (or, where the file system cannot make unnamed files, right after creating it),
// and the kernel drops the lock when the writer dies, however it dies.
void RemoveIfDead(int dirFd, const std::string& name) {
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat held {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Still the file we locked (not a new writer's file that took the name meanwhile)?
        struct stat now {};
        if (::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino)
            ::unlinkat(dirFd, name.c_str(), 0);
    }
    ::close(fd);
}

// Leftovers in folder: of the one file base when base is not empty, else of every file.
void RemoveLeftovers(const std::string& folder, const std::string& base) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const auto marker = name.rfind(kTempMarker);
        if (marker == std::string::npos || marker == 0 ||
            !IsTempSuffix(name.substr(marker + sizeof kTempMarker - 1)))
            continue;
        if (!base.empty() && name.compare(0, marker, base) != 0)
            continue;
        if (!base.empty() && marker != base.size())
            continue;
        names.push_back(name);
    }
    const int dirFd = ::dirfd(dir);
    for (const std::string& name : names)
        RemoveIfDead(dirFd, name);
    ::closedir(dir);
}

std::string RandomSuffix() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char b[kTempSuffixLength];
    RandomBytes(b, sizeof b);
    std::string s;
    for (unsigned char c : b)
        s += kChars[c % (sizeof kChars - 1)];
    return s;
}

// An unnamed file in the folder, locked; -1 with errno when the file system cannot make one.
int OpenUnnamed(const std::string& folder, unsigned mode) {
#ifdef O_TMPFILE
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode & 07777);
    if (fd < 0)
        return -1;
    ::flock(fd, LOCK_EX);
    return fd;
#else
    (void)folder;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Gives the unnamed file its temporary name; false with errno on failure.
bool NameUnnamed(int fd, const std::string& path, std::string& tempPath) {
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        tempPath = path + kTempMarker + RandomSuffix();
        if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, tempPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace

void RemoveDeadWritersTemporaries(const std::string& folder) {
    RemoveLeftovers(folder, std::string());
}

void AtomicWriteFile(const std::string& path, const std::string& content, unsigned mode) {
    const std::string folder = Dirname(path);
    // Temporaries of earlier writers of this file that were killed mid-save.
    RemoveLeftovers(folder, Basename(path));

    // The content goes into an unnamed file first, so a writer killed while writing leaves
    // nothing behind; it gets a name only once it is whole and on disk, just before the rename.
    std::string tempPath;
    bool ok = false;
    int err = 0;
    int fd = OpenUnnamed(folder, mode);
    if (fd >= 0) {
        ok = fchmod(fd, mode) == 0 && WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
        err = errno;
        if (ok && !NameUnnamed(fd, path, tempPath)) {
            // No way to name it here (no /proc): write a named temporary instead.
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        tempPath = path + kTempMarker + "XXXXXX";
        fd = ::mkstemp(tempPath.data());
        if (fd < 0)
            throw Exception("Cannot create a temporary file for " + path + ": " + std::strerror(errno));
        ::flock(fd, LOCK_EX);
        ok = fchmod(fd, mode) == 0 && WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
        err = errno;
    }
    const bool named = !tempPath.empty();
    if (ok && ::rename(tempPath.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok && named)
        ::unlink(tempPath.c_str());
    // Closed last: the lock keeps a cleaner away until the name is gone.
    ::close(fd);
    if (!ok)
        throw Exception("Cannot write " + path + ": " + std::strerror(err));
    // Make the rename itself durable.
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
}

bool ReadWholeFile(const std::string& path, std::string& content) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    content.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

void RandomBytes(void* buffer, std::size_t count) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        ssize_t n = getrandom(p, count, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Exception(std::string("The random source failed: ") + std::strerror(errno));
        }
        p += n;
        count -= static_cast<std::size_t>(n);
    }
}

std::string RandomBytes(std::size_t count) {
    std::string s(count, '\0');
    RandomBytes(s.data(), count);
    return s;
}

std::string NewGuidText() {
    unsigned char b[16];
    RandomBytes(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // variant 1
    char text[39];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

unsigned long RaiseOpenFileLimit() {
    // Far more than the program holds; a container's hard limit of a billion would make any
    // library that walks every possible descriptor (to close them before starting a program) slow.
    constexpr rlim_t kEnough = 65536;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 0;
    const rlim_t wanted = files.rlim_max == RLIM_INFINITY ? kEnough : std::min(files.rlim_max, kEnough);
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted) {
        const rlim_t before = files.rlim_cur;
        files.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0)
            files.rlim_cur = before;
    }
    return files.rlim_cur == RLIM_INFINITY ? static_cast<unsigned long>(-1)
                                           : static_cast<unsigned long>(files.rlim_cur);
}

} // namespace platform
