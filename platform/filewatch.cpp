#include "platform/filewatch.h"

#include "platform/requestscope.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Folders watched at once by one module copy; a folder beyond them is looked at each time.
constexpr int kMaxWatches = 64;
// A folder that could not be watched, or inotify that could not be had, is tried again after this
// long, not at every look.
constexpr auto kRetryAfter = std::chrono::seconds(10);

constexpr std::uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The watch itself is gone (or follows a folder that no longer has its path).
constexpr std::uint32_t kLostEvents = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
// What a folder is watched for: only what the stamps taken for it follow, so that a folder of name
// stamps alone (the audit log's, which this process appends to) stays quiet. Masks only grow.
constexpr std::uint32_t kNameMask = kNameEvents | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kContentMask = kNameMask | IN_MODIFY | IN_ATTRIB;

struct TSlot {
    // Moved by every event of the folder, and by those that change names. Read without the lock.
    std::atomic<std::uint64_t> changes{0};
    std::atomic<std::uint64_t> names{0};
    // The rest under g_lock.
    std::string folder;
    int wd = -1;            // not watched now: never, lost, or refused
    std::uint32_t mask = 0; // the events watched for, kept when the watch is made anew
    bool refused = false;
    Clock::time_point refusedAt{};
};

std::mutex g_lock;
// Cleared for good after a failure of the descriptor, in a child made by fork(), and by tests;
// read without the lock so that nothing is trusted from the moment it is cleared.
std::atomic<bool> g_usable{true};
int g_fd = -1; // under g_lock
// Under g_lock: when inotify_init1 last failed (the user's instances are counted across all his
// processes, so one may be had later).
std::optional<Clock::time_point> g_openFailedAt;
int g_slotCount = 0; // under g_lock
TSlot g_slots[kMaxWatches];
std::unordered_map<std::string, int> g_byFolder; // under g_lock
std::atomic<std::uint64_t> g_looks{0};

// The request scope in which this thread last read the queue.
thread_local std::uint64_t t_drainedAt = 0;

void MoveAll() {
    for (TSlot& s : g_slots) {
        s.changes.fetch_add(1, std::memory_order_acq_rel);
        s.names.fetch_add(1, std::memory_order_acq_rel);
    }
}

// A child made by fork() shares the parent's descriptor: reading it would take the parent's
// events. Only atomics here (another thread of the parent may have held the lock).
void InForkedChild() {
    g_usable.store(false, std::memory_order_release);
    MoveAll();
}

// Caller holds g_lock.
void GiveUpLocked() {
    g_usable.store(false, std::memory_order_release);
    MoveAll();
    if (g_fd >= 0)
        ::close(g_fd);
    g_fd = -1;
}

// Caller holds g_lock.
bool OpenLocked(Clock::time_point now) {
    if (g_fd >= 0)
        return true;
    if (g_openFailedAt && now - *g_openFailedAt < kRetryAfter)
        return false;
    static const bool registered = pthread_atfork(nullptr, nullptr, InForkedChild) == 0;
    if (!registered) {
        g_usable.store(false, std::memory_order_release);
        return false;
    }
    g_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (g_fd < 0) {
        g_openFailedAt = now;
        return false;
    }
    g_openFailedAt.reset();
    return true;
}

// Whether a change made on this folder's file system is always reported here: not so for network
// and cluster file systems (other machines write there) nor for FUSE (its daemon may).
bool LocalFileSystem(const std::string& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0)
        return false;
    constexpr unsigned long kNotLocal[] = {
        0x6969,     // NFS
        0x517B,     // SMB
        0xFF534D42, // CIFS
        0xFE534D42, // SMB2
        0x65735546, // FUSE
        0x73757245, // Coda
        0x5346414F, // AFS
        0x6B414653, // kAFS
        0x00C36400, // Ceph
        0x01021997, // 9P
        0x7461636F, // OCFS2
        0x01161970, // GFS2
        0x0BD00BD0, // Lustre
        0x564C,     // NCP
    };
    for (unsigned long magic : kNotLocal)
        if (static_cast<unsigned long>(fs.f_type) == magic)
            return false;
    return true;
}

// The slot of folder with a live watch for the events a stamp of kind follows, or -1. Caller holds
// g_lock.
int WatchedSlotLocked(const std::string& folder, FileWatch::TKind kind, Clock::time_point now) {
    int index;
    if (auto it = g_byFolder.find(folder); it != g_byFolder.end()) {
        index = it->second;
    } else if (g_slotCount < kMaxWatches) {
        index = g_slotCount++;
        g_byFolder.emplace(folder, index);
        g_slots[index].folder = folder;
    } else {
        // All taken: a folder whose watch is gone (a home removed) makes way. Its stamps were
        // moved past when the watch went, and a refused folder has none.
        index = -1;
        for (int i = 0; i < kMaxWatches && index < 0; ++i)
            if (g_slots[i].wd < 0)
                index = i;
        if (index < 0)
            return -1;
        TSlot& reused = g_slots[index];
        g_byFolder.erase(reused.folder);
        g_byFolder.emplace(folder, index);
        reused.folder = folder;
        reused.mask = 0;
        reused.refused = false;
        reused.changes.fetch_add(1, std::memory_order_acq_rel);
        reused.names.fetch_add(1, std::memory_order_acq_rel);
    }
    TSlot& slot = g_slots[index];
    const std::uint32_t wanted = kind == FileWatch::TKind::Content ? kContentMask : kNameMask;
    if (slot.wd >= 0 && (slot.mask & wanted) == wanted)
        return index;
    if (slot.wd < 0 && slot.refused && now - slot.refusedAt < kRetryAfter)
        return -1;
    // Added to what the folder is watched for already (another name of the same folder may be
    // another slot's, with stamps of its own).
    const std::uint32_t mask = slot.mask | wanted;
    const int wd = LocalFileSystem(folder)
                       ? inotify_add_watch(g_fd, folder.c_str(), mask | IN_ONLYDIR | IN_MASK_ADD)
                       : -1;
    if (wd < 0) {
        slot.refused = true;
        slot.refusedAt = now;
        return -1;
    }
    if (slot.wd >= 0 && wd != slot.wd) {
        // The path names another folder than the one watched (a move not read yet).
        inotify_rm_watch(g_fd, slot.wd);
        slot.changes.fetch_add(1, std::memory_order_acq_rel);
        slot.names.fetch_add(1, std::memory_order_acq_rel);
    }
    // Events queued before this point were not watched for here: stamps taken from here on count
    // what follows.
    slot.wd = wd;
    slot.mask = mask;
    slot.refused = false;
    return index;
}

// Reads everything queued and counts it. Caller holds g_lock, so a thread that finds the queue
// empty after another one read it sees what that one counted.
void DrainLocked() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(g_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        if (got <= 0) {
            GiveUpLocked();
            return;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                MoveAll();
                continue;
            }
            // Two folder names of one folder share one watch: every slot holding it moves.
            for (int i = 0; i < g_slotCount; ++i) {
                TSlot& slot = g_slots[i];
                if (slot.wd != event.wd)
                    continue;
                slot.changes.fetch_add(1, std::memory_order_acq_rel);
                if (event.mask & (kNameEvents | kLostEvents))
                    slot.names.fetch_add(1, std::memory_order_acq_rel);
                if (event.mask & kLostEvents) {
                    // A folder moved away keeps its watch: drop it, the path is watched anew.
                    if (!(event.mask & IN_IGNORED))
                        inotify_rm_watch(g_fd, slot.wd);
                    slot.wd = -1;
                }
            }
        }
        // The kernel hands out as many events as fit: room left for the longest one means the
        // queue was empty after this read, and asking again would only answer EAGAIN.
        if (sizeof buffer - static_cast<std::size_t>(got) >= sizeof(inotify_event) + NAME_MAX + 1)
            return;
    }
}

std::atomic<std::uint64_t>& Counter(TSlot& slot, FileWatch::TKind kind) {
    return kind == FileWatch::TKind::Name ? slot.names : slot.changes;
}

} // namespace

FileWatch::TStamp FileWatch::Before(const std::string& path, TKind kind) {
    // A relative path's folder depends on the working folder of the moment.
    const std::uint64_t point = RequestScope::Current();
    if (point == 0 || !g_usable.load(std::memory_order_acquire) || path.empty() || path[0] != '/')
        return TStamp{};
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    const Clock::time_point now = Clock::now();
    TStamp stamp;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_usable.load(std::memory_order_acquire) || !OpenLocked(now))
            return TStamp{};
        // What is queued is counted before the stamp, so that the next scope does not find it
        // and look again for nothing. Before the watch is made sure of: a watch found gone here is
        // made anew below, never stamped.
        if (t_drainedAt != point) {
            DrainLocked();
            if (!g_usable.load(std::memory_order_acquire))
                return TStamp{};
            t_drainedAt = point;
        }
        const int index = WatchedSlotLocked(folder, kind, now);
        if (index < 0)
            return TStamp{};
        stamp = TStamp{index, kind, Counter(g_slots[index], kind).load(std::memory_order_acquire), now};
    }
    g_looks.fetch_add(1, std::memory_order_relaxed);
    // Made after the watch is in place, so a change from here on is reported. A link at the path
    // leads to a file in a folder this watch does not see; a file with a second name can be
    // written through another folder.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? stamp : TStamp{};
    if (S_ISLNK(st.st_mode) || (kind == TKind::Content && st.st_nlink > 1))
        return TStamp{};
    return stamp;
}

bool FileWatch::Unchanged(const TStamp& stamp) {
    if (stamp.slot < 0 || stamp.slot >= kMaxWatches)
        return false;
    const std::uint64_t point = RequestScope::Current();
    if (point == 0 || !g_usable.load(std::memory_order_acquire))
        return false;
    // Read even for a stamp too old to trust: the look that follows then takes a stamp that
    // counts what was queued.
    if (t_drainedAt != point) {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_fd < 0)
            return false;
        DrainLocked();
        if (!g_usable.load(std::memory_order_acquire))
            return false;
        t_drainedAt = point;
    }
    if (Clock::now() - stamp.taken > std::chrono::milliseconds(kTrustMs))
        return false;
    return Counter(g_slots[stamp.slot], stamp.kind).load(std::memory_order_acquire) == stamp.count;
}

std::uint64_t FileWatch::Looks() {
    return g_looks.load(std::memory_order_relaxed);
}

void FileWatch::ResetForTests(bool usable) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_fd >= 0)
        ::close(g_fd);
    g_fd = -1;
    g_openFailedAt.reset();
    for (TSlot& slot : g_slots) {
        slot.folder.clear();
        slot.wd = -1;
        slot.mask = 0;
        slot.refused = false;
    }
    g_slotCount = 0;
    g_byFolder.clear();
    MoveAll();
    t_drainedAt = 0;
    g_usable.store(usable, std::memory_order_release);
}

} // namespace platform
