/*
 * Keeps the open files that requesters hold by handle, in one vector guarded by one mutex. Adding
 * or finding a file first moves idle items into a local list under the lock, then does its own
 * work. Only after the lock is released does Discard unlink their unfinished uploads and drop the
 * references, so slow disk calls don't hold up other threads. A file closes with the last shared
 * reference, which may be a request's rather than the table's.
 */
#include "plugins/files/fsfiletable.h"

#include "platform/files.h"
#include "plugins/files/filestream.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

TFSStreamItem::TFSStreamItem(std::int32_t handle, std::unique_ptr<TFileStream> stream,
                             std::string conversationId, std::string path, std::string owner,
                             std::string pendingPath)
    : handle_(handle), stream_(std::move(stream)), conversationId_(std::move(conversationId)),
      path_(std::move(path)), owner_(std::move(owner)), pendingPath_(std::move(pendingPath)) {}

TFSStreamItem::~TFSStreamItem() = default;

bool TFSStreamItem::ClaimPending() {
    // The path is tested first, so an item without a pending file never sets the flag. The atomic
    // exchange lets one of two racing callers see the old false and win.
    return !pendingPath_.empty() && !pendingClaimed_.exchange(true);
}

TFSFileTable::TFSFileTable() = default;

TFSFileTable::~TFSFileTable() {
    std::vector<std::shared_ptr<TFSStreamItem>> gone;
    {
        std::lock_guard<std::mutex> guard(lock_);
        gone.swap(items_);
    }
    Discard(gone);
}

void TFSFileTable::SetClock(TClock clock) {
    std::lock_guard<std::mutex> guard(lock_);
    clock_ = std::move(clock);
}

void TFSFileTable::SetIdleTimeout(std::int64_t ms) {
    std::lock_guard<std::mutex> guard(lock_);
    idleMs_ = ms;
}

std::int64_t TFSFileTable::Now() const {
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An item goes once its idle time reaches the limit: with 600000 ms, one last used at 1000 stays
// at 600999 and goes at 601000.
void TFSFileTable::TakeIdle(std::vector<std::shared_ptr<TFSStreamItem>>& gone) {
    const std::int64_t now = Now();
    for (auto it = items_.begin(); it != items_.end();) {
        if (now - (*it)->lastUsed_ >= idleMs_) {
            gone.push_back(std::move(*it));
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
}

void TFSFileTable::Discard(std::vector<std::shared_ptr<TFSStreamItem>>& gone) {
    for (const auto& item : gone) {
        // A claim already made by the friend's close leaves the file alone. Unlinking removes only
        // the name, so a request still holding the item can go on using the open descriptor.
        if (item->ClaimPending())
            ::unlink(item->PendingPath().c_str());
    }
    gone.clear();
}

std::int32_t TFSFileTable::NewHandle() const {
    for (;;) {
        std::uint32_t r = 0;
        platform::RandomBytes(&r, sizeof r);
        // Clearing the top bit keeps the number non-negative: 0xFFFFFFFF becomes 2147483647. Zero
        // and handles in use are drawn again.
        auto handle = static_cast<std::int32_t>(r & 0x7FFFFFFFu);
        if (handle == 0)
            continue;
        bool used = std::any_of(items_.begin(), items_.end(),
                                [handle](const auto& item) { return item->Handle() == handle; });
        if (!used)
            return handle;
    }
}

std::shared_ptr<TFSStreamItem> TFSFileTable::AddStream(std::unique_ptr<TFileStream> stream,
                                                       const std::string& conversationId,
                                                       const std::string& path, const std::string& owner,
                                                       const std::string& pendingPath) {
    std::vector<std::shared_ptr<TFSStreamItem>> gone;
    std::shared_ptr<TFSStreamItem> item;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Idle items leave before the counting, so an expired handle does not use up its owner's
        // quota.
        TakeIdle(gone);
        const auto held = static_cast<std::size_t>(std::count_if(
            items_.begin(), items_.end(), [&owner](const auto& i) { return i->Owner() == owner; }));
        if (items_.size() < kMaxTotal && held < kMaxPerRequester) {
            // The stream is moved only here. On a refusal it stays in the parameter, which closes
            // the file when destroyed.
            item = std::make_shared<TFSStreamItem>(NewHandle(), std::move(stream), conversationId, path,
                                                   owner, pendingPath);
            item->lastUsed_ = Now();
            items_.push_back(item);
        }
    }
    Discard(gone);
    return item;
}

std::shared_ptr<TFSStreamItem> TFSFileTable::FindStream(std::int32_t handle, const std::string& requester) {
    std::vector<std::shared_ptr<TFSStreamItem>> gone;
    std::shared_ptr<TFSStreamItem> found;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Runs before the search, so a handle that has just expired is not revived by this call.
        TakeIdle(gone);
        // Handles are unique: at most one matches. Another requester's handle is not found.
        for (const auto& item : items_) {
            if (item->Handle() == handle && item->Owner() == requester) {
                item->lastUsed_ = Now();
                found = item;
            }
        }
    }
    Discard(gone);
    return found;
}

void TFSFileTable::RemoveStream(std::int32_t handle) {
    std::shared_ptr<TFSStreamItem> removed; // released after the lock: closing a file may take a while
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
            if ((*it)->Handle() == handle) {
                removed = std::move(*it);
                // A reverse iterator's base lies one element further on, so it is advanced first:
                // at C in A, B, C, next is B and its base is C.
                items_.erase(std::next(it).base());
                break;
            }
        }
    }
}

std::size_t TFSFileTable::Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Expired items still count until the next add or find takes them out.
    return items_.size();
}

std::size_t TFSFileTable::CountOf(const std::string& owner) const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<std::size_t>(
        std::count_if(items_.begin(), items_.end(), [&owner](const auto& i) { return i->Owner() == owner; }));
}

TFSFileTable& FSFileTable() {
    // Never destroyed: peer-server threads may still use the table while the process ends.
    static auto* table = new TFSFileTable();
    return *table;
}
