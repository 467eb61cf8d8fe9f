#include "sharing/sharemanager.h"

#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "network/discoverylink.h"
#include "platform/broadcast.h"
#include "platform/pump.h"
#include "platform/services.h"
#include "platform/sharedmemory.h"
#include "sharing/fileinformation.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <chrono>

namespace {

TShareManager* g_manager = nullptr;

// Counts a thread as the manager's work for as long as it lives, so the manager waits for it.
class TManagerWork {
  public:
    explicit TManagerWork(TShareManager* manager) : manager_(manager) { manager_->WorkStarted(); }
    ~TManagerWork() { manager_->WorkEnded(); }
    TManagerWork(const TManagerWork&) = delete;
    TManagerWork& operator=(const TManagerWork&) = delete;

  private:
    TShareManager* manager_;
};

// The announcements of one completed run. Frees itself; the manager waits for it to end.
class TShareNotificationThread : public TSuspendedThread {
  public:
    TShareNotificationThread(TShareManager* manager, TRecipientList recipients, std::int32_t sharedCount)
        : manager_(manager), work_(std::make_unique<TManagerWork>(manager)),
          recipients_(std::move(recipients)), sharedCount_(sharedCount) {}

  protected:
    void Execute() override {
        bool sent = false;
        for (auto& [name, record] : recipients_) {
            if (Terminated())
                break;
            if (!record.Notify)
                continue;
            const std::string text = BuildAnnouncementText(sharedCount_, record.Names);
            record.Names.clear();
            manager_->SendNotification(name, text);
            sent = true;
        }
        if (!sent)
            TFPThread::Synchronize([this] { manager_->NotifyListeners(); });
        // The manager may go as soon as this is released: nothing of it is touched afterwards.
        work_.reset();
    }

  private:
    TShareManager* manager_;
    std::unique_ptr<TManagerWork> work_;
    TRecipientList recipients_;
    std::int32_t sharedCount_;
};

// Sends one announcement that the shell extension handed over.
class TShareProcessThread : public TSuspendedThread {
  public:
    TShareProcessThread(TShareManager* manager, std::string recipient, std::string text)
        : work_(std::make_unique<TManagerWork>(manager)), recipient_(std::move(recipient)),
          text_(std::move(text)) {}

  protected:
    void Execute() override {
        try {
            TDiscoveryLink link;
            link.SendMessage(recipient_, kMessagePlain, text_, kNewFilesSharedMarker);
        } catch (const std::exception& e) {
            LogException("TShareProcessThread.Execute", e);
        }
        work_.reset();
    }

  private:
    std::unique_ptr<TManagerWork> work_;
    std::string recipient_;
    std::string text_;
};

} // namespace

TShareManager::TShareManager() : block_(std::make_unique<platform::SharedMemory>()) {
    block_->Open(fileinformation::kBlockName, fileinformation::kBlockSize);
}

TShareManager::~TShareManager() {
    // No new announcement comes in once the relay is gone; then the runs' workers end, and last
    // the announcement threads, which may still call the listeners on this (the GUI) thread.
    relay_.reset();
    for (auto& run : runs_)
        run->OnComplete = nullptr;
    runs_.clear();
    WaitForWork();
}

int TShareManager::AddListener(TListener callback) {
    const int id = ++nextListenerId_;
    listeners_.push_back({std::move(callback), id});
    return id;
}

bool TShareManager::RemoveListener(int id) {
    const auto it = std::find_if(listeners_.begin(), listeners_.end(),
                                 [id](const TListenerEntry& e) { return e.Id == id; });
    if (it == listeners_.end())
        return false;
    listeners_.erase(it);
    return true;
}

void TShareManager::NotifyListeners() {
    // A listener may add or remove listeners while it is called: the calls go to the list as it
    // was, skipping those removed in the meantime.
    const std::vector<TListenerEntry> snapshot = listeners_;
    for (const TListenerEntry& entry : snapshot) {
        const bool present = std::any_of(listeners_.begin(), listeners_.end(),
                                         [&](const TListenerEntry& e) { return e.Id == entry.Id; });
        if (!present)
            continue;
        try {
            entry.Callback(this);
        } catch (const std::exception& e) {
            LogException("TShareManager.NotifyListeners", e);
        }
    }
    if (QObject* window = NotifyWindow.data())
        QCoreApplication::postEvent(window, new QEvent(static_cast<QEvent::Type>(kSharingChangedEvent)));
}

TShareRun* TShareManager::AddRun(const std::function<void(TShareRun&)>& setUp) {
    try {
        auto run = std::make_unique<TShareRun>();
        setUp(*run);
        run->OnComplete = [this](TShareRun* sender, TRecipientList recipients, std::int32_t sharedCount) {
            ShareComplete(sender, std::move(recipients), sharedCount);
        };
        if (OnRunCreated)
            OnRunCreated(run.get());
        TShareRun* raw = run.get();
        runs_.push_back(std::move(run));
        raw->Start();
        return raw;
    } catch (const std::exception& e) {
        LogException("TShareManager.AddRun", e);
        if (OnMessage)
            OnMessage("Unable to create new share dialog");
        return nullptr;
    }
}

TShareRun* TShareManager::ApplySharing(const std::vector<std::string>& paths,
                                       const std::vector<TNameList>& addUsers,
                                       const std::vector<TNameList>& removeUsers,
                                       const std::vector<TNameList>& addGroups,
                                       const std::vector<TNameList>& removeGroups,
                                       const std::vector<std::int64_t>& counts, const TNameList& noNotify) {
    return AddRun([&](TShareRun& run) {
        run.SetUpApply(paths, addUsers, removeUsers, addGroups, removeGroups, counts, noNotify);
    });
}

TShareRun* TShareManager::ShareDroppedFiles(const std::vector<std::string>& paths,
                                            const std::string& /*extra*/, const TNameList& recipients,
                                            bool /*flag*/, const std::vector<std::int64_t>& counts,
                                            const TNameList& noNotify) {
    return AddRun([&](TShareRun& run) { run.SetUpDrop(paths, recipients, counts, noNotify); });
}

void TShareManager::ShareComplete(TShareRun* /*sender*/, TRecipientList recipients,
                                  std::int32_t sharedCount) {
    try {
        auto* thread = new TShareNotificationThread(this, std::move(recipients), sharedCount);
        thread->Resume();
    } catch (const std::exception& e) {
        WriteLog(std::string("Problem in TShareManager.ShareComplete: Some notifications were not sent: ") +
                 e.what());
    }
    // The file manager's overlays of shared items would be redrawn here; the desktops this program
    // runs on draw no overlays of ours, so there is nothing to tell them.
}

void TShareManager::SendNotification(const std::string& recipient, const std::string& text) {
    try {
        if (sender_) {
            sender_(recipient, text);
        } else {
            TDiscoveryLink link;
            link.SendMessage(recipient, kMessagePlain, text, kNewFilesSharedMarker);
        }
    } catch (const std::exception& e) {
        // A failed announcement is neither retried nor reported.
        LogException("TShareNotificationThread.SendNotification", e);
    }
    TFPThread::Synchronize([this] { NotifyListeners(); });
}

void TShareManager::SetSender(TSender sender) {
    sender_ = std::move(sender);
}

void TShareManager::StartRelay() {
    if (relay_)
        return;
    relay_ = platform::Listen(fileinformation::kMessageName, [this](const std::string&) {
        std::string recipient, text;
        fileinformation::Read(FileInformation(), recipient, text);
        if (recipient.empty())
            return;
        Relay(recipient, text);
    });
}

void TShareManager::Relay(const std::string& recipient, const std::string& text) {
    try {
        auto* thread = new TShareProcessThread(this, recipient, text);
        thread->Resume();
    } catch (const std::exception& e) {
        LogException("TShareManager.Relay", e);
    }
}

void* TShareManager::FileInformation() const {
    return block_->Data();
}

void TShareManager::WorkStarted() {
    std::lock_guard<std::mutex> g(workLock_);
    ++work_;
}

void TShareManager::WorkEnded() {
    std::lock_guard<std::mutex> g(workLock_);
    --work_;
    workDone_.notify_all();
}

void TShareManager::WaitForWork() {
    std::unique_lock<std::mutex> g(workLock_);
    const auto idle = [this] { return work_ <= 0; };
    // Inside a library the host's GUI thread is not ours to serve: a plain wait.
    if (TFPThread::RunningInLibrary()) {
        workDone_.wait(g, idle);
        return;
    }
    // On the GUI thread the threads synchronise with this thread: the wait serves them.
    platform::WaitPumping(g, workDone_, idle);
}

TShareManager* ShareManagerInstance() {
    if (g_manager == nullptr)
        g_manager = new TShareManager();
    return g_manager;
}

void FreeShareManager() {
    TShareManager* manager = g_manager;
    g_manager = nullptr;
    delete manager;
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeShareManager(platform::TService::ShareManager, "ShareManager",
                                                &FreeShareManager);
} // namespace
