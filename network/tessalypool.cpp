#include "network/tessalypool.h"

#include "common/base/binarytext.h"
#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/base/namedmutex.h"
#include "common/base/pathinfo.h"
#include "common/base/textutils.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "common/xml/flatxml.h"
#include "common/xml/xmlrecord.h"
#include "network/conversationhandler.h"
#include "network/nodeinformation.h"
#include "network/pingmodule.h"
#include "network/pluginprotocol.h"
#include "network/quorvelcore.h"
#include "platform/requestscope.h"
#include "platform/services.h"

#include <algorithm>
#include <chrono>

const char kEmptyFilesReply[] = "<VXMessageResponse><files/></VXMessageResponse>";

namespace {

// No reply of a file command is larger than a block in the text form plus its frame.
constexpr std::size_t kMaxReplyOverhead = 4096;

bool MayTalk() {
    return TUserSettings::GetLoggedOn() && !TUserSettings::GetConsoleLocked();
}

std::string UserElement() {
    return "<user>" + TTransportSettings::GetUserId() + "</user>";
}

// The reply's document element, or none for a reply that is not XML.
IXmlRecordPtr ParseReply(const std::string& reply) {
    if (reply.empty())
        return nullptr;
    try {
        return TXmlDatabase::Create(reply);
    } catch (const EXML&) {
        return nullptr;
    }
}

// The "content" element's data (its text form), decoded, when it is no longer than a block of
// limit bytes can be; none otherwise.
std::optional<std::string> DecodeContent(const std::string& text, std::size_t limit) {
    if (text.size() > limit * 2 + kMaxReplyOverhead)
        return std::nullopt;
    try {
        return DecodeData(text);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

// The same into out, whose buffer is written over (a block's buffer is not first zeroed); false,
// out empty, when the text is too long or malformed.
bool DecodeContentInto(std::string_view text, std::size_t limit, std::string& out) {
    if (text.size() > limit * 2 + kMaxReplyOverhead) {
        out.clear();
        return false;
    }
    try {
        DecodeDataInto(text, out);
        return true;
    } catch (const EConvertError&) {
        return false;
    }
}

// A decimal count that is all digits and fits; none otherwise.
std::optional<std::int64_t> ParseCount(const std::string& text) {
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(text);
}

} // namespace

// ---- TPooledTessaly

TPooledTessaly::TPooledTessaly(std::string userId) : userId_(std::move(userId)) {}

TPooledTessaly::TPooledTessaly(std::string userId, std::string conversationId)
    : conversationId_(std::move(conversationId)), userId_(std::move(userId)), kept_(true) {}

TPooledTessaly::~TPooledTessaly() {
    try {
        Disconnect();
    } catch (...) {
        // Logged by Disconnect.
    }
}

bool TPooledTessaly::Connected() const {
    std::lock_guard guard(stateLock_);
    return connected_;
}

std::string TPooledTessaly::ConversationId() const {
    std::lock_guard guard(stateLock_);
    return conversationId_;
}

bool TPooledTessaly::ThroughRelay() const {
    const std::string conversationId = ConversationId();
    if (conversationId.empty())
        return true;
    try {
        TNodeInformation nodes;
        std::string ip;
        std::int32_t port = 80;
        std::uint8_t active = kNodePassive;
        nodes.FetchPortAndIp(conversationId, userId_, ip, port, active);
        return active == kNodePassive;
    } catch (const std::exception& e) {
        LogException("TPooledTessaly.ThroughRelay", e);
        return true;
    }
}

void TPooledTessaly::MarkDisconnected() {
    std::lock_guard guard(stateLock_);
    connected_ = false;
}

void TPooledTessaly::Connect() {
    std::lock_guard guard(connectLock_);
    ConnectLocked();
}

void TPooledTessaly::ConnectLocked() {
    if (Connected() || !MayTalk())
        return;
    try {
        TNodeInformation nodes;
        if (kept_) {
            // Not this side's to open: usable while the friend is still one of its nodes.
            const std::string guid = ConversationId();
            const bool node = !guid.empty() && nodes.NodeExists(guid, userId_);
            std::lock_guard state(stateLock_);
            connected_ = node;
            return;
        }
        // A conversation left by an earlier failure is dropped first, so the friend does not
        // keep stale conversations of ours.
        const std::string old = ConversationId();
        if (!old.empty()) {
            {
                std::lock_guard state(stateLock_);
                conversationId_.clear();
            }
            nodes.DeleteConversation(old);
        }
        std::string guid;
        nodes.AddConversation(1, guid);
        {
            std::lock_guard state(stateLock_);
            conversationId_ = guid;
        }
        const bool added = nodes.AddNameToConversation(guid, userId_, 2);
        std::lock_guard state(stateLock_);
        connected_ = added;
    } catch (const std::exception& e) {
        MarkDisconnected();
        LogException("TPooledTessaly.Connect", e);
        throw;
    }
}

void TPooledTessaly::Disconnect() {
    std::lock_guard guard(connectLock_);
    std::string guid;
    {
        std::lock_guard state(stateLock_);
        connected_ = false;
        if (kept_)
            return; // the conversation goes on without this side's commands
        guid.swap(conversationId_);
    }
    if (guid.empty())
        return;
    try {
        TNodeInformation nodes;
        nodes.DeleteConversation(guid);
    } catch (const std::exception& e) {
        LogException("TPooledTessaly.Disconnect", e);
        throw;
    }
}

bool TPooledTessaly::IsAlive() {
    bool alive = false;
    const std::string guid = ConversationId();
    if (!guid.empty()) {
        TNodeInformation nodes;
        if (nodes.NodeExists(guid, userId_)) {
            TNodeCacheEntry entry;
            entry.Name = userId_.substr(0, 50);
            alive = TTransportSettings::FindNodeInfo(entry) && (entry.Flags & kNodeFlagOnline) != 0;
        }
    }
    std::lock_guard state(stateLock_);
    connected_ = alive;
    return alive;
}

// ---- TPooledTessalyUtils

TPooledTessalyUtils::TPooledTessalyUtils(std::string userId, int commandTimeoutMs)
    : TPooledTessaly(std::move(userId)), commandTimeoutMs_(commandTimeoutMs) {
    // Opening the conversation is bounded like a command.
    const TPeerDeadline bound(commandTimeoutMs_);
    Connect();
}

TPooledTessalyUtils::TPooledTessalyUtils(std::string userId, std::string conversationId, int commandTimeoutMs)
    : TPooledTessaly(std::move(userId), std::move(conversationId)), commandTimeoutMs_(commandTimeoutMs) {
    Connect();
}

bool TPooledTessalyUtils::PerformAction(const std::string& message, const std::string& command,
                                        std::string& reply) {
    bool success = false;
    std::string answer;
    std::exception_ptr failure;
    std::string why;
    // The action as a whole, (re)connecting and its second try included, within one command's
    // time-out (or the caller's bound, when that ends sooner).
    const TPeerDeadline bound(commandTimeoutMs_);
    const auto deadline = TPeerDeadline::Current();
    RunAndWait(nullptr, [&](void*) {
        const TPeerDeadline sameBound(deadline);
        // Why this action failed is read on the thread that sent it, which may be another.
        ClearLastPeerFailure();
        try {
            // A friend ends a conversation that stayed idle too long without telling, or his
            // program started again: his answer is then the fault of a message he cannot open
            // (directly), or an empty answer that cannot be read (through the relay, which
            // carries his empty reply); the command, which did not run there, goes once more in a
            // new conversation. File commands only read, so running one twice is harmless.
            for (int attempt = 0; attempt < 2; ++attempt) {
                // The second try's outcome is the action's: when no new conversation can be
                // opened, the first answer (a fault of the friend's) is no success.
                success = false;
                if (!MayTalk())
                    break;
                std::string guid;
                {
                    std::lock_guard guard(connectLock_);
                    ConnectLocked();
                    if (!Connected())
                        break;
                    guid = ConversationId();
                }
                const int status = RequestServer(UserId(), guid, kPageEncrypted, message, command,
                                                 commandTimeoutMs_, answer);
                success = status == 200;
                if (!success)
                    MarkDisconnected();
                // A conversation kept as it is has no new one to try.
                if (!success ||
                    (answer != BuildError(1, kFaultNoData) && answer != BuildError(1, kFaultBadReply)) ||
                    KeepsConversation())
                    break;
                MarkDisconnected();
            }
            // A friend who could not open the command in the new conversation either (or in a
            // conversation kept as it is) answered nothing: his fault is no answer to take.
            if (success && (answer == BuildError(1, kFaultNoData) || answer == BuildError(1, kFaultBadReply)))
                success = false;
        } catch (...) {
            MarkDisconnected();
            failure = std::current_exception();
        }
        why = LastPeerFailure();
    });
    SetLastPeerFailure(why);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            LogException("TPooledTessalyUtils.PerformAction", e);
            throw;
        }
    }
    // Moved, not copied: a file block's answer is most of a megabyte.
    if (success)
        reply = std::move(answer);
    else
        reply.clear();
    return success;
}

std::string TPooledTessalyUtils::Search(const std::string& criteria, std::int32_t limit,
                                        std::int32_t offset) {
    const platform::RequestScope scope; // the command and its reply are one request
    try {
        std::string reply;
        if (PerformAction(UserElement() + criteria + "<limit>" + std::to_string(limit) + "</limit><offset>" +
                              std::to_string(offset) + "</offset>",
                          CommandCode(TFileCommand::SearchServer), reply))
            return reply;
        return kEmptyFilesReply;
    } catch (const std::exception& e) {
        LogException("TPooledTessalyUtils.Search", e);
        throw;
    }
}

std::int32_t TPooledTessalyUtils::CountSearch(const std::string& criteria) {
    const platform::RequestScope scope; // the command and its reply are one request
    try {
        std::string reply;
        if (!PerformAction(UserElement() + criteria, CommandCode(TFileCommand::SearchCount), reply))
            return 0;
        return ReadCountReply(reply);
    } catch (const std::exception& e) {
        LogException("TPooledTessalyUtils.CountSearch", e);
        throw;
    }
}

std::optional<std::string> TPooledTessalyUtils::GetThumbnail(std::int32_t fileId, bool quality,
                                                             std::int32_t width, std::int32_t height) {
    const platform::RequestScope scope; // the command and its reply are one request
    try {
        std::string reply;
        if (!PerformAction(UserElement() + "<fileid>" + std::to_string(fileId) + "</fileid><width>" +
                               std::to_string(width) + "</width><height>" + std::to_string(height) +
                               "</height><quality>" + (quality ? "-1" : "0") + "</quality>",
                           CommandCode(TFileCommand::GetThumbnail), reply))
            return std::nullopt;
        return ReadThumbnailReply(reply);
    } catch (const std::exception& e) {
        LogException("TPooledTessalyUtils.ReadFile", e);
        throw;
    }
}

std::int32_t TPooledTessalyUtils::ReadFile(std::int32_t fileId, std::int64_t start, std::string& data,
                                           std::int32_t blockSize) {
    const platform::RequestScope scope; // the command and its reply are one request
    try {
        // data's buffer (a block already written) is decoded over, not first emptied.
        std::string reply;
        if (!PerformAction(UserElement() + "<fileid>" + std::to_string(fileId) + "</fileid><start>" +
                               std::to_string(start) + "</start><blocksize>" + std::to_string(blockSize) +
                               "</blocksize>",
                           CommandCode(TFileCommand::ReadFileContent), reply)) {
            data.clear();
            return -1;
        }
        return ReadFileReply(reply, blockSize, data);
    } catch (const std::exception& e) {
        data.clear();
        LogException("TPooledTessalyUtils.ReadFile", e);
        throw;
    }
}

// ---- replies

std::int32_t ReadCountReply(const std::string& reply) {
    const IXmlRecordPtr root = ParseReply(reply);
    return root ? root->GetInteger("count") : 0;
}

std::optional<std::string> ReadThumbnailReply(const std::string& reply) {
    const IXmlRecordPtr root = ParseReply(reply);
    if (!root)
        return std::nullopt;
    const IXmlRecordPtr content = root->Find("content", kXmlFindNull);
    if (!content || content->IsNull())
        return std::nullopt;
    const std::optional<std::int64_t> size = ParseCount(content->GetString("@size"));
    std::optional<std::string> data = DecodeContent(content->GetString("@data"), reply.size());
    if (!size || !data || *size == 0)
        return std::nullopt;
    data->resize(std::min<std::size_t>(data->size(), static_cast<std::size_t>(*size)));
    return data;
}

std::int32_t ReadFileReply(const std::string& reply, std::int32_t blockSize, std::string& data) {
    // The block's data text is read where it stands in the reply (our peers' form), else through
    // the DOM into text.
    TContentAttributes content;
    std::string text;
    if (!ReadFlatContentReply(reply, content)) {
        const IXmlRecordPtr root = ParseReply(reply);
        const IXmlRecordPtr element = root ? root->Find("content", kXmlFindNull) : IXmlRecordPtr();
        if (!element || element->IsNull()) {
            data.clear();
            return -1;
        }
        content.BytesRead = element->GetString("@bytesRead");
        text = element->GetString("@data");
        content.Data = text;
    }
    const std::size_t limit = static_cast<std::size_t>(std::max(blockSize, 0));
    const std::optional<std::int64_t> read = ParseCount(content.BytesRead);
    const bool decoded = DecodeContentInto(content.Data, limit, data);
    // A count that does not match the data would corrupt the copy being written.
    if (!read || !decoded || static_cast<std::size_t>(*read) > limit ||
        data.size() != static_cast<std::size_t>(*read)) {
        data.clear();
        return -1;
    }
    return static_cast<std::int32_t>(*read);
}

std::optional<TContentAttributes> ReadFlatContentReply(std::string_view reply) {
    TContentAttributes content;
    if (!ReadFlatContentReply(reply, content))
        return std::nullopt;
    return content;
}

bool ReadFlatContentReply(std::string_view reply, TContentAttributes& content) {
    static constexpr std::string_view kRoot = "VXMessageResponse";
    static constexpr std::string_view kContent = "<content";
    static constexpr std::string_view kEmptyEnd = "/>";
    content.BytesRead.clear();
    content.Data = {};
    std::size_t pos = 0;
    if (!flatxml::ReadTag(reply, pos, kRoot, false) || reply.compare(pos, kContent.size(), kContent) != 0)
        return false;
    pos += kContent.size();
    if (!flatxml::ReadAttribute(reply, pos, "bytesRead", content.BytesRead) ||
        !flatxml::ReadPlainAttribute(reply, pos, "data", content.Data) ||
        reply.compare(pos, kEmptyEnd.size(), kEmptyEnd) != 0)
        return false;
    pos += kEmptyEnd.size();
    return flatxml::ReadTag(reply, pos, kRoot, true) && flatxml::OnlyBlanksFrom(reply, pos);
}

// ---- TTessalyPool

TTessalyPool::TTessalyPool(const TPoolTimings& timings)
    : timings_(timings), housekeeper_([this] { Housekeeping(); }) {}

TTessalyPool::~TTessalyPool() {
    {
        std::lock_guard guard(stopLock_);
        stop_ = true;
    }
    stopSignal_.notify_all();
    housekeeper_.join();
    // The goodbyes go outside the lock, once each: a friend who does not answer holds up the end
    // by one attempt at most, and nobody waits on the lock meanwhile.
    std::vector<std::unique_ptr<TPooledTessalyUtils>> gone;
    {
        std::lock_guard guard(lock_);
        gone.swap(connections_);
    }
    TSingleAttempt once;
    gone.clear();
}

TPooledTessalyUtils* TTessalyPool::Acquire(const std::string& userId) {
    TMutex mutex(userId);
    TMutexLock held(mutex);
    if (!held.Held())
        throw Exception("Error Locking Mutex");
    {
        std::lock_guard guard(lock_);
        for (const auto& c : connections_)
            if (c->UserId() == userId) {
                ++c->RefCount;
                return c.get();
            }
    }
    auto made = std::make_unique<TPooledTessalyUtils>(userId, Timings().CommandTimeoutMs);
    std::lock_guard guard(lock_);
    made->RefCount = 1;
    connections_.push_back(std::move(made));
    return connections_.back().get();
}

void TTessalyPool::Release(TPooledTessalyUtils* connection) {
    std::lock_guard guard(lock_);
    --connection->RefCount;
}

std::size_t TTessalyPool::Count() const {
    std::lock_guard guard(lock_);
    return connections_.size();
}

std::int32_t TTessalyPool::RefCountOf(const std::string& userId) const {
    std::lock_guard guard(lock_);
    for (const auto& c : connections_)
        if (c->UserId() == userId)
            return c->RefCount;
    return -1;
}

void TTessalyPool::SetTimings(const TPoolTimings& timings) {
    // A sleep under way keeps its end; the housekeeper's next one is measured by these.
    std::lock_guard guard(stopLock_);
    timings_ = timings;
}

TPoolTimings TTessalyPool::Timings() const {
    std::lock_guard guard(stopLock_);
    return timings_;
}

bool TTessalyPool::Sleep(int TPoolTimings::*which) {
    std::unique_lock guard(stopLock_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timings_.*which);
    return !stopSignal_.wait_until(guard, until, [this] { return stop_; });
}

void TTessalyPool::Housekeeping() {
    for (;;) {
        std::size_t index;
        {
            std::lock_guard guard(lock_);
            index = connections_.size();
        }
        while (index > 0) {
            --index;
            std::unique_ptr<TPooledTessalyUtils> gone;
            try {
                std::lock_guard guard(lock_);
                if (index < connections_.size() && connections_[index]->RefCount == 0 &&
                    !connections_[index]->IsAlive()) {
                    gone = std::move(connections_[index]);
                    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
                }
            } catch (const std::exception& e) {
                LogException("TTessalyPool.Housekeeping", e);
            }
            gone.reset(); // "TRRnc" outside the lock
            if (!Sleep(&TPoolTimings::ItemSleepMs))
                return;
        }
        if (!Sleep(&TPoolTimings::PassSleepMs))
            return;
    }
}

namespace {
std::mutex instanceLock;
std::unique_ptr<TTessalyPool> instance;
} // namespace

TTessalyPool& TessalyPoolInstance() {
    std::lock_guard guard(instanceLock);
    if (!instance) {
        const TQuorvelCore* core = QuorvelCore();
        instance = std::make_unique<TTessalyPool>(core ? core->Options().Pool : TPoolTimings{});
    }
    return *instance;
}

void FreeTessalyPool() {
    std::lock_guard guard(instanceLock);
    instance.reset();
}

// ---- TTessalyUtils

TTessalyUtils::TTessalyUtils(const std::string& userId, TTessalyPool& pool)
    : pool_(pool), connection_(pool.Acquire(userId)) {}

TTessalyUtils::TTessalyUtils(const std::string& userId, const std::string& conversationId, TTessalyPool& pool)
    : pool_(pool),
      own_(conversationId.empty() ? nullptr
                                  : std::make_unique<TPooledTessalyUtils>(userId, conversationId,
                                                                          pool.Timings().CommandTimeoutMs)),
      connection_(own_ ? own_.get() : pool.Acquire(userId)) {}

TTessalyUtils::~TTessalyUtils() {
    if (!own_)
        pool_.Release(connection_);
}

void TTessalyUtils::Search(const std::string& criteria, std::int32_t limit, std::string& result,
                           std::int32_t offset) {
    result = connection_->Search(criteria, limit, offset);
}

std::int32_t TTessalyUtils::CountSearch(const std::string& criteria) {
    return connection_->CountSearch(criteria);
}

std::optional<std::string> TTessalyUtils::GetThumbnail(std::int32_t fileId, bool quality, std::int32_t width,
                                                       std::int32_t height) {
    return connection_->GetThumbnail(fileId, quality, width, height);
}

std::int32_t TTessalyUtils::ReadFile(std::int32_t fileId, std::int64_t start, std::string& data,
                                     std::int32_t blockSize) {
    return connection_->ReadFile(fileId, start, data, blockSize);
}

// ---- helpers

std::string GetRemoteTempFileName(const std::string& userId, const std::string& fileName,
                                  std::int32_t fileId) {
    // The friend names the file: only its last part counts, and no separator of any kind stays
    // in the name, so it cannot leave the temporary folder ("../x", "a\\..\\x", "/etc/x").
    const std::size_t cut = fileName.find_last_of("/\\");
    std::string name = userId + "_" + std::to_string(fileId) + "_" +
                       (cut == std::string::npos ? fileName : fileName.substr(cut + 1));
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    }
    return PathInfo().GetTempPath() + "/" + name;
}

std::int32_t GetBlockSize() {
    return BlockSizeForPingTime(TTransportSettings::GetPingTime());
}

std::string GetSpeedText() {
    return SpeedTextForPingTime(TTransportSettings::GetPingTime());
}

std::int32_t GetDownloadBlockSize(bool throughRelay) {
    const std::int32_t block = GetBlockSize();
    return throughRelay || block == kSmallBlockSize ? block : kDownloadBlockSize;
}

namespace {
class TTessalyFileReader : public IFriendFileReader {
  public:
    TTessalyFileReader(const std::string& userId, const std::string& conversationId, TTessalyPool& pool)
        : utils_(userId, conversationId, pool) {}
    void ReadFile(std::int32_t fileId, std::int64_t offset, std::string& data, std::int32_t block) override {
        if (utils_.ReadFile(fileId, offset, data, block) < 0)
            throw Exception("The friend's file could not be read");
    }

  private:
    TTessalyUtils utils_;
};
} // namespace

TFriendFileOpener TessalyFileOpener(TTessalyPool* pool) {
    return [pool](const std::string& userId,
                  const std::string& conversationId) -> std::unique_ptr<IFriendFileReader> {
        return std::make_unique<TTessalyFileReader>(userId, conversationId,
                                                    pool ? *pool : TessalyPoolInstance());
    };
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeTessalyPool(platform::TService::TessalyPool, "TessalyPool",
                                               &FreeTessalyPool);
} // namespace
