#include "chat/partialmessages.h"

#include "common/base/debuglog.h"

#include <algorithm>
#include <charconv>

std::size_t Utf8Length(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

namespace {

// A chunk number: decimal digits only, no sign, no blanks.
std::optional<std::uint64_t> ChunkNumber(const std::string& text) {
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

void TPartialMessages::Drop(std::map<TKey, TRecord>::iterator it) {
    bytes_ -= it->second.Text.size();
    const TKey key = it->first;
    partials_.erase(it);
    Finish(key);
}

void TPartialMessages::Finish(const TKey& key) {
    if (finished_.count(key))
        return;
    finished_[key] = 1;
    finishedOrder_.push_back(key);
    while (finishedOrder_.size() > limits_.FinishedMemory) {
        finished_.erase(finishedOrder_.front());
        finishedOrder_.pop_front();
    }
}

void TPartialMessages::Expire(std::int64_t nowMs) {
    for (auto it = partials_.begin(); it != partials_.end();) {
        auto next = std::next(it);
        if (nowMs - it->second.LastMs > limits_.IdleMs) {
            WriteLog("TMessageChatUtils: an unfinished chat message timed out");
            Drop(it);
        }
        it = next;
    }
}

std::optional<std::string> TPartialMessages::Add(const std::string& sender, const std::string& guid,
                                                 const std::string& number, const std::string& text,
                                                 std::int64_t nowMs) {
    Expire(nowMs);
    if (guid.empty()) {
        // Without a GUID nothing ties chunks together, and nothing may be remembered as finished
        // under it (every later GUID-less message of the sender would be dropped): a whole
        // message in one chunk is delivered, a piece is refused.
        const std::optional<std::uint64_t> whole = ChunkNumber(number);
        if (whole && *whole == 0 && Utf8Length(text) <= limits_.MaxChunkChars)
            return text;
        WriteLog("TMessageChatUtils: a chat chunk without a message id was refused");
        return std::nullopt;
    }
    // The sender's length first: a name may hold "|", but the key stays unambiguous.
    const TKey key = std::to_string(sender.size()) + ":" + sender + "|" + guid;
    if (finished_.count(key))
        return std::nullopt; // a late repeat of a message already delivered or dropped
    const std::optional<std::uint64_t> n = ChunkNumber(number);
    const std::size_t chars = Utf8Length(text);
    auto it = partials_.find(key);
    // The sender never numbers more chunks than his longest text needs.
    const std::uint64_t maxChunks =
        limits_.MaxMessageChars / std::max<std::size_t>(limits_.MaxChunkChars, 1) + 1;
    if (!n || *n > maxChunks || chars > limits_.MaxChunkChars) {
        WriteLog("TMessageChatUtils: a malformed chat chunk was refused");
        if (it != partials_.end())
            Drop(it);
        else
            Finish(key);
        return std::nullopt;
    }
    if (it == partials_.end()) {
        if (*n == 0) { // a whole message in one chunk
            Finish(key);
            return text;
        }
        if (*n != 1) {
            Finish(key); // its beginning is lost: it can never be whole
            return std::nullopt;
        }
        // Room for a new message: the sender's oldest goes first when he holds too many.
        std::size_t mine = 0;
        auto oldest = partials_.end();
        for (auto p = partials_.begin(); p != partials_.end(); ++p) {
            if (p->second.Sender != sender)
                continue;
            ++mine;
            if (oldest == partials_.end() || p->second.LastMs < oldest->second.LastMs)
                oldest = p;
        }
        if (mine >= limits_.MaxPerSender && oldest != partials_.end())
            Drop(oldest);
        if (partials_.size() >= limits_.MaxMessages || bytes_ + text.size() > limits_.MaxTotalBytes) {
            WriteLog("TMessageChatUtils: too many unfinished chat messages, one was refused");
            Finish(key);
            return std::nullopt;
        }
        TRecord record;
        record.Sender = sender;
        record.Text = text;
        record.Chars = chars;
        record.LastNumber = 1;
        record.LastMs = nowMs;
        bytes_ += text.size();
        partials_.emplace(key, std::move(record));
        return std::nullopt;
    }
    TRecord& record = it->second;
    if (*n != 0 && *n <= record.LastNumber)
        return std::nullopt; // a repeat
    if (*n != 0 && *n != record.LastNumber + 1) {
        WriteLog("TMessageChatUtils: a chat message lost a chunk and was dropped");
        Drop(it);
        return std::nullopt;
    }
    if (record.Chars + chars > limits_.MaxMessageChars || bytes_ + text.size() > limits_.MaxTotalBytes) {
        WriteLog("TMessageChatUtils: a chat message grew too long and was dropped");
        Drop(it);
        return std::nullopt;
    }
    if (*n == 0) {
        std::string whole = std::move(record.Text);
        whole += text;
        bytes_ -= whole.size() - text.size();
        partials_.erase(it);
        Finish(key);
        return whole;
    }
    record.Text += text;
    record.Chars += chars;
    record.LastNumber = *n;
    record.LastMs = nowMs;
    bytes_ += text.size();
    return std::nullopt;
}
