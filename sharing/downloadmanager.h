#pragma once

#include "common/base/datetime.h"
#include "sharing/filedownload.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QObject;
class TTessalyPool;
class TDownloadRequest;

// Downloads from friends: a request copies one or more files of one friend into a local folder.
// Each request runs its files on a worker thread, decides for every file whether it may be fetched
// (an existing local copy, the transfer allowance, a partial copy left by an earlier attempt),
// asks the user when it must, copies the file (DownloadFile) and reports to its windows.
//
// The windows are not part of the engine: the presenter (IDownloadPresenter) shows the progress
// window, the replace and resume questions and the error box. The program installs the windows of
// desktop/downloads (TDownloadWindows); without one, questions are answered "No" and failures only logged.

// A file of a request. Sizes are 64-bit.
struct TDownloadInfo {
    std::int32_t FileId = 0;
    std::int64_t Size = 0;
    TDateTime RemoteDate = 0; // the friend's modification date, UTC
    std::string Name;
    bool Done = false;
};

// The answers of the two questions (the dialogs' modal results).
enum class TConfirmAnswer : int {
    Yes = 0,
    No = 1,
    YesToAll = 2,
    Cancel = 3,
};

// What the request shows. Every call is made on the GUI thread; request stays valid for the call.
class IDownloadPresenter {
  public:
    virtual ~IDownloadPresenter() = default;
    // The run starts: the progress window for the friend, the total of all sizes and the first target.
    virtual void RunStarted(TDownloadRequest& request, std::int64_t total) = 0;
    // A file starts.
    virtual void FileStarted(TDownloadRequest& request, const TDownloadInfo& file) = 0;
    // doneBytes of all files so far, fileBytes of the current file.
    virtual void Progress(TDownloadRequest& request, std::int64_t doneBytes, std::int64_t fileBytes) = 0;
    // "Replace Existing Files?" / "Replace Or Resume Downloading?" for the file at path, modal.
    virtual TConfirmAnswer ConfirmReplace(TDownloadRequest& request, const std::string& path) = 0;
    virtual TConfirmAnswer ConfirmResume(TDownloadRequest& request, const std::string& path) = 0;
    // The run ended: without success (result not kDownloadComplete) statusText is shown as an
    // error; the progress window goes.
    virtual void RunEnded(TDownloadRequest& request, std::uint8_t result, const std::string& statusText) = 0;
    // Opens a finished (or kept) file; with an empty program by its association.
    virtual void OpenFile(const std::string& path, bool byExeName, const std::string& program) = 0;
};

// One download request. Made by TDownloadManager::CreateRequest on the GUI thread, filled with
// AddFile, started once with Start. Threads: the worker runs the checks and the copies; every
// question and progress step goes to the GUI thread through the request's receiver; the worker
// waits for a question's answer (the GUI thread never waits for the worker, except in Start(true),
// which keeps the event loop running). SetState may be called from any thread.
class TDownloadRequest {
  public:
    ~TDownloadRequest();
    TDownloadRequest(const TDownloadRequest&) = delete;
    TDownloadRequest& operator=(const TDownloadRequest&) = delete;

    // A file to fetch, in the order added. Before Start.
    void AddFile(const std::string& name, std::int32_t fileId, TDateTime remoteDate, std::int64_t size);
    // Opens the progress window and runs the worker. wait: runs the event loop until the run
    // ended (the caller then reads Result and removes the request); otherwise the request removes
    // itself from the manager after the run.
    void Start(bool wait);
    // kHandlerCancelled cancels: the running copy stops after its current blocks, and the crash
    // marker of the current target is written.
    void SetState(std::uint8_t state);

    // Called on the GUI thread when the run ended, after the presenter's RunEnded and before the
    // request is removed (without wait). For callers that follow a download (chat items).
    std::function<void(TDownloadRequest& request)> OnRunEnded;

    // Read on the GUI thread once the run ended (or from the worker's own steps).
    std::uint8_t Result() const;
    std::string StatusText() const;
    const std::string& Friend() const { return friend_; }
    const std::string& TargetFolder() const { return targetFolder_; }
    // The conversation the files are read in (a chat's); empty: the friend's file-share one.
    const std::string& ConversationId() const { return conversation_; }
    bool Wait() const { return wait_; }
    bool ReplaceAll() const;
    bool ResumeAll() const;
    // The full path of the file being fetched (empty between files).
    std::string CurrentTarget() const;
    // A copy of the files with their Done flags.
    std::vector<TDownloadInfo> Files() const;
    bool Running() const;
    // The presenter's own data for this request (its progress window controller); owned.
    std::shared_ptr<void> PresenterData;

  private:
    friend class TDownloadManager;
    struct TConfirm;
    TDownloadRequest(class TDownloadManager& manager, std::string userId, std::string targetFolder,
                     std::string program, bool byExeName, bool openAfter, std::string conversationId);

    void RunDownload();
    std::uint8_t CheckFile(TDownloadInfo& file, const std::string& target);
    std::uint8_t DownloadOne(TDownloadInfo& file, const std::string& target, TTessalyUtils& utils);
    TConfirmAnswer Ask(bool replace, const std::string& path);
    void Post(std::function<void(TDownloadRequest&)> step);
    void RunEndedOnGui();
    void Cancel(); // program end: cancel, answer a pending question No
    void Join();

    TDownloadManager& manager_;
    const std::string friend_;
    const std::string targetFolder_;
    const std::string program_;
    const std::string conversation_;
    const bool byExeName_;
    const bool openAfter_;
    bool wait_ = false;
    bool started_ = false;

    mutable std::mutex lock_; // guards the fields below it
    std::vector<TDownloadInfo> files_;
    std::uint8_t result_ = kDownloadFetch;
    std::string statusText_;
    std::string currentTarget_;
    bool replaceAll_ = false;
    bool resumeAll_ = false;
    bool running_ = false;
    bool ended_ = false;
    std::shared_ptr<TConfirm> pending_; // the question the worker waits on
    std::int64_t finishedBytes_ = 0;

    TFileDownloadHandler handler_;
    std::unique_ptr<QObject> receiver_; // the request's hidden window, on the GUI thread
    std::thread worker_;
};

// The requests of the process (DownloadManagerInstance), or own instances in tests.
// Threads: made, used and freed on the GUI thread. The destructor cancels every running request,
// answers a pending question No and joins the workers before anything they use is freed.
class TDownloadManager {
  public:
    // pool: the remote file-share pool (the process's when null).
    explicit TDownloadManager(TTessalyPool* pool = nullptr);
    ~TDownloadManager();
    TDownloadManager(const TDownloadManager&) = delete;
    TDownloadManager& operator=(const TDownloadManager&) = delete;

    // A new request (a trailing separator of the folder removed), kept by the manager. A file a
    // friend offered in a chat is served only in that chat's conversation: conversationId names it
    // (empty: the friend's shares, read through the pool's file-share conversation).
    TDownloadRequest* CreateRequest(const std::string& userId, const std::string& targetFolder,
                                    const std::string& program, bool byExeName, bool openAfter,
                                    const std::string& conversationId = {});
    // Removes and frees it (cancelling and joining it when it still runs).
    void RemoveRequest(TDownloadRequest* request);
    std::size_t RequestCount() const { return requests_.size(); }

    // The windows; the manager does not own them. Null: the engine's silent answers.
    void SetPresenter(IDownloadPresenter* presenter) { presenter_ = presenter; }
    IDownloadPresenter& Presenter();
    // Blocks in flight per file (TFileDownloadHandler::BlocksInFlight) for new requests.
    int BlocksInFlight = TFileDownloadHandler::kDefaultBlocksInFlight;
    // The block size for new requests (TFileDownloadHandler::BlockSize; 0: chosen per file).
    std::int32_t BlockSize = 0;

    TTessalyPool& Pool();

  private:
    friend class TDownloadRequest;
    // Removes the request once the current posted step has returned.
    void RemoveLater(TDownloadRequest* request);

    TTessalyPool* pool_;
    IDownloadPresenter* presenter_ = nullptr;
    std::unique_ptr<QObject> receiver_; // the manager's hidden window, on the GUI thread
    std::vector<std::unique_ptr<TDownloadRequest>> requests_;
};

// The manager of the process, made on first use; FreeDownloadManager frees it (program end, tests).
TDownloadManager* DownloadManagerInstance();
void FreeDownloadManager();

// Adds a finished file's bytes to the lock box's transferred-since-poll counter, read and written
// under one lock so that concurrent downloads lose no count.
void AddTransferredBytes(std::int64_t bytes);
// The allowance check: true when a file of size bytes may be fetched (remaining allowance read
// unsigned; 1000000000 or more means no limit).
bool WithinAllowance(std::int64_t size);
