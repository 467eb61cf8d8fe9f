#pragma once

#include "network/dmvexaline.h"
#include "network/enginetimings.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The client side of a friend's file-serving plug-in. Talking to a friend needs a conversation
// ("TRAnc" to set it up), so conversations are pooled: one pooled connection per friend, shared by
// every thread that reads that friend's shares, freed by the pool's housekeeping thread once nobody
// holds it and the friend is gone. TTessalyUtils is what the rest of the program uses.

// One friend's conversation. Connected and ConversationId are shared by every action on it; one
// action at a time (re)connects, so two actions that find it not connected open one conversation.
//
// Or a conversation that exists already (a chat's, whose offered files are served only in it): it
// is neither opened nor ended here; it counts as connected while the friend is one of its nodes.
class TPooledTessaly {
  public:
    explicit TPooledTessaly(std::string userId);
    TPooledTessaly(std::string userId, std::string conversationId);
    // Runs Disconnect (errors are logged, never raised from here).
    virtual ~TPooledTessaly();
    TPooledTessaly(const TPooledTessaly&) = delete;
    TPooledTessaly& operator=(const TPooledTessaly&) = delete;

    // Opens a conversation and adds the friend ("TRAnc"), only while a user is logged on and the
    // console is not locked; nothing when already connected. Logged and raised on exceptions.
    void Connect();
    // Deletes the conversation ("TRRnc" to the friend); nothing when there is none.
    void Disconnect();
    // The friend is still a node of the conversation and the node cache has him on line; the
    // answer is also stored in Connected.
    bool IsAlive();

    bool Connected() const;
    std::string ConversationId() const;
    // Whether the conversation is one that exists already (the second constructor).
    bool KeepsConversation() const { return kept_; }
    // Whether the friend is reached through the relay (his node in the conversation is passive);
    // also while there is no conversation yet, or his row cannot be read.
    bool ThroughRelay() const;
    const std::string& UserId() const { return userId_; }
    // Guarded by the pool's lock.
    std::int32_t RefCount = 0;

  protected:
    void MarkDisconnected();
    // Connect under connectLock_; the caller holds it.
    void ConnectLocked();

    std::mutex connectLock_; // serialises connecting and the network step's view of the state
    mutable std::mutex stateLock_;
    bool connected_ = false;
    std::string conversationId_;

  private:
    const std::string userId_;
    const bool kept_ = false;
};

// The file commands over one pooled connection.
class TPooledTessalyUtils : public TPooledTessaly {
  public:
    // Each command waits up to commandTimeoutMs for the friend's answer.
    explicit TPooledTessalyUtils(std::string userId, int commandTimeoutMs = TPoolTimings{}.CommandTimeoutMs);
    // The commands in the existing conversationId (never opened nor ended here).
    TPooledTessalyUtils(std::string userId, std::string conversationId, int commandTimeoutMs);

    // Sends the command on a waiting thread; true when the friend's peer server answered 200
    // (the reply may still be a fault). A failed exchange drops Connected so the next action
    // reconnects. LastPeerFailure on the calling thread then says why the action failed (empty
    // when no request failed).
    bool PerformAction(const std::string& message, const std::string& command, std::string& reply);

    std::string Search(const std::string& criteria, std::int32_t limit, std::int32_t offset);
    std::int32_t CountSearch(const std::string& criteria);
    // The bitmap file's bytes (a BMP), or none.
    std::optional<std::string> GetThumbnail(std::int32_t fileId, bool quality, std::int32_t width,
                                            std::int32_t height);
    // Bytes read and the data, or -1. A reply whose data does not match its count, or that holds
    // more than was asked for, is a failure.
    std::int32_t ReadFile(std::int32_t fileId, std::int64_t start, std::string& data, std::int32_t blockSize);

  private:
    const int commandTimeoutMs_;
};

// The pool: one per process (TessalyPoolInstance), or own instances in tests.
class TTessalyPool {
  public:
    // The housekeeping thread sleeps ItemSleepMs after each connection examined and PassSleepMs
    // after each walk; file commands wait CommandTimeoutMs for the friend's answer.
    explicit TTessalyPool(const TPoolTimings& timings = {});
    // Stops and joins the housekeeping thread, then frees the connections ("TRRnc" each).
    ~TTessalyPool();
    TTessalyPool(const TTessalyPool&) = delete;
    TTessalyPool& operator=(const TTessalyPool&) = delete;

    // The friend's pooled connection, made and connected when there is none; RefCount + 1.
    // Exception "Error Locking Mutex" when the friend's named mutex cannot be taken.
    TPooledTessalyUtils* Acquire(const std::string& userId);
    void Release(TPooledTessalyUtils* connection);

    std::size_t Count() const;
    // Applies from the next sleep and the next command on.
    void SetTimings(const TPoolTimings& timings);
    TPoolTimings Timings() const;
    std::int32_t RefCountOf(const std::string& userId) const; // -1 when not pooled

  private:
    void Housekeeping();
    // Sleeps the timing named; false when the stop flag was set during the wait.
    bool Sleep(int TPoolTimings::*which);

    // Read afresh by every sleep and by every connection's commands; guarded by stopLock_.
    TPoolTimings timings_;
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<TPooledTessalyUtils>> connections_;
    mutable std::mutex stopLock_;
    std::condition_variable stopSignal_;
    bool stop_ = false;
    std::thread housekeeper_;
};

// Made on first use with the running core's pool timings.
TTessalyPool& TessalyPoolInstance();
// Frees the process's pool (module end; tests).
void FreeTessalyPool();

// The facade: holds the friend's pooled connection for its lifetime. With a conversation id, the
// commands go in that conversation instead (a chat's: what the friend offered there is served to
// this side only in it); empty: the pooled one.
class TTessalyUtils {
  public:
    explicit TTessalyUtils(const std::string& userId, TTessalyPool& pool = TessalyPoolInstance());
    TTessalyUtils(const std::string& userId, const std::string& conversationId,
                  TTessalyPool& pool = TessalyPoolInstance());
    ~TTessalyUtils();
    TTessalyUtils(const TTessalyUtils&) = delete;
    TTessalyUtils& operator=(const TTessalyUtils&) = delete;

    // The reply text, or kEmptyFilesReply when the command failed.
    void Search(const std::string& criteria, std::int32_t limit, std::string& result,
                std::int32_t offset = 0);
    std::int32_t CountSearch(const std::string& criteria);
    std::optional<std::string> GetThumbnail(std::int32_t fileId, bool quality, std::int32_t width,
                                            std::int32_t height);
    std::int32_t ReadFile(std::int32_t fileId, std::int64_t start, std::string& data, std::int32_t blockSize);

    TPooledTessalyUtils& Connection() { return *connection_; }

  private:
    TTessalyPool& pool_;
    std::unique_ptr<TPooledTessalyUtils> own_; // the connection in a given conversation
    TPooledTessalyUtils* connection_;
};

extern const char kEmptyFilesReply[]; // "<VXMessageResponse><files/></VXMessageResponse>"

// Readers of a friend's replies to the file commands; a reply that does not hold what was asked
// for is a failure. The count of "FSSct" (0 when missing or not a number); the bitmap of "FSGtn"
// (its first size bytes), or none; bytesRead of "FSRfc" with the decoded data, or -1 when the count
// does not match the data or exceeds blockSize (data is decoded into its own buffer, which a reader
// of many blocks hands back each time).
std::int32_t ReadCountReply(const std::string& reply);
std::optional<std::string> ReadThumbnailReply(const std::string& reply);
std::int32_t ReadFileReply(const std::string& reply, std::int32_t blockSize, std::string& data);

// The attributes of a block's reply as ReadFileReply reads them (GetString of "content/@bytesRead"
// and "content/@data"), read without a DOM when the reply is exactly in the form the file plug-in
// writes (its ContentReply), then blanks only:
//   <VXMessageResponse><content bytesRead="N" data="D"/></VXMessageResponse>
// each value as common/xml/flatxml.h's ReadAttribute reads it, the data a view into reply that holds
// nothing to decode (our peers' binary text never does). Nothing for any other text (a fault, a reply
// a DOM wrote, data with an entity); the DOM then reads it.
struct TContentAttributes {
    std::string BytesRead;
    std::string_view Data;
};
std::optional<TContentAttributes> ReadFlatContentReply(std::string_view reply);
// The same into content.
bool ReadFlatContentReply(std::string_view reply, TContentAttributes& content);

// A file of the temporary folder named userId_fileId_fileName, where fileName counts from its last
// separator and no separator is left in the name: always a file inside the folder.
std::string GetRemoteTempFileName(const std::string& userId, const std::string& fileName,
                                  std::int32_t fileId);
// The transfer block size and its speed text for the last measured ping time.
std::int32_t GetBlockSize();
std::string GetSpeedText();
// The block a download asks a friend for at once: GetBlockSize's small block on a slow link, else
// kDownloadBlockSize from a friend reached directly (every friend serves blocks up to
// kMaxFileBlockSize); through the relay GetBlockSize, the largest block the operator's relay has
// ever been given to carry.
std::int32_t GetDownloadBlockSize(bool throughRelay);
// Measured between two peers (eight blocks in flight, beside 100 KiB, 256 KiB and 1 MiB): 512 KiB
// moved a download a fifth faster than 100 KiB for an eighth less processor time per byte on both
// sides (a block's fixed costs: its request, its wake-ups, its reply's frame); 1 MiB moved no faster
// and held half as much memory again.
constexpr std::int32_t kDownloadBlockSize = 524288;

// The peer HTTP server's streamed friend files read through the pool, or through the conversation
// the stream names (TdmVexaline::OnOpenFriendFile).
TFriendFileOpener TessalyFileOpener(TTessalyPool* pool = nullptr);
