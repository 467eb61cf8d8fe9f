#include "network/dmvexaline.h"

#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "network/conversationhandler.h"
#include "network/peerdocument.h"
#include "network/peerhttpserver.h"
#include "network/pingmodule.h"
#include "platform/requestscope.h"
#include "platform/socketowner.h"

#include <QMimeDatabase>
#include <QString>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

const char kAccessDeniedPage[] =
    "<html><head><title>Error</title></head><body><h1>Access denied</h1>\rYou do not "
    "have sufficient privileges to access this document.</body></html>";
const char kLanValidPage[] =
    "<html><head><title>LAN</title></head><body><h1>Port Valid</h1>\rLAN Connection Possible</body></html>";

namespace {

constexpr char kLoopback[] = "127.0.0.1";
constexpr char kLanProbeDocument[] = "Quorvel_Lan_Test.NotAFile";
// The first reads of a streamed file are small, so that the program playing it starts at once.
constexpr int kSmallStreamReads = 5;
constexpr std::int32_t kSmallStreamRead = 1000;

std::string AddressPart(const std::string& entry) {
    return entry.substr(0, entry.find('|'));
}

// Fault 1 to a request that could not be served, plain under "PLAINTEXT".
TPeerReply PlainFailure(const std::string& body) {
    TPeerReply reply;
    reply.status = 200;
    reply.headers.emplace_back(kPageTypeHeader, kPagePlain);
    reply.body = BuildFailureEnvelope(body);
    return reply;
}

// Whether the request came in on the loopback binding from a program of the account this program
// runs as (the owner of the connection's other end in the machine's socket table).
bool FromOwnAccount(const THttpRequest& request) {
    if (request.localAddress != kLoopback)
        return false;
    const std::optional<uid_t> owner = platform::TcpPeerOwner(
        {request.localAddress, request.localPort, request.remoteAddress, request.remotePort});
    return owner && *owner == ::geteuid();
}

void AddPage(THttpResponse& response, int status, const char* page) {
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/html");
    response.body = page;
}

} // namespace

std::string ContentTypeForName(const std::string& name) {
    static const QMimeDatabase database;
    const QMimeType type =
        database.mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
    return type.isValid() ? type.name().toStdString() : std::string("application/octet-stream");
}

std::uintptr_t CurrentThreadHandle() {
    return static_cast<std::uintptr_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

TdmVexaline::TdmVexaline() {
    OnPost = [this](const TPeerPost& post) { return ServePost(post); };
    localAddresses_.push_back(kLoopback);
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* item = list; item; item = item->ifa_next) {
            if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(item->ifa_addr)->sin_addr, text,
                        sizeof text);
            if (std::find(localAddresses_.begin(), localAddresses_.end(), text) == localAddresses_.end())
                localAddresses_.push_back(text);
        }
        ::freeifaddrs(list);
    }
}

TdmVexaline::~TdmVexaline() {
    StopServer();
}

bool TdmVexaline::StartServer() {
    TraceLog("Start Server in");
    if (!StopServer())
        return false;
    try {
        server_ = std::make_unique<THttpServer>(
            [this](const THttpRequest& request, THttpResponse& response) { CommandGet(request, response); },
            Limits);
        const std::string localIp = TTransportSettings::GetLocalIp();
        // An empty local address would bind every interface: only the loopback binding then.
        if (!localIp.empty() && localIp != kLoopback)
            server_->AddBinding(localIp, static_cast<std::uint16_t>(ExternalPort));
        server_->AddBinding(kLoopback, static_cast<std::uint16_t>(InternalPort));
        server_->Start();
    } catch (const std::exception& e) {
        LogException("Start Server", e);
        server_.reset();
        TraceLog("Start Server out");
        return false;
    }
    TraceLog("Start Server out");
    return Active();
}

bool TdmVexaline::StopServer() {
    TraceLog("Stop Server in");
    if (server_) {
        server_->Stop();
        server_->ClearBindings();
        server_.reset();
    }
    TraceLog("Stop Server out");
    return !Active();
}

void TdmVexaline::SetActive(bool value) {
    if (value && !Active())
        StartServer();
    else if (!value && Active())
        StopServer();
}

bool TdmVexaline::Active() const {
    return server_ && server_->Active();
}

std::vector<std::uint16_t> TdmVexaline::Ports() const {
    return server_ ? server_->Ports() : std::vector<std::uint16_t>{};
}

// The address part of an entry must match whole: "10.0.0.1" is not the entry of "10.0.0.12".
void TdmVexaline::CacheUser(const std::string& address, const std::string& userName) {
    std::lock_guard<std::mutex> guard(cacheLock_);
    const auto found = cacheIndex_.find(address);
    if (found != cacheIndex_.end()) {
        *found->second = address + "|" + userName;
        return;
    }
    if (cache_.size() >= kMaxCachedAddresses) {
        cacheIndex_.erase(AddressPart(cache_.front()));
        cache_.pop_front();
    }
    cacheIndex_[address] = cache_.insert(cache_.end(), address + "|" + userName);
}

int TdmVexaline::LookUpAddress(const std::string& address) const {
    std::lock_guard<std::mutex> guard(cacheLock_);
    const auto found = cacheIndex_.find(address);
    if (found == cacheIndex_.end())
        return -1;
    return static_cast<int>(
        std::distance(cache_.begin(), std::list<std::string>::const_iterator(found->second)));
}

std::string TdmVexaline::GetUserId(const std::string& address) const {
    {
        std::lock_guard<std::mutex> guard(cacheLock_);
        const auto found = cacheIndex_.find(address);
        if (found != cacheIndex_.end())
            return found->second->substr(found->second->find('|') + 1);
    }
    if (std::find(localAddresses_.begin(), localAddresses_.end(), address) != localAddresses_.end())
        return TTransportSettings::GetUserId();
    return "UNKNOWN";
}

void TdmVexaline::LogMessage(const std::string& address, const std::string& command,
                             const std::string& message) {
    if (OnLogMessage)
        OnLogMessage(command, address, GetUserId(address), "PEER", message);
}

void TdmVexaline::LogReply(const std::string& address, const std::string& command,
                           const std::string& message) {
    if (OnLogReply)
        OnLogReply(command, address, GetUserId(address), "REPLY", message);
}

bool TdmVexaline::HandleCommand(const TPeerPost& post, const std::string& conversationId,
                                const std::string& command, const std::string& message,
                                const std::string& requester, std::string& response) {
    if (!OnHandleCommand)
        return false;
    return OnHandleCommand(CurrentThreadHandle(), conversationId, command, message, post.localAddress,
                           post.remoteAddress, post.remotePort, requester, response);
}

void TdmVexaline::CommandGet(const THttpRequest& request, THttpResponse& response) {
    try {
        if (request.method == "POST")
            Post(request, response);
        else
            Get(request, response);
    } catch (const std::exception& e) {
        LogException("TDmVexaline.IdHttpServer1CommandGet", e);
        // Never a success: the sender counts a 200 without a fault as a command done.
        response = THttpResponse{};
        response.status = 500;
    }
}

void TdmVexaline::Post(const THttpRequest& request, THttpResponse& response) {
    const std::string pageType = request.Header("page-type");
    // A peer request travels as "DISCOVERY" or "ENCRYPTED"; nothing else is a request.
    if (!IsRequestPageType(pageType)) {
        response.status = 400;
        return;
    }
    if (!OnPost)
        return; // nothing is done: no envelope
    TPeerPost post;
    post.pageType = pageType;
    post.body = request.body;
    post.remoteAddress = request.remoteAddress;
    post.localAddress = request.localAddress;
    post.remotePort = request.remotePort;
    TPeerReply reply;
    try {
        // Opening the envelope, the command and the sealed reply are one point in time.
        const platform::RequestScope scope;
        reply = OnPost(post);
    } catch (const std::exception& e) {
        // Never HTTP 500 nor silence: the sender gets fault 1, plain as nothing here could
        // protect it.
        LogException("TDmVexaline.IdHttpServer1CommandGet", e);
        reply = PlainFailure(request.body);
    }
    response.status = reply.status;
    response.headers = std::move(reply.headers);
    response.body = std::move(reply.body);
}

TPeerReply TdmVexaline::ServePost(const TPeerPost& post) {
    // Whether the command handler came back normally, and with what: the opened envelope's
    // reply is empty by right only after a handler that accepted with an empty answer.
    bool returned = false;
    bool emptyAnswer = false;
    const TPeerCommandHandler handler = [&](const std::string& conversationId, const std::string& command,
                                            const std::string& message, const std::string& requester,
                                            std::string& response) {
        const bool accepted = HandleCommand(post, conversationId, command, message, requester, response);
        returned = true;
        emptyAnswer = accepted && response.empty();
        return accepted;
    };
    const TPeerLogEvent logMessage = [&](const std::string& command, const std::string&,
                                         const std::string& text) {
        LogMessage(post.remoteAddress, command, text);
    };
    const TPeerLogEvent logReply = [&](const std::string& command, const std::string&,
                                       const std::string& text) {
        LogReply(post.remoteAddress, command, text);
    };
    const auto onSender = [&](const std::string& name) { CacheUser(post.remoteAddress, name); };
    TDirectReply direct =
        ServeDirectRequest(post.pageType, post.body, handler, logMessage, logReply, onSender);

    TPeerReply reply;
    reply.status = direct.Status;
    if (!direct.PageType.empty())
        reply.headers.emplace_back(kPageTypeHeader, direct.PageType);
    reply.body = std::move(direct.Body);
    // A reply that holds nothing though no handler accepted with an empty answer: the sender must
    // not take that for success.
    if (reply.body.empty() && !(returned && emptyAnswer))
        reply = PlainFailure(post.body);
    return reply;
}

void TdmVexaline::Get(const THttpRequest& request, THttpResponse& response) {
    // The target is the asker's text: the log keeps its start only.
    constexpr std::size_t kLoggedTarget = 256;
    WriteLog("Get request: " + (request.target.size() > kLoggedTarget
                                    ? request.target.substr(0, kLoggedTarget) + "..."
                                    : request.target));
    std::string document;
    if (!PeerDocumentName(request.target, document)) {
        AddPage(response, 403, kAccessDeniedPage);
        return;
    }
    const TPathInfo paths;
    std::string path;
    // The temporary folder holds friends' files fetched for this user's own programs, and a
    // friend's file is streamed to them through his conversation: both only on the loopback
    // binding and only to a program of this user's own account, never to a peer on the external
    // binding nor to another account of the machine.
    const bool ownProgram = FromOwnAccount(request);
    if (ResolveInFolder(paths.GetWebRoot(), document, path) ||
        (ownProgram && ResolveInFolder(paths.GetTempPath(), document, path))) {
        ServeFile(request, path, document, response);
        return;
    }
    TStreamedName streamed;
    std::string conversation;
    if (ownProgram && IsConfinedName(document) && ParseStreamedName(document, streamed) && OnOpenFriendFile &&
        StreamedConversation(request.target, conversation)) {
        StreamFriendFile(document, conversation, response);
        return;
    }
    if (document != kLanProbeDocument)
        AddPage(response, 403, kAccessDeniedPage);
    else
        AddPage(response, 200, kLanValidPage);
}

void TdmVexaline::ServeFile(const THttpRequest& request, const std::string& path, const std::string& document,
                            THttpResponse& response) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        AddPage(response, 403, kAccessDeniedPage);
        return;
    }
    response.status = 200;
    response.headers.emplace_back("Content-Type", ContentTypeForName(document));
    response.contentLength = info.st_size;
    // Closed when the last copy of the response's stream goes.
    std::shared_ptr<int> closer(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    if (request.method == "HEAD") {
        response.stream = [closer](THttpBodyWriter&) {};
        return;
    }
    response.stream = [closer, size = info.st_size](THttpBodyWriter& writer) {
        // At most the size announced, even when the file grows meanwhile.
        std::int64_t left = size;
        std::string block(64 * 1024, '\0');
        while (left > 0) {
            const ssize_t n = ::read(*closer, block.data(),
                                     static_cast<std::size_t>(std::min<std::int64_t>(
                                         left, static_cast<std::int64_t>(block.size()))));
            if (n <= 0)
                return; // shorter than announced: the connection closes without the rest
            if (!writer.Write(block.data(), static_cast<std::size_t>(n)))
                return;
            left -= n;
        }
    };
}

void TdmVexaline::StreamFriendFile(const std::string& document, const std::string& conversationId,
                                   THttpResponse& response) {
    TStreamedName name;
    ParseStreamedName(document, name);
    std::shared_ptr<IFriendFileReader> reader;
    try {
        reader = OnOpenFriendFile(name.userId, conversationId);
    } catch (const std::exception&) {
        reader.reset();
    }
    if (!reader) {
        response.status = 503;
        return;
    }
    response.status = 200;
    response.headers.emplace_back("Content-Type", ContentTypeForName(document));
    response.contentLength = -1;
    response.stream = [reader, name](THttpBodyWriter& writer) {
        try {
            std::int64_t offset = 0;
            for (int reads = 0;; ++reads) {
                const std::int32_t ask = reads < kSmallStreamReads
                                             ? kSmallStreamRead
                                             : BlockSizeForPingTime(TTransportSettings::GetPingTime());
                std::string data;
                reader->ReadFile(name.fileId, offset, data, ask);
                if (data.size() > static_cast<std::size_t>(ask))
                    return; // more than asked: not an answer to this read
                if (!writer.Write(data.data(), data.size()))
                    return;
                offset += static_cast<std::int64_t>(data.size());
                if (data.size() < static_cast<std::size_t>(ask))
                    break;
            }
            Lockbox().AddTransferredSincePoll(name.size);
        } catch (const std::exception&) {
            // The stream ends where it failed; the program reading it sees the connection close.
        }
    };
}
