#pragma once

#include "network/pluginif.h"
#include "network/pluginprotocol.h"

#include <cstdint>
#include <string>

class TFSRequest;
enum class TFileCommand : std::int32_t;
enum class TFileEvent : std::int32_t;

// The file-serving plug-in's server object: answers the sixteen "FS" commands with which friends
// list, describe, search, read and open the local user's shared files and push files into the drop
// box. It keeps nothing between commands but the open-file table; every database access uses its
// own table object, so commands run side by side on the peer-server and relay threads.
class TTessalyServer : public TComObject<IQuorvelServer> {
  public:
    static constexpr char kReceiverName[] = "Tessaly";
    // Largest block a friend may read or write in one request.
    static constexpr std::int32_t kMaxBlockSize = kMaxFileBlockSize;

    // services may be null (engine tests): events then go nowhere.
    explicit TTessalyServer(IQuorvelCoreServices* services);

    // Whether the code is one of the sixteen, in any letter case.
    static bool IsFileCommand(const std::string& command);

    // Runs one command for the requester the host authenticated: true when handled (response: the
    // reply), false when refused (response: the fault text, or empty). Every command's answer
    // depends on who asks, so it is served only when the requester is the sole bound node of the
    // conversation; a "user" field naming anyone else is refused. Raises on database and
    // file-system errors, after logging them.
    bool Dispatch(const std::string& conversationId, const std::string& command, const std::string& message,
                  const std::string& requester, std::string& response);

    // The fault of a command refused because its sender is not proven, or names someone else.
    static constexpr char kAccessDenied[] = "Access denied";

    // IQuorvelServer
    HRESULT Get_ReceiverName(std::string& name) noexcept override;
    HRESULT HandleCommand(std::int32_t threadHandle, const TVariant& conversationId, const TVariant& command,
                          const TVariant& message, const TVariant& localAddress,
                          const TVariant& remoteAddress, std::int32_t port, const TVariant& requester,
                          TVariant& response, WordBool& handled) noexcept override;
    WordBool WantsMessage(const TVariant& command) noexcept override;
    WordBool WantsEvents() noexcept override;
    HRESULT Notify(std::int32_t eventGroup, std::int32_t event, const TVariant& data) noexcept override;

  protected:
    ~TTessalyServer() override;

  private:
    bool ListDirectories(const TFSRequest& r, std::string& response);
    bool ListFiles(const TFSRequest& r, std::string& response);
    bool ListFilesAndFolders(const TFSRequest& r, std::string& response);
    bool FetchFileInfo(const TFSRequest& r, std::string& response);
    bool FetchDirectoryInfo(const TFSRequest& r, std::string& response);
    bool FetchEntityInfo(const TFSRequest& r, std::string& response);
    bool GetThumbnail(const TFSRequest& r, std::string& response);
    bool SearchCount(const std::string& message, std::string& response);
    bool SearchServer(const std::string& message, std::string& response);
    bool UserCanPush(const TFSRequest& r, std::string& response);
    bool ReadFileContent(const TFSRequest& r, std::string& response);
    bool OpenFile(const std::string& conversationId, const TFSRequest& r, std::string& response);
    bool GetFileContent(const TFSRequest& r, std::string& response);
    bool SetFileContent(const TFSRequest& r, std::string& response);
    bool CloseFile(const TFSRequest& r, std::string& response);
    bool CreateDropBoxFile(const std::string& conversationId, const TFSRequest& r, std::string& response);

    // The dispatch table (in the .cpp): one row of code, log name and handler per command.
    struct TCommandEntry;
    struct TCommandCall;
    static const TCommandEntry* FindCommand(const std::string& command);

    void Fire(TFileEvent event, const std::string& text);

    TComPtr<IQuorvelCoreServices> services_;
};
