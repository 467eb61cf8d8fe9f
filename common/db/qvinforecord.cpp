/*
 * Hands out ids from a small binary file that several processes share. A counter's position in the
 * name list decides everything about it: its first value, its named mutex and its four bytes at
 * offset 4 * index. Each operation finds the index, takes that mutex, opens the file, making it
 * again if it is gone, and reads or writes only those bytes. The stored number is the next free
 * id, so it is moved on in the file before the id is returned. Failures are raised as
 * EKeyFileError.
 */
#include "common/db/qvinforecord.h"

#include "common/base/namedmutex.h"
#include "common/base/textutils.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Empty parts are kept, so that names and first values stay matched by position: "a,,b" gives
// three parts, and an empty text gives one empty part.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return parts;
}

// A first value that is not a whole number counts as 1.
std::int32_t ParseFirstValue(const std::string& text) {
    if (text.empty())
        return 1;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The whole text must be the number: "12x" gives 1, not 12. The range test matters where long
    // has 64 bits.
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return 1;
    return static_cast<std::int32_t>(v);
}

// Shifting an unsigned value gives the same bytes on any processor, also for negative numbers: 258
// is stored as 2, 1, 0, 0.
void PutLE32(unsigned char* p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
    p[3] = static_cast<unsigned char>(u >> 24);
}

std::int32_t GetLE32(const unsigned char* p) {
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16) |
                            (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(u);
}

struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads errno, so it must be called before any other system call can change it.
std::string SysError(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

} // namespace

TQVInfoRecord::TQVInfoRecord(const std::string& databasePath, const std::string& counterList,
                             const std::string& firstValues, FloorFunction floor)
    : names_(SplitCommas(counterList)), firstValues_(SplitCommas(firstValues)), floor_(std::move(floor)) {
    // The database path with its extension replaced by ".key".
    const auto slash = databasePath.rfind('/');
    // A dot counts only after the last slash: "/data/main.db" gives "/data/main.key", while
    // "/data.d/main" has no extension and gives "/data.d/main.key".
    const auto dot = databasePath.rfind('.');
    keyPath_ = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                   ? databasePath.substr(0, dot)
                   : databasePath;
    keyPath_ += ".key";
    // MutexName takes the base name from keyPath_, so the path must be complete, with its ".key",
    // before this loop.
    for (std::size_t i = 0; i < names_.size(); ++i)
        mutexes_.push_back(std::make_unique<TMutex>(MutexName(static_cast<int>(i))));
    CreateKeyFile();
}

// Defined here because the header only declares TMutex, and destroying the mutexes needs the full
// type.
TQVInfoRecord::~TQVInfoRecord() = default;

// For "/data/main.key" and the counter "filedir" the name is "main_filedir". The folder is not
// part of it, so databases of the same base name in different folders share their mutexes.
std::string TQVInfoRecord::MutexName(int index) const {
    const auto slash = keyPath_.rfind('/');
    std::string base = slash == std::string::npos ? keyPath_ : keyPath_.substr(slash + 1);
    base.resize(base.size() - 4); // ".key"
    return base + "_" + names_[static_cast<std::size_t>(index)];
}

void TQVInfoRecord::CreateKeyFile() {
    // Checked even when the file exists, because RaiseCounter later uses firstValues_ with the
    // same index.
    if (firstValues_.size() != names_.size())
        throw EKeyFileError("Invalid table or initstring for info record");
    // Only a short cut: a file that appears after this test is dealt with by link() below.
    if (::access(keyPath_.c_str(), F_OK) == 0)
        return;

    std::string content(names_.size() * 4, '\0');
    for (std::size_t i = 0; i < names_.size(); ++i) {
        std::int32_t v = ParseFirstValue(firstValues_[i]);
        // Ids already in the tables are never handed out again, even when the key file was lost.
        if (floor_)
            v = std::max(v, floor_(names_[i]));
        PutLE32(reinterpret_cast<unsigned char*>(content.data()) + 4 * i, v);
    }

    // The temporary file lies in the same folder because a hard link cannot cross file systems.
    // mkstemp writes the final name into tmp.
    std::string tmp = keyPath_ + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        throw EKeyFileError(SysError("Cannot create key file", keyPath_));
    {
        FdGuard g{fd};
        // The content is flushed before the file gets its real name, so a crash should not leave
        // that name on an unwritten file.
        if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
            ::fsync(fd) != 0) {
            const std::string msg = SysError("Cannot write key file", tmp);
            ::unlink(tmp.c_str());
            throw EKeyFileError(msg);
        }
    }
    // link() never replaces an existing name: the first complete file wins, and a process that
    // loses the race uses the winner's file.
    if (::link(tmp.c_str(), keyPath_.c_str()) != 0 && errno != EEXIST) {
        const std::string msg = SysError("Cannot create key file", keyPath_);
        ::unlink(tmp.c_str());
        throw EKeyFileError(msg);
    }
    ::unlink(tmp.c_str());
}

// Only the name asked for is lowered, so an entry of names_ with a capital letter would never be
// found.
int TQVInfoRecord::IndexOf(const std::string& name) const {
    const std::string lower = AsciiLower(name);
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == lower)
            return static_cast<int>(i);
    return -1;
}

// The file is opened anew for each operation, so a lost one is noticed. CreateKeyFile then runs
// while the caller holds its counter's mutex, and so does the floor function.
int TQVInfoRecord::OpenKeyFile() {
    int fd = ::open(keyPath_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        CreateKeyFile();
        fd = ::open(keyPath_.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fd < 0)
        throw EKeyFileError(SysError("Cannot open key file", keyPath_));
    return fd;
}

// pread takes its own offset: index 2 reads bytes 8 to 11, wherever the descriptor stands.
std::int32_t TQVInfoRecord::ReadCounter(int fd, int index) const {
    unsigned char b[4];
    const ssize_t n = ::pread(fd, b, 4, static_cast<off_t>(index) * 4);
    if (n != 4)
        throw EKeyFileError("Key file \"" + keyPath_ + "\" is too short for the counter " +
                            names_[static_cast<std::size_t>(index)]);
    return GetLE32(b);
}

void TQVInfoRecord::WriteCounter(int fd, int index, std::int32_t value) const {
    unsigned char b[4];
    PutLE32(b, value);
    // Four aligned bytes rewritten in place: other processes only read the file under the same
    // mutex, and the file is never truncated.
    if (::pwrite(fd, b, 4, static_cast<off_t>(index) * 4) != 4)
        throw EKeyFileError(SysError("Cannot write key file", keyPath_));
}

namespace {

// Stops an unknown name before its -1 can be used to index mutexes_.
int CheckedIndex(int index, const std::string& name) {
    if (index < 0)
        throw EKeyFileError("No id counter named " + name);
    return index;
}

} // namespace

std::int32_t TQVInfoRecord::NextId(const std::string& name) {
    const int i = CheckedIndex(IndexOf(name), name);
    TMutexLock lock(*mutexes_[static_cast<std::size_t>(i)]);
    if (!lock.Held())
        throw EKeyFileError("Timed out waiting for the id counter " + MutexName(i));
    // Declared after the lock, so it is destroyed first: the file is closed before the mutex is
    // released.
    FdGuard fd{OpenKeyFile()};
    const std::int32_t v = ReadCounter(fd.fd, i);
    // The largest value is never handed out, since v + 1 could not be stored.
    if (v == INT32_MAX)
        throw EKeyFileError("The id counter " + MutexName(i) + " is exhausted");
    // Written before the id is returned: if the caller then fails, the id is skipped, not given
    // out twice.
    WriteCounter(fd.fd, i, v + 1);
    return v;
}

std::int32_t TQVInfoRecord::NextIds(const std::string& name, std::int32_t count) {
    if (count < 1)
        throw EKeyFileError("Invalid number of ids asked of the id counter " + name);
    const int i = CheckedIndex(IndexOf(name), name);
    TMutexLock lock(*mutexes_[static_cast<std::size_t>(i)]);
    if (!lock.Held())
        throw EKeyFileError("Timed out waiting for the id counter " + MutexName(i));
    FdGuard fd{OpenKeyFile()};
    const std::int32_t v = ReadCounter(fd.fd, i);
    // Written as a subtraction because v + count could overflow. With v = 10 and count = 3 the
    // caller gets 10, 11 and 12, and the file holds 13.
    if (v > INT32_MAX - count)
        throw EKeyFileError("The id counter " + MutexName(i) + " is exhausted");
    WriteCounter(fd.fd, i, v + count);
    return v;
}

// With a minimum of 9, a stored 5 becomes 9 and a stored 12 stays.
void TQVInfoRecord::RaiseCounter(const std::string& name, std::int32_t minimum) {
    const int i = CheckedIndex(IndexOf(name), name);
    TMutexLock lock(*mutexes_[static_cast<std::size_t>(i)]);
    if (!lock.Held())
        throw EKeyFileError("Timed out waiting for the id counter " + MutexName(i));
    FdGuard fd{OpenKeyFile()};
    unsigned char b[4];
    if (::pread(fd.fd, b, 4, static_cast<off_t>(i) * 4) != 4) {
        // A key file cut short (by a crash, or an older copy put back) gets the counter again:
        // above the stored ids, and never below its first value. Counters are raised in their
        // order, so those before it were written first.
        WriteCounter(fd.fd, i, std::max(minimum, ParseFirstValue(firstValues_[static_cast<std::size_t>(i)])));
        return;
    }
    if (GetLE32(b) < minimum)
        WriteCounter(fd.fd, i, minimum);
}

// Although it changes no counter, it can create the file through OpenKeyFile. The value may be out
// of date once the mutex is released, so it must not be used as a new id.
std::int32_t TQVInfoRecord::PeekCounter(const std::string& name) {
    const int i = CheckedIndex(IndexOf(name), name);
    TMutexLock lock(*mutexes_[static_cast<std::size_t>(i)]);
    if (!lock.Held())
        throw EKeyFileError("Timed out waiting for the id counter " + MutexName(i));
    FdGuard fd{OpenKeyFile()};
    return ReadCounter(fd.fd, i);
}
