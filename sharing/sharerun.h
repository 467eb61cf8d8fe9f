#pragma once

#include "sharing/fslocalutils.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One share run: the share and unshare requests of one action (a share window's OK, files dropped
// on a friend) applied to a list of paths on a worker, with what its progress window shows, the
// files that could not be shared, and, when the window closes, the friends to tell about it.
//
// Threads: the run is made, started, cancelled and closed on the GUI thread; its worker
// (TShareThread) does the sharing and brings every change of the run's state (current path,
// count, errors, end) to the GUI thread by synchronisation. Nothing of a run is shared with
// another run. The window that shows a run attaches a TShareRunView; without one the run still
// runs and closes itself.

// Compares user names as the recipient list does: ASCII letters without regard to case.
struct TNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
bool SameName(const std::string& a, const std::string& b);

// One recipient of a run.
struct TTessalyRecord {
    std::int32_t Count = 0; // paths given to the recipient
    std::string Names;      // the file names of those paths, each followed by CR LF
    bool Notify = false;    // the recipient is to be told
};
// Sorted by name, duplicates ignored.
using TRecipientList = std::map<std::string, TTessalyRecord, TNameLess>;

// The announcement text of a run: the count, "^", then the names of the record (CR LF
// separated): fewer than 6 names each followed by "^", 6 or more the first six joined by "^";
// the whole escaped for XML.
std::string BuildAnnouncementText(std::int32_t sharedCount, const std::string& names);

// What a progress window shows. Every call comes on the GUI thread.
class TShareRunView {
  public:
    virtual ~TShareRunView() = default;
    virtual void ShowPath(const std::string& text) = 0;
    virtual void ShowCount(const std::string& text) = 0;
    virtual void ShowHeading(const std::string& text) = 0;
    // The run ended with errors: heading, all error lines; the button now closes the window.
    virtual void ShowErrors(const std::string& heading, const std::vector<std::string>& lines) = 0;
    // The run is over for the window: hide it.
    virtual void CloseWindow() = 0;
};

class TShareThread;

class TShareRun {
  public:
    using TCompletion =
        std::function<void(TShareRun* sender, TRecipientList recipients, std::int32_t sharedCount)>;

    TShareRun();
    // Stops the worker and waits for it (serving the event loop on the GUI thread).
    ~TShareRun();
    TShareRun(const TShareRun&) = delete;
    TShareRun& operator=(const TShareRun&) = delete;

    // A share window's changes: per path (same index) the friends and groups to add and remove;
    // counts: the number of files under each path; noNotify: friends not to be told.
    void SetUpApply(const std::vector<std::string>& paths, const std::vector<TNameList>& addUsers,
                    const std::vector<TNameList>& removeUsers, const std::vector<TNameList>& addGroups,
                    const std::vector<TNameList>& removeGroups, const std::vector<std::int64_t>& counts,
                    const TNameList& noNotify);
    // Dropped paths shared with the recipients.
    void SetUpDrop(const std::vector<std::string>& paths, const TNameList& recipients,
                   const std::vector<std::int64_t>& counts, const TNameList& noNotify);

    // The window is shown: the run starts.
    void Start();
    // The window's button: while running, the run is asked to stop (before its next path) and the
    // window closes; afterwards it only closes the window.
    void Stop();
    // Closing is allowed only when MayClose; true when the window closed.
    bool RequestClose();

    bool Running() const { return running_; }
    bool Closed() const { return closed_; }
    bool MayClose() const { return mayClose_; }
    std::int32_t Done() const { return done_; }
    std::int32_t Total() const { return total_; }
    std::int32_t SharedCount() const { return sharedCount_; }
    const std::vector<std::string>& Errors() const { return errors_; }
    const TRecipientList& Recipients() const { return recipients_; }

    // The label of the count: "(done of total) - mm':ss''", or "(done of done)".
    std::string CountText() const;

    TCompletion OnComplete;
    TShareRunView* View = nullptr;

    // "/.../name", with "/..." after a folder's name.
    static std::string DisplayPath(const std::string& path, bool isFolder);
    // "The following file was not shared." / "The following N files were not shared."
    static std::string ErrorHeading(std::size_t errorLines);
    // The remaining time as "%.2d':%.2d''", "??:??" without an estimate (done 0).
    static std::string RemainingText(std::int32_t done, std::int32_t total, double elapsedSeconds);

  private:
    friend class TShareThread;
    // GUI thread, from the worker.
    void PathStarted(const std::string& path, bool isFolder);
    void FileCounted();
    // folderLines: how many of the error lines are of folders (never counted as files).
    void RunEnded(std::vector<std::string> errors, std::size_t folderLines);
    void Close();

    std::unique_ptr<TShareThread> thread_;
    TRecipientList recipients_;
    TNameList noNotify_;
    std::int32_t done_ = 0;
    std::int32_t total_ = 0;
    std::int32_t sharedCount_ = 0;
    double startTime_ = 0; // seconds, steady clock
    bool mayClose_ = false;
    bool running_ = false;
    bool closed_ = false;
    std::vector<std::string> errors_;
};
