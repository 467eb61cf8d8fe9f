#pragma once

#include "network/peerhttpserver.h"
#include "network/peerrequest.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Reads a friend's shared file through the remote file-share client: up to block bytes of the
// file from offset into data (fewer at the end of the file). Throws on any failure.
class IFriendFileReader {
  public:
    virtual ~IFriendFileReader() = default;
    virtual void ReadFile(std::int32_t fileId, std::int64_t offset, std::string& data,
                          std::int32_t block) = 0;
};
// A reader of userId's files, in conversationId when not empty (a chat's, where he offered the
// file), else through the file-share client's own; throws when no connection to that friend can
// be had.
using TFriendFileOpener = std::function<std::unique_ptr<IFriendFileReader>(
    const std::string& userId, const std::string& conversationId)>;

// The fixed pages of the GET path.
extern const char kAccessDeniedPage[];
extern const char kLanValidPage[];

// The peer HTTP server through which friends reach this program directly. A POST carries one peer
// request (its "Page-Type" header and envelope go to OnPost); a GET serves files of the "Web" and
// "System/Temp" folders of the data root, streams a friend's shared file to a local program, and
// answers the LAN probe page. The "System/Temp" files and the streams are for this user's own
// programs: served on the loopback binding to a connection whose other end belongs to the account
// this program runs as, 403 to anyone else. One thread per connection.
//
// The core controller makes one each time it starts the server: it sets the events and ports
// first (they are read by the connection threads without a lock), then SetActive(true).
class TdmVexaline {
  public:
    using THandleCommandEvent = TCoreHandleCommandEvent;
    using TLogEvent = TCoreLogEvent;

    // The address-to-name cache keeps at most this many addresses (the oldest goes first).
    static constexpr std::size_t kMaxCachedAddresses = 4096;

    TdmVexaline();
    ~TdmVexaline(); // stops the server and joins its threads
    TdmVexaline(const TdmVexaline&) = delete;
    TdmVexaline& operator=(const TdmVexaline&) = delete;

    THandleCommandEvent OnHandleCommand;
    TLogEvent OnLogMessage;
    TLogEvent OnLogReply;
    // The conversation handler of POSTed requests: ServePost unless replaced.
    TPeerPostHandler OnPost;
    // The remote file-share client of streamed friends' files; none: such names are refused.
    TFriendFileOpener OnOpenFriendFile;

    int ExternalPort = 0;
    int InternalPort = 0;
    // The server's bounds on connections and its time-outs; read by StartServer.
    THttpServerLimits Limits;

    // Binds the local address (TTransportSettings::GetLocalIp, unless empty or "127.0.0.1") on
    // ExternalPort and 127.0.0.1 on InternalPort, and listens. False (and logged) when a binding
    // fails; nothing listens then.
    bool StartServer();
    bool StopServer();
    void SetActive(bool value);
    bool Active() const;
    // The ports listened on (external first when bound); for tests with port 0.
    std::vector<std::uint16_t> Ports() const;

    // The address-to-name cache: which user name last spoke from an address.
    void CacheUser(const std::string& address, const std::string& userName);
    int LookUpAddress(const std::string& address) const;
    // The cached name; else the own user id for a local address, else "UNKNOWN".
    std::string GetUserId(const std::string& address) const;
    std::vector<std::string> LocalAddresses() const { return localAddresses_; }

    void LogMessage(const std::string& address, const std::string& command, const std::string& message);
    void LogReply(const std::string& address, const std::string& command, const std::string& message);
    // Calls OnHandleCommand with the addresses and port of the request; false when it is not set.
    bool HandleCommand(const TPeerPost& post, const std::string& conversationId, const std::string& command,
                       const std::string& message, const std::string& requester, std::string& response);

    // The request handler; runs on the connection's thread.
    void CommandGet(const THttpRequest& request, THttpResponse& response);
    // A POSTed peer request: the envelope opened, the sender's address cached, the command handed
    // to OnHandleCommand and the answer protected like the request (network/conversationhandler.h).
    // A request that could not be answered gets fault 1 (plain under "PLAINTEXT" when it could not
    // be protected), never an empty 200 that the sender would count as a command done, nor
    // HTTP 500.
    TPeerReply ServePost(const TPeerPost& post);

  private:
    void Post(const THttpRequest& request, THttpResponse& response);
    void Get(const THttpRequest& request, THttpResponse& response);
    void ServeFile(const THttpRequest& request, const std::string& path, const std::string& document,
                   THttpResponse& response);
    void StreamFriendFile(const std::string& document, const std::string& conversationId,
                          THttpResponse& response);

    std::unique_ptr<THttpServer> server_;
    std::vector<std::string> localAddresses_; // "127.0.0.1" first; fixed after construction
    mutable std::mutex cacheLock_;
    // Entries "address|name", oldest first, and each address's entry.
    std::list<std::string> cache_;
    std::unordered_map<std::string, std::list<std::string>::iterator> cacheIndex_;
};

// The content type of a file by its name.
std::string ContentTypeForName(const std::string& name);
