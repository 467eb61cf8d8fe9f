#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

// The receiving side of chunked chat messages: the chunks of one message arrive as separate chat
// events, all under one message GUID, numbered 1, 2, 3 ... and the last one 0. The chunks come from
// a peer and are hostile until proven otherwise, so what is held is bounded:
//   - a chunk longer than the sender's chunk size is refused with its whole message;
//   - a message may grow to the sender's longest text, in at most that many chunks;
//   - one sender holds at most a few unfinished messages (his oldest goes first), and all senders
//     together at most a count and a byte total (a new message beyond them is refused);
//   - an unfinished message that got no chunk for a while is dropped.
// Messages are kept apart by sender and GUID, so nobody can add to another's message. A chunk
// sent twice (the sender retries a request whose answer was lost) is taken once: chunk numbers must
// follow each other, a repeated number is ignored, a gap ends the message, and a message that was
// finished (delivered or dropped) takes no further chunks.
// Not thread-safe: one owner thread (the chat windows' thread).

// The sender's chunk size and longest text, in characters (UTF-8 code points).
inline constexpr std::size_t kChatChunkChars = 8000;
inline constexpr std::size_t kMaxChatMessageChars = 8000 + 10000000;

struct TPartialLimits {
    std::size_t MaxChunkChars = kChatChunkChars;
    std::size_t MaxMessageChars = kMaxChatMessageChars;
    std::size_t MaxPerSender = 8;
    std::size_t MaxMessages = 64;
    std::size_t MaxTotalBytes = 64u * 1024 * 1024;
    std::int64_t IdleMs = 10 * 60 * 1000;
    std::size_t FinishedMemory = 512; // finished messages remembered, to drop late repeats
};

class TPartialMessages {
  public:
    explicit TPartialMessages(TPartialLimits limits = {}) : limits_(limits) {}

    // One chunk: number as received (decimal text), nowMs any steady clock. The whole text when
    // this completes a message, else nothing.
    std::optional<std::string> Add(const std::string& sender, const std::string& guid,
                                   const std::string& number, const std::string& text, std::int64_t nowMs);

    std::size_t Count() const { return partials_.size(); }
    std::size_t Bytes() const { return bytes_; }

  private:
    struct TRecord {
        std::string Sender;
        std::string Text;
        std::size_t Chars = 0;
        std::uint64_t LastNumber = 0;
        std::int64_t LastMs = 0;
    };
    using TKey = std::string;

    void Expire(std::int64_t nowMs);
    void Finish(const TKey& key);
    void Drop(std::map<TKey, TRecord>::iterator it);

    const TPartialLimits limits_;
    std::map<TKey, TRecord> partials_;
    std::size_t bytes_ = 0;
    std::deque<TKey> finishedOrder_;
    std::map<TKey, int> finished_;
};

// The number of UTF-8 characters of text (bytes that do not continue a sequence).
std::size_t Utf8Length(const std::string& text);
