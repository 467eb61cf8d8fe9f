#pragma once

#include "sharing/sharerun.h"

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class BroadcastListener;
class SharedMemory;
} // namespace platform

// The process-wide share manager: it opens the share runs and keeps them, tells registered
// listeners that sharing has changed, announces new shares to the friends who received them, and
// in the program relays the announcements that the shell extension hands over through the block
// "FileInformation" and the broadcast "NewTessalyNotification".
//
// Threads: made, used and freed on the GUI thread. Each run has its worker; each completed run
// starts a short announcement thread; each relayed announcement a short thread of its own.
// Listeners are called on the GUI thread (the workers synchronise with it). The block is mapped
// for the life of the manager.
class TShareManager {
  public:
    using TListener = std::function<void(TShareManager* sender)>;
    // Hands one announcement to whoever sends it; runs on an announcement thread.
    using TSender = std::function<void(const std::string& recipient, const std::string& text)>;
    // The event posted to NotifyWindow after the listeners ran.
    static constexpr int kSharingChangedEvent = 1000 + 1; // QEvent::User + 1

    TShareManager();
    // Stops the relay, stops the runs and waits for every thread the manager started.
    ~TShareManager();
    TShareManager(const TShareManager&) = delete;
    TShareManager& operator=(const TShareManager&) = delete;

    // Returns the new listener's id (first id 1).
    int AddListener(TListener callback);
    // False when there is no listener with that id.
    bool RemoveListener(int id);
    // Calls every listener in registration order, then posts kSharingChangedEvent to
    // NotifyWindow when it is set. GUI thread.
    void NotifyListeners();
    QPointer<QObject> NotifyWindow;

    // One run for a share window's changes (see TShareRun::SetUpApply), started at once. Nothing
    // (and the message "Unable to create new share dialog") when it cannot be made.
    TShareRun* ApplySharing(const std::vector<std::string>& paths, const std::vector<TNameList>& addUsers,
                            const std::vector<TNameList>& removeUsers,
                            const std::vector<TNameList>& addGroups,
                            const std::vector<TNameList>& removeGroups,
                            const std::vector<std::int64_t>& counts, const TNameList& noNotify);
    // One run that shares dropped paths with the recipients. extra and flag are kept by callers
    // for the record and change nothing.
    TShareRun* ShareDroppedFiles(const std::vector<std::string>& paths, const std::string& extra,
                                 const TNameList& recipients, bool flag,
                                 const std::vector<std::int64_t>& counts, const TNameList& noNotify);
    // The runs opened so far (closed ones stay until the manager goes).
    const std::vector<std::unique_ptr<TShareRun>>& Runs() const { return runs_; }

    // A closed run's announcements: started on a thread of their own.
    void ShareComplete(TShareRun* sender, TRecipientList recipients, std::int32_t sharedCount);

    // Sends one announcement, then runs NotifyListeners on the GUI thread. Announcement threads.
    void SendNotification(const std::string& recipient, const std::string& text);
    // The program sends through the discovery service (the default); the shell extension puts
    // its own sender here. Set before the first run.
    void SetSender(TSender sender);
    // The program's relay of the shell extension's announcements: listens for the broadcast and
    // sends each announcement the block holds. Throws Exception when it cannot listen.
    void StartRelay();

    // The mapped block "FileInformation" (kBlockSize bytes).
    void* FileInformation() const;
    // Serialises the writers of the block in this process (the relay's reader is the other side).
    std::mutex& FileInformationLock() { return blockLock_; }

    // Window hooks: a new run gets its window; a failure is shown to the user.
    std::function<void(TShareRun*)> OnRunCreated;
    std::function<void(const std::string&)> OnMessage;

    // Work started by the manager that has not ended yet (announcement and relay threads).
    void WorkStarted();
    void WorkEnded();

  private:
    TShareRun* AddRun(const std::function<void(TShareRun&)>& setUp);
    void Relay(const std::string& recipient, const std::string& text);
    void WaitForWork();

    struct TListenerEntry {
        TListener Callback;
        int Id = 0;
    };
    int nextListenerId_ = 0;
    std::vector<TListenerEntry> listeners_;
    std::vector<std::unique_ptr<TShareRun>> runs_;
    TSender sender_;
    std::unique_ptr<platform::SharedMemory> block_;
    std::mutex blockLock_;
    std::unique_ptr<platform::BroadcastListener> relay_;
    std::mutex workLock_;
    std::condition_variable workDone_;
    int work_ = 0;
};

// The manager of the process, made on first use.
TShareManager* ShareManagerInstance();
// Frees the manager (program end, tests).
void FreeShareManager();

// The marker of share announcements sent through the discovery service.
inline constexpr const char* kNewFilesSharedMarker = "NEW_FILES_SHARED";
