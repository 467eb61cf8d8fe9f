/*
 * Downloads a friend's shared files into a local folder, one worker thread per request, and
 * reports to a presenter on the GUI thread. A request is created by the manager, filled with
 * AddFile and started once; RunDownload then takes each file through CheckFile and DownloadOne.
 * The data goes into "target.0" and gets its final name only when complete. The worker reaches the
 * GUI only through Post, whose steps run in order on the thread that created the request, and Ask
 * blocks the worker until such a step or Cancel answers. lock_ guards the state both threads share
 * and is never held while the presenter is called.
 */
#include "sharing/downloadmanager.h"

#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/base/namedmutex.h"
#include "common/settings/lockbox.h"
#include "network/tessalypool.h"
#include "platform/services.h"
#include "platform/sharedmemory.h"
#include "sharing/openwithprogram.h"

#include <QCoreApplication>
#include <QObject>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace {

// Remaining allowances from this value up are taken as no limit at all.
constexpr std::uint32_t kNoAllowanceLimit = 1000000000;
// Progress reaches the window at most this often (and always at a file's end).
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// The engine's answers when the program has installed no windows: keep what exists, log failures.
class TSilentPresenter : public IDownloadPresenter {
  public:
    void RunStarted(TDownloadRequest&, std::int64_t) override {}
    void FileStarted(TDownloadRequest&, const TDownloadInfo&) override {}
    void Progress(TDownloadRequest&, std::int64_t, std::int64_t) override {}
    // CheckFile keeps the local copy on Cancel as on No, but No would also open that copy, which
    // nobody asked for here.
    TConfirmAnswer ConfirmReplace(TDownloadRequest&, const std::string&) override {
        return TConfirmAnswer::Cancel;
    }
    // With No, CheckFile deletes the leftover partial copy and the file is fetched again.
    TConfirmAnswer ConfirmResume(TDownloadRequest&, const std::string&) override {
        return TConfirmAnswer::No;
    }
    void RunEnded(TDownloadRequest& request, std::uint8_t result, const std::string& statusText) override {
        if (result != kDownloadComplete && !statusText.empty())
            WriteLog("Download from " + request.Friend() + " ended: " + statusText);
    }
    void OpenFile(const std::string& path, bool byExeName, const std::string& program) override {
        OpenWithProgram(path, byExeName, program);
    }
};

TSilentPresenter& SilentPresenter() {
    static TSilentPresenter presenter;
    return presenter;
}

enum class TEntry { None, File, Other };

// Uses lstat, so a symbolic link is Other even when it leads to a regular file, and CheckFile then
// refuses to save over it. Whatever makes lstat fail counts as None.
TEntry EntryAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return TEntry::None;
    return S_ISREG(st.st_mode) ? TEntry::File : TEntry::Other;
}

// The -1 of a failed stat can never equal the friend's size, since RunDownload turns files of
// negative size away before CheckFile.
std::int64_t FileSizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The block "QuorvelDownloadManagerHandle": 4 bytes, 0 when made; nothing else reads it.
platform::SharedMemory& HandleBlock() {
    static platform::SharedMemory block;
    return block;
}

} // namespace

// A question from the worker; answered on the GUI thread, or No at program end.
struct TDownloadRequest::TConfirm {
    // True asks about replacing an existing copy, false about resuming a partial one.
    bool Replace = true;
    std::string Path;
    // Written under the request's lock_, which Event waits with as well. It settles who answered
    // first: the presenter's step drops its answer when Cancel was quicker.
    bool Answered = false;
    TConfirmAnswer Answer = TConfirmAnswer::No;
    std::condition_variable Event;
};

// ---- allowance and counters

void AddTransferredBytes(std::int64_t bytes) {
    Lockbox().AddTransferredSincePoll(bytes);
}

// Tests whether size more bytes stay below what remains. With 1000 remaining and 400 transferred,
// 599 passes (999 < 1000) and 600 does not. The sum is made in 64 bits so that large files cannot
// overflow it.
bool WithinAllowance(std::int64_t size) {
    TLockbox& box = Lockbox();
    // The unsigned cast turns -1 into 4294967295, which then counts as no limit.
    const std::uint32_t remaining = static_cast<std::uint32_t>(box.GetDataRemaining());
    if (remaining >= kNoAllowanceLimit)
        return true;
    const std::int64_t transferred = std::max(box.GetTransferredSincePoll(), 0);
    return transferred + size < static_cast<std::int64_t>(remaining);
}

// ---- TDownloadRequest

TDownloadRequest::TDownloadRequest(TDownloadManager& manager, std::string userId, std::string targetFolder,
                                   std::string program, bool byExeName, bool openAfter,
                                   std::string conversationId)
    : manager_(manager), friend_(std::move(userId)), targetFolder_(std::move(targetFolder)),
      program_(std::move(program)), conversation_(std::move(conversationId)), byExeName_(byExeName),
      openAfter_(openAfter), receiver_(std::make_unique<QObject>()) {
    // Copied when the request is made; a later change of the manager's settings affects new
    // requests only.
    handler_.BlocksInFlight = manager.BlocksInFlight;
    handler_.BlockSize = manager.BlockSize;
}

TDownloadRequest::~TDownloadRequest() {
    // Cancel must come first: a worker waiting in Ask would never return, and Join would hang.
    // Steps still queued are dropped by Qt together with receiver_, so none runs on a freed
    // request.
    Cancel();
    Join();
}

// Add every file before Start: the total shown to the presenter is summed there, and the worker
// reads the number of files only once.
void TDownloadRequest::AddFile(const std::string& name, std::int32_t fileId, TDateTime remoteDate,
                               std::int64_t size) {
    std::lock_guard guard(lock_);
    TDownloadInfo info;
    info.Name = name;
    info.FileId = fileId;
    info.RemoteDate = remoteDate;
    info.Size = size;
    files_.push_back(std::move(info));
}

std::uint8_t TDownloadRequest::Result() const {
    std::lock_guard guard(lock_);
    return result_;
}
std::string TDownloadRequest::StatusText() const {
    std::lock_guard guard(lock_);
    return statusText_;
}
bool TDownloadRequest::ReplaceAll() const {
    std::lock_guard guard(lock_);
    return replaceAll_;
}
bool TDownloadRequest::ResumeAll() const {
    std::lock_guard guard(lock_);
    return resumeAll_;
}
std::string TDownloadRequest::CurrentTarget() const {
    std::lock_guard guard(lock_);
    return currentTarget_;
}
// Hands out a copy, as the worker goes on changing the Done marks.
std::vector<TDownloadInfo> TDownloadRequest::Files() const {
    std::lock_guard guard(lock_);
    return files_;
}
bool TDownloadRequest::Running() const {
    std::lock_guard guard(lock_);
    return running_;
}

// Starts the run once; further calls do nothing. With wait the call returns after the run has
// ended and the request stays with the manager until it is removed; without wait the request is
// removed by itself after its end.
void TDownloadRequest::Start(bool wait) {
    std::int64_t total = 0;
    {
        std::lock_guard guard(lock_);
        if (started_)
            return;
        started_ = true;
        running_ = true;
        wait_ = wait;
        for (const TDownloadInfo& f : files_)
            total += std::max<std::int64_t>(f.Size, 0);
        // The friend's name as the worker will write it: a cancel while the run connects marks
        // that file, never a path a hostile name leads out of the folder to.
        const std::string firstName = files_.empty() ? std::string() : SafeDownloadName(files_.front().Name);
        if (!firstName.empty())
            currentTarget_ = targetFolder_ + "/" + firstName;
    }
    // Called after lock_ is released: it is a plain mutex, and a presenter that reads Files() or
    // Result() would otherwise deadlock.
    manager_.Presenter().RunStarted(*this, total);
    if (wait) {
        TWaitThread* thread = nullptr;
        RunAndWait(thread, nullptr, [this](void*) { RunDownload(); });
        // What the worker posted last (the file's final progress, the run's end) is delivered
        // before Start returns, in the order it was posted: the caller sees the finished run.
        QCoreApplication::sendPostedEvents(receiver_.get());
        bool ended;
        {
            std::lock_guard guard(lock_);
            ended = ended_;
        }
        // The end step has normally run by now. If it was not delivered the end is reported here,
        // and ended_ keeps it from being reported twice.
        if (!ended)
            RunEndedOnGui();
    } else {
        worker_ = std::thread([this] { RunDownload(); });
    }
}

// A cancel made through here also marks the current file, but it does not answer a pending
// question; Cancel does that and writes no marker.
void TDownloadRequest::SetState(std::uint8_t state) {
    handler_.State.store(state);
    if (state == kHandlerCancelled) {
        const std::string target = CurrentTarget();
        if (!target.empty())
            WriteCrashMarker(target);
    }
}

void TDownloadRequest::Cancel() {
    // Stored before lock_ is taken, matching the test in Ask under the same lock. Either Ask sees
    // the cancelled state and does not wait, or its question is already in pending_ and gets
    // answered below.
    handler_.State.store(kHandlerCancelled);
    std::shared_ptr<TConfirm> pending;
    {
        std::lock_guard guard(lock_);
        pending = pending_;
        if (pending) {
            pending->Answered = true;
            // Also overwrites an answer that the worker has not picked up yet.
            pending->Answer = TConfirmAnswer::No;
        }
    }
    if (pending)
        pending->Event.notify_all();
}

void TDownloadRequest::Join() {
    // Not joinable when the run was never started, was started with wait, or was joined before, so
    // repeated calls do no harm.
    if (worker_.joinable())
        worker_.join();
}

// Queues a step for the thread receiver_ belongs to, the one that created the request. The step
// gets the request by plain reference, which holds because the queue dies with receiver_.
void TDownloadRequest::Post(std::function<void(TDownloadRequest&)> step) {
    QMetaObject::invokeMethod(
        receiver_.get(), [this, step = std::move(step)] { step(*this); }, Qt::QueuedConnection);
}

// Puts a question to the user from the worker and blocks until it is answered. The question is
// shared by the worker, pending_ and the posted step, so it outlives whichever lets go first.
TConfirmAnswer TDownloadRequest::Ask(bool replace, const std::string& path) {
    auto question = std::make_shared<TConfirm>();
    question->Replace = replace;
    question->Path = path;
    {
        std::lock_guard guard(lock_);
        if (handler_.State.load() == kHandlerCancelled)
            return TConfirmAnswer::No;
        pending_ = question;
    }
    Post([question](TDownloadRequest& self) {
        {
            std::lock_guard guard(self.lock_);
            if (question->Answered)
                return; // answered No at program end
        }
        // Asked without the lock, since the user may take any time and Cancel must be able to get
        // in meanwhile.
        IDownloadPresenter& presenter = self.manager_.Presenter();
        const TConfirmAnswer answer = question->Replace ? presenter.ConfirmReplace(self, question->Path)
                                                        : presenter.ConfirmResume(self, question->Path);
        bool mine = false;
        {
            std::lock_guard guard(self.lock_);
            if (!question->Answered) {
                question->Answered = true;
                question->Answer = answer;
                mine = true;
            }
        }
        question->Event.notify_all();
        // Only a No that the presenter itself gave opens the existing copy; one set by Cancel must
        // not start a program.
        if (mine && question->Replace && answer == TConfirmAnswer::No)
            presenter.OpenFile(question->Path, false, "");
    });
    std::unique_lock guard(lock_);
    // The condition is tested before waiting, so an answer given before the worker gets here is
    // not missed.
    question->Event.wait(guard, [&] { return question->Answered; });
    pending_.reset();
    return question->Answer;
}

// Decides what happens to one file before anything is fetched: kDownloadFetch to go on,
// kDownloadComplete when the local copy is kept, otherwise the reason for not fetching. It runs on
// the worker and may block in Ask.
std::uint8_t TDownloadRequest::CheckFile(TDownloadInfo& file, const std::string& target) {
    const TEntry entry = EntryAt(target);
    if (entry == TEntry::Other) {
        std::lock_guard guard(lock_);
        statusText_ = "Unable to save file " + target + ": another item of that name is in the way";
        return kDownloadFailed;
    }
    // A partial copy that another download holds is being written; one nobody holds was left by a
    // failed, cancelled or killed download and may be resumed. Where one was left, the resume
    // question is the only one: the earlier download already had the user's word on an existing
    // copy, which stays until the finished file replaces it by rename.
    const std::string partial = target + ".0";
    const bool leftPartial = EntryAt(partial) != TEntry::None;
    if (leftPartial && PartialFileInUse(partial))
        return kDownloadBusy;
    // An existing copy is kept when it is as new and as large as the friend's and the user says so;
    // otherwise it stays until the new copy replaces it by rename.
    if (entry == TEntry::File && !leftPartial) {
        // Both dates in UTC; a second of rounding in the friend's text form is no difference.
        const bool notOlder = LocalFileDateUtc(target) + 1.0 / 86400.0 >= file.RemoteDate;
        // The question comes only for a copy that seems to be the same file. An older copy, or one
        // of another size, is replaced without asking.
        if (notOlder && FileSizeOf(target) == file.Size && !ReplaceAll()) {
            const TConfirmAnswer answer = Ask(true, target);
            if (answer == TConfirmAnswer::YesToAll) {
                std::lock_guard guard(lock_);
                replaceAll_ = true;
            }
            // "No" keeps the local copy and opens it (done on the GUI thread with the answer).
            if (answer != TConfirmAnswer::Yes && answer != TConfirmAnswer::YesToAll)
                return kDownloadComplete;
        }
    }
    // Tested before the resume question, so the user is not asked about a download that is then
    // refused. The full size counts even when part of the file is already here.
    if (!WithinAllowance(file.Size))
        return kDownloadAllowance;
    if (!leftPartial)
        return kDownloadFetch;
    RemoveDownloadFiles(target, false);
    bool resume = ResumeAll();
    if (!resume) {
        const TConfirmAnswer answer = Ask(false, target);
        resume = answer == TConfirmAnswer::Yes || answer == TConfirmAnswer::YesToAll;
        if (answer == TConfirmAnswer::YesToAll) {
            std::lock_guard guard(lock_);
            resumeAll_ = true;
        }
    }
    // Without a resume the leftover is deleted, so that none of its bytes can end up in the new
    // copy.
    if (!resume)
        ::unlink(partial.c_str());
    return kDownloadFetch;
}

std::uint8_t TDownloadRequest::DownloadOne(TDownloadInfo& file, const std::string& target,
                                           TTessalyUtils& utils) {
    // The file is copied into the step, which may run after this method has returned.
    Post([file](TDownloadRequest& self) { self.manager_.Presenter().FileStarted(self, file); });
    {
        std::lock_guard guard(lock_);
        currentTarget_ = target;
    }
    // Progress is coalesced: the newest count waits in progressBytes, one post at a time.
    auto progressBytes = std::make_shared<std::atomic<std::int64_t>>(0);
    auto progressPosted = std::make_shared<std::atomic<bool>>(false);
    // Set one interval back, so that the first report is shown at once.
    auto last = std::chrono::steady_clock::now() - kProgressInterval;
    // Copied because the worker raises finishedBytes_ after this file while steps may still be
    // queued. With 5000 bytes before and 200 of this file, the presenter gets 5200 and 200.
    const std::int64_t before = finishedBytes_;
    handler_.OnProgress = [&, progressBytes, progressPosted](TFileDownloadHandler*, const std::string&,
                                                             std::int64_t bytes) {
        progressBytes->store(bytes);
        const auto now = std::chrono::steady_clock::now();
        if (bytes != file.Size && now - last < kProgressInterval)
            return;
        last = now;
        // A step is already queued and will read the count just stored, so a slow GUI thread never
        // piles up progress steps.
        if (progressPosted->exchange(true))
            return;
        Post([progressBytes, progressPosted, before](TDownloadRequest& self) {
            // Cleared before the count is read: a count stored after that read finds the flag down
            // and posts its own step. The other way round the last count could be lost.
            progressPosted->store(false);
            const std::int64_t b = progressBytes->load();
            self.manager_.Presenter().Progress(self, before + b, b);
        });
    };
    int code = kDownloadFailed;
    try {
        code = DownloadFile(handler_, utils, file.FileId, file.Size, target + ".0");
    } catch (const std::exception& e) {
        LogException("TDownloadRequest.DownloadOne", e);
        code = kDownloadFailed;
    }
    // The callback refers to local variables of this call and must not outlive it.
    handler_.OnProgress = nullptr;
    std::string error;
    if (code == kDownloadComplete && !CommitDownload(target + ".0", target, error))
        code = kDownloadFailed;
    std::lock_guard guard(lock_);
    if (code == kDownloadComplete) {
        file.Done = true;
        statusText_.clear();
        currentTarget_.clear();
        return kDownloadComplete;
    }
    statusText_ = error.empty() ? handler_.ErrorText : error;
    // A partial copy held by another download is not ours to mark.
    if (code != kDownloadBusy && error.empty())
        WriteCrashMarker(currentTarget_);
    return static_cast<std::uint8_t>(code);
}

// The worker's main routine: connects, takes the files in order and posts the end as its last
// step. Every way out posts RunEndedOnGui, without which a request started without wait would
// never be removed.
void TDownloadRequest::RunDownload() {
    std::unique_ptr<TTessalyUtils> utils;
    try {
        utils = std::make_unique<TTessalyUtils>(friend_, conversation_, manager_.Pool());
        if (!utils->Connection().Connected())
            utils.reset();
    } catch (const std::exception& e) {
        LogException("TDownloadRequest.RunDownload", e);
        utils.reset();
    }
    if (!utils) {
        {
            std::lock_guard guard(lock_);
            result_ = kDownloadFailed;
            statusText_ = "Unable to connect to remote user " + friend_;
        }
        Post([](TDownloadRequest& self) { self.RunEndedOnGui(); });
        return;
    }
    if (handler_.State.load() == kHandlerCancelled) {
        std::lock_guard guard(lock_);
        statusText_ = "Download cancelled";
    } else {
        std::size_t count;
        {
            std::lock_guard guard(lock_);
            count = files_.size();
        }
        for (std::size_t i = 0; i < count; ++i) {
            TDownloadInfo file;
            {
                std::lock_guard guard(lock_);
                // Works on a copy so that lock_ is not held during the transfer; only Done is
                // written back.
                file = files_[i];
            }
            std::uint8_t code;
            std::string target;
            const std::string safeName = SafeDownloadName(file.Name);
            if (safeName.empty()) {
                std::lock_guard guard(lock_);
                statusText_ = "Unable to save file: the name " + file.Name + " cannot be used";
                code = kDownloadFailed;
            } else if (file.Size < 0) {
                // The friend's listing gave no size that could be read: nothing is fetched (an
                // empty file would pass for his).
                std::lock_guard guard(lock_);
                statusText_ = "Unable to download remote file " + file.Name + ": its size is not known";
                code = kDownloadFailed;
            } else {
                target = targetFolder_ + "/" + safeName;
                code = CheckFile(file, target);
            }
            if (code == kDownloadFetch) {
                code = DownloadOne(file, target, *utils);
                if (code == kDownloadComplete) {
                    // Only files really fetched count against the allowance, not local copies that
                    // were kept.
                    AddTransferredBytes(file.Size);
                    if (openAfter_)
                        Post([target](TDownloadRequest& self) {
                            self.manager_.Presenter().OpenFile(target, self.byExeName_, self.program_);
                        });
                }
            } else if (code == kDownloadBusy) {
                std::lock_guard guard(lock_);
                statusText_ = "File is already being downloaded";
            }
            {
                std::lock_guard guard(lock_);
                files_[i].Done = file.Done;
                // Overwritten for each file, so the run's result is the code of the last file
                // handled.
                result_ = code;
            }
            // Files that were kept or refused count as well, so the overall progress fits the
            // total from Start. With a kept file of 300 bytes before one of 500, the second begins
            // at 300 of 800.
            finishedBytes_ += std::max<std::int64_t>(file.Size, 0);
            // A file over the allowance does not stop the run, as a smaller one after it may still
            // fit; other failures do.
            if (code != kDownloadComplete && code != kDownloadAllowance)
                break;
            // Needed although DownloadOne sees the state too: a replace question answered by
            // Cancel comes back as a kept file, with kDownloadComplete.
            if (handler_.State.load() == kHandlerCancelled)
                break;
        }
    }
    try {
        utils.reset();
    } catch (const std::exception& e) {
        LogException("TDownloadRequest.RunDownload", e);
    }
    Post([](TDownloadRequest& self) { self.RunEndedOnGui(); });
}

// Reports the end exactly once, on the GUI thread. Running() stays true until this step has run,
// even when the worker has already finished.
void TDownloadRequest::RunEndedOnGui() {
    std::uint8_t result;
    std::string status;
    {
        std::lock_guard guard(lock_);
        if (ended_)
            return;
        ended_ = true;
        running_ = false;
        result = result_;
        status = statusText_;
    }
    manager_.Presenter().RunEnded(*this, result, status);
    // The callback must not free the request, because wait_ is read after it.
    if (OnRunEnded)
        OnRunEnded(*this);
    // Removal is queued, not done here: this code usually runs inside a step of the request's own
    // receiver_, which the removal destroys.
    if (!wait_)
        manager_.RemoveLater(this);
}

// ---- TDownloadManager

TDownloadManager::TDownloadManager(TTessalyPool* pool) : pool_(pool), receiver_(std::make_unique<QObject>()) {
    try {
        // The block is shared by the whole process, so a second manager finds it open. A failure
        // is only logged, as downloads do not depend on it.
        if (!HandleBlock().IsOpen())
            HandleBlock().Open("QuorvelDownloadManagerHandle", 4,
                               [](void* data) { std::memset(data, 0, 4); });
    } catch (const std::exception& e) {
        LogException("TDownloadManager.Create", e);
    }
}

TDownloadManager::~TDownloadManager() {
    // Every worker is told to stop (a pending question answered No) before any is joined, so
    // they wind down together; then each request is freed, its worker joined first.
    for (const auto& r : requests_)
        r->Cancel();
    for (const auto& r : requests_)
        r->Join();
    requests_.clear();
    // Goes after the requests; removals still queued by RemoveLater are dropped with it.
    receiver_.reset();
}

// The manager owns the request; the pointer is valid until the request is removed. Call it on the
// GUI thread, since the request's steps run on the thread that creates it.
TDownloadRequest* TDownloadManager::CreateRequest(const std::string& userId, const std::string& targetFolder,
                                                  const std::string& program, bool byExeName, bool openAfter,
                                                  const std::string& conversationId) {
    std::string folder = targetFolder;
    // Targets are built as folder, slash and name, so "/home/u/in//" is cut to "/home/u/in". A
    // single "/" is kept as the root folder.
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    requests_.push_back(std::unique_ptr<TDownloadRequest>(
        new TDownloadRequest(*this, userId, folder, program, byExeName, openAfter, conversationId)));
    return requests_.back().get();
}

void TDownloadManager::RemoveRequest(TDownloadRequest* request) {
    const auto found = std::find_if(requests_.begin(), requests_.end(),
                                    [request](const auto& r) { return r.get() == request; });
    // A pointer that is no longer in the list is ignored, so a queued removal after a direct one
    // does nothing.
    if (found == requests_.end())
        return;
    // Taken out of the list before it is destroyed, so the list is already consistent while the
    // destructor waits for the worker.
    std::unique_ptr<TDownloadRequest> gone = std::move(*found);
    requests_.erase(found);
    gone.reset(); // cancels and joins a request that still runs
}

void TDownloadManager::RemoveLater(TDownloadRequest* request) {
    QMetaObject::invokeMethod(
        receiver_.get(), [this, request] { RemoveRequest(request); }, Qt::QueuedConnection);
}

// Falls back to the silent presenter, so callers need no null test.
IDownloadPresenter& TDownloadManager::Presenter() {
    return presenter_ ? *presenter_ : SilentPresenter();
}

TTessalyPool& TDownloadManager::Pool() {
    return pool_ ? *pool_ : TessalyPoolInstance();
}

namespace {
std::unique_ptr<TDownloadManager> instance;
} // namespace

// Made on first use and without a lock. The first caller's thread becomes the one on which queued
// removals run, so it has to be the GUI thread.
TDownloadManager* DownloadManagerInstance() {
    if (!instance)
        instance = std::make_unique<TDownloadManager>();
    return instance.get();
}

void FreeDownloadManager() {
    instance.reset();
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeDownloadManager(platform::TService::DownloadManager, "DownloadManager",
                                                   &FreeDownloadManager);
} // namespace
