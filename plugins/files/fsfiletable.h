#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TFileStream;

// One file that a friend opened through the file-serving plug-in and has not closed yet.
class TFSStreamItem {
  public:
    TFSStreamItem(std::int32_t handle, std::unique_ptr<TFileStream> stream, std::string conversationId,
                  std::string path, std::string owner, std::string pendingPath);
    ~TFSStreamItem();

    // The open file; owned: the file closes when the item is freed.
    TFileStream& Stream() const { return *stream_; }
    // The conversation in which the file was opened, as the host gave it.
    const std::string& ConversationId() const { return conversationId_; }
    // The path the file events report: the full path of an opened shared file, the bare name of a
    // drop-box file.
    const std::string& Path() const { return path_; }
    // Written in decimal in replies and read back from requests.
    std::int32_t Handle() const { return handle_; }
    // The authenticated requester who opened it: the only one who may use or close it.
    const std::string& Owner() const { return owner_; }
    // The hidden file a drop-box upload is written to until it is closed; empty for other files.
    const std::string& PendingPath() const { return pendingPath_; }
    // True once, for the first caller: who takes the pending file either completes it (the
    // friend's close) or deletes it (an idle handle, the table's end). False for other files.
    bool ClaimPending();

  private:
    friend class TFSFileTable;
    std::int32_t handle_;
    std::unique_ptr<TFileStream> stream_;
    std::string conversationId_;
    std::string path_;
    std::string owner_;
    std::string pendingPath_;
    std::atomic<bool> pendingClaimed_{false};
    std::int64_t lastUsed_ = 0; // the table's clock, ms; guarded by the table's lock
};

// The open files of the plug-in library, keyed by handle. Used from every peer-server and relay
// thread at once; one mutex serialises the three operations.
//
// Items are shared: an item that one request found stays valid for that request even when another
// request closes the same handle meanwhile; its file closes when the last user lets go of it.
//
// Handles are drawn at random from 1..2147483647 (never -1, which requests read as "not a number",
// and never 0), unique among the open items, so a friend cannot guess the handle of a file another
// friend has open, and a stale handle practically never names a newer file.
//
// What a friend can make this side hold is bounded: a handle belongs to the requester who opened
// it (nobody else finds it), each requester holds at most kMaxPerRequester and all together at
// most kMaxTotal, and a handle unused for the idle time is closed at the table's next use. A
// drop-box upload whose handle is closed that way is deleted, never completed.
class TFSFileTable {
  public:
    static constexpr std::size_t kMaxPerRequester = 32;
    static constexpr std::size_t kMaxTotal = 1024;
    static constexpr std::int64_t kDefaultIdleMs = 10 * 60 * 1000;
    // Milliseconds of a steady clock.
    using TClock = std::function<std::int64_t()>;

    TFSFileTable();
    ~TFSFileTable(); // deletes the pending files of uploads still open
    TFSFileTable(const TFSFileTable&) = delete;
    TFSFileTable& operator=(const TFSFileTable&) = delete;

    // Appends a new item holding the stream for owner and returns it; its handle goes into the
    // reply. Null when owner or the table holds as many as it may (the stream is closed then; a
    // pending file is the caller's to delete).
    std::shared_ptr<TFSStreamItem> AddStream(std::unique_ptr<TFileStream> stream,
                                             const std::string& conversationId, const std::string& path,
                                             const std::string& owner, const std::string& pendingPath = {});
    // The item with that handle when requester opened it, else null. Counts as a use.
    std::shared_ptr<TFSStreamItem> FindStream(std::int32_t handle, const std::string& requester);
    // Removes the item with that handle (its file closes once no request uses it); nothing when none.
    void RemoveStream(std::int32_t handle);

    std::size_t Count() const;
    std::size_t CountOf(const std::string& owner) const;

    // For tests: the clock and the idle time.
    void SetClock(TClock clock);
    void SetIdleTimeout(std::int64_t ms);

  private:
    std::int32_t NewHandle() const; // caller holds lock_
    std::int64_t Now() const;       // caller holds lock_
    // Takes out the items idle for the idle time; caller holds lock_.
    void TakeIdle(std::vector<std::shared_ptr<TFSStreamItem>>& gone);
    // Deletes the pending uploads of items closed without the friend's close; without the lock.
    static void Discard(std::vector<std::shared_ptr<TFSStreamItem>>& gone);

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<TFSStreamItem>> items_; // in the order they were opened
    TClock clock_;
    std::int64_t idleMs_ = kDefaultIdleMs;
};

// The table of this library: created on first use and kept until the process ends.
TFSFileTable& FSFileTable();
