#include "plugins/files/keptreadfiles.h"

#include "platform/exception.h"
#include "plugins/files/filestream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

[[noreturn]] void CannotOpen(const std::string& path, int err) {
    throw Exception("Cannot open file " + path + ": " + std::strerror(err));
}

} // namespace

TKeptReadFiles::TKeptReadFiles() = default;
TKeptReadFiles::~TKeptReadFiles() = default;

std::int64_t TKeptReadFiles::Now() const {
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TKeptReadFiles::SetClock(TClock clock) {
    std::lock_guard<std::mutex> guard(lock_);
    clock_ = std::move(clock);
}

void TKeptReadFiles::TakeIdle(std::int64_t now, std::vector<TKept>& gone) {
    for (auto it = kept_.begin(); it != kept_.end();) {
        if (now - it->lastUsed >= kKeepMs) {
            gone.push_back(std::move(*it));
            it = kept_.erase(it);
        } else {
            ++it;
        }
    }
}

TKeptReadFiles::TOpened TKeptReadFiles::Open(const std::string& path) {
    // Closed outside the lock (the last reader of a file may still hold it).
    std::vector<TKept> gone;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const std::int64_t now = Now();
        TakeIdle(now, gone);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->path != path || !platform::FileWatch::Unchanged(it->stamp))
                continue;
            TKept used = std::move(*it);
            kept_.erase(it);
            used.lastUsed = now;
            kept_.push_back(std::move(used));
            return TOpened{kept_.back().stream, kept_.back().size};
        }
    }
    const platform::FileWatch::TStamp stamp =
        platform::FileWatch::Before(path, platform::FileWatch::TKind::Content);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        CannotOpen(path, errno);
    if (!S_ISREG(st.st_mode))
        CannotOpen(path, EINVAL);
    {
        std::lock_guard<std::mutex> guard(lock_);
        const std::int64_t now = Now();
        TakeIdle(now, gone);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->path != path)
                continue;
            if (it->device == static_cast<std::uint64_t>(st.st_dev) &&
                it->inode == static_cast<std::uint64_t>(st.st_ino)) {
                TKept used = std::move(*it);
                kept_.erase(it);
                used.lastUsed = now;
                used.size = static_cast<std::int64_t>(st.st_size);
                used.stamp = stamp;
                kept_.push_back(std::move(used));
                return TOpened{kept_.back().stream, kept_.back().size};
            }
            // Another file took the path: the kept one is of no use any more.
            gone.push_back(std::move(*it));
            kept_.erase(it);
            break;
        }
    }
    // Without blocking: a pipe put at the path between the look-up and the open must not hold
    // the thread (it is refused below). Reads of a regular file do not heed the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        CannotOpen(path, errno);
    auto stream = std::make_shared<const TFileStream>(fd);
    if (::fstat(fd, &st) != 0)
        CannotOpen(path, errno);
    if (!S_ISREG(st.st_mode))
        CannotOpen(path, EINVAL);
    // Kept under the identity of what was opened: should the path have changed since the look-up,
    // the next Open sees the difference.
    std::lock_guard<std::mutex> guard(lock_);
    // Another thread may have opened the path meanwhile: one file per path is kept, the newest.
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (it->path == path) {
            gone.push_back(std::move(*it));
            kept_.erase(it);
            break;
        }
    if (kept_.size() >= kMaxKept) {
        gone.push_back(std::move(kept_.front()));
        kept_.erase(kept_.begin());
    }
    kept_.push_back(TKept{path, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                          stream, Now(), static_cast<std::int64_t>(st.st_size), stamp});
    return TOpened{stream, static_cast<std::int64_t>(st.st_size)};
}

void TKeptReadFiles::Sweep() {
    std::vector<TKept> gone;
    std::lock_guard<std::mutex> guard(lock_);
    TakeIdle(Now(), gone);
}

void TKeptReadFiles::Clear() {
    std::vector<TKept> gone;
    std::lock_guard<std::mutex> guard(lock_);
    gone.swap(kept_);
}

std::size_t TKeptReadFiles::Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return kept_.size();
}

TKeptReadFiles& KeptReadFiles() {
    static auto* table = new TKeptReadFiles();
    return *table;
}
