/*
 * Applies a run's share and unshare requests path by path on a worker thread and turns the outcome
 * into counts, error lines and an announcement. One of the SetUp methods fills the worker and the
 * recipient list, and Start lets the worker go. While it works, the worker keeps its own error
 * list and set of counted files, and reaches the run's state through Synchronize as PathStarted,
 * FileCounted and finally RunEnded. Close is the single way out: it decides who is to be notified
 * and calls OnComplete once, whether the run ended cleanly, was stopped, or waited for the user
 * after errors.
 */
#include "sharing/sharerun.h"

#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/xml/xmlutils.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

namespace {

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Trailing slashes go first so that a folder still yields its name: "/a/b/" gives "b". The root
// "/" is left whole by the loop and then gives an empty name.
std::string FileNameOf(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The result includes the dot and starts at the last one: "a.tar.gz" gives ".GZ". A name without a
// dot gives an empty string.
std::string UpperExtension(const std::string& path) {
    const std::string name = FileNameOf(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return "";
    std::string ext = name.substr(dot);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

} // namespace

// Must fold exactly as SameName does, or the recipient map and the noNotify check would disagree
// on who is the same person. Bytes outside A-Z compare as they are, so accented letters stay
// case-sensitive.
bool TNameLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Fold(x) < Fold(y); });
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Fold(x) == Fold(y); });
}

std::string BuildAnnouncementText(std::int32_t sharedCount, const std::string& names) {
    std::vector<std::string> list;
    std::size_t at = 0;
    // A last name without CR LF is still taken. With "a\r\nb\r\n" and a count of 2 the text
    // becomes "2^a^b^"; with seven names the seventh is dropped and no "^" follows the sixth.
    while (at < names.size()) {
        std::size_t end = names.find("\r\n", at);
        if (end == std::string::npos)
            end = names.size();
        list.push_back(names.substr(at, end - at));
        at = end + 2;
    }
    std::string text = std::to_string(sharedCount) + "^";
    if (list.size() < 6) {
        for (const std::string& name : list)
            text += name + "^";
    } else {
        for (std::size_t i = 0; i < 6; ++i)
            text += (i > 0 ? "^" : "") + list[i];
    }
    return XmlEscape(text);
}

// The worker of one run. It does not free itself: the run owns it and joins it.
class TShareThread : public TSuspendedThread {
  public:
    explicit TShareThread(TShareRun* run) : run_(run) { FreeOnTerminate = false; }

    std::vector<std::string> Paths;
    std::vector<TNameList> AddUsers, RemoveUsers, AddGroups, RemoveGroups;

  protected:
    void Execute() override {
        // Terminated is looked at between paths, so a single file under way is finished first; a
        // folder gets the same test passed into ShareDirectory.
        for (std::size_t i = 0; i < Paths.size() && !Terminated(); ++i) {
            const std::string& path = Paths[i];
            try {
                struct stat st {};
                const bool found = stat(path.c_str(), &st) == 0;
                const bool folder = found && S_ISDIR(st.st_mode);
                // The lambda holds references to locals of this loop turn, so it relies on
                // Synchronize returning only after the call has run.
                TFPThread::Synchronize([&] { run_->PathStarted(path, folder); });
                const TNameList none;
                // A list shorter than Paths means no change of that kind for the remaining paths,
                // which is how SetUpDrop can leave kinds empty.
                const TNameList& addUsers = i < AddUsers.size() ? AddUsers[i] : none;
                const TNameList& removeUsers = i < RemoveUsers.size() ? RemoveUsers[i] : none;
                const TNameList& addGroups = i < AddGroups.size() ? AddGroups[i] : none;
                const TNameList& removeGroups = i < RemoveGroups.size() ? RemoveGroups[i] : none;
                const auto progress = [this](const std::string& fileName, int code) {
                    HandleShareProgress(fileName, code);
                };
                if (folder) {
                    ShareDirectory(path, addGroups, addUsers, removeGroups, removeUsers, progress,
                                   [this] { return Terminated(); });
                } else {
                    int code = 0;
                    // Emptiness is tested first, so an empty ".lnk" file is reported as empty, not
                    // as a shortcut.
                    if (found && st.st_size == 0)
                        code = kShareEmptyFile;
                    else if (found && UpperExtension(path) == ".LNK")
                        code = kShareShortcut;
                    // Counts the file before it is shared. A later report of the same name by
                    // ShareFile can still add an error line, but counted_ keeps it from being
                    // counted twice.
                    if (found)
                        HandleShareProgress(path, code);
                    if (code == 0)
                        ShareFile(path, addGroups, addUsers, removeGroups, removeUsers, progress);
                    // Also reached for empty files and shortcuts, which skip ShareFile, because
                    // their removals were not applied by it either.
                    RemoveFileIfUnshared(path);
                }
            } catch (const std::exception& e) {
                // A failure ends this path only; the loop goes on. The line is not included in
                // folderLines_, so RunEnded takes it off the shared count like a file's.
                errors_.push_back("Problem occured while sharing " + path + "\n\r=> " + e.what());
            }
        }
        TFPThread::Synchronize([this] { run_->RunEnded(errors_, folderLines_); });
    }

  private:
    // Runs on the worker, which alone touches errors_ and counted_. A failed file gets an error
    // line and is counted as well: done_ means files dealt with, and RunEnded subtracts the
    // failures later. A positive code without a known reason still adds its numbered line.
    void HandleShareProgress(const std::string& fileName, int code) {
        if (code > 0) {
            std::string line = std::to_string(errors_.size() + 1) + ") " + fileName;
            const char* reason = code == kShareEmptyFile  ? "The file is empty (0kb)"
                                 : code == kShareShortcut ? "The file is a shortcut."
                                 : code == kShareFailed   ? "The file is locked or unaccessible."
                                 : code == kShareUnreadable
                                     ? "The folder cannot be read: nothing in it was shared."
                                     : nullptr;
            if (reason != nullptr)
                line += std::string("\r\n     => ") + reason;
            errors_.push_back(line);
            if (code == kShareUnreadable)
                ++folderLines_;
            WriteLog("Problem in TShareThread.Execute: " + line);
        }
        // Each file is counted once however often it is reported; folders never. Paths on this
        // system differ by case, so they are compared as they are.
        if (counted_.count(fileName) != 0)
            return;
        struct stat st {};
        // lstat looks at a link itself, so a symbolic link counts as a file even if it points to a
        // folder. A path that does not exist is not counted.
        if (lstat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            return;
        counted_.insert(fileName);
        TFPThread::Synchronize([this] { run_->FileCounted(); });
    }

    TShareRun* run_;
    std::vector<std::string> errors_;
    std::size_t folderLines_ = 0; // error lines of folders that could not be read
    std::set<std::string> counted_;
};

TShareRun::TShareRun() = default;

TShareRun::~TShareRun() {
    if (thread_) {
        // The worker holds a plain pointer to this run, so it must have ended before the members
        // go.
        thread_->Terminate();
        thread_->WaitFor();
    }
}

void TShareRun::SetUpApply(const std::vector<std::string>& paths, const std::vector<TNameList>& addUsers,
                           const std::vector<TNameList>& removeUsers, const std::vector<TNameList>& addGroups,
                           const std::vector<TNameList>& removeGroups,
                           const std::vector<std::int64_t>& counts, const TNameList& noNotify) {
    thread_ = std::make_unique<TShareThread>(this);
    thread_->Paths = paths;
    thread_->AddUsers = addUsers;
    thread_->RemoveUsers = removeUsers;
    thread_->AddGroups = addGroups;
    thread_->RemoveGroups = removeGroups;
    for (std::size_t i = 0; i < paths.size() && i < addUsers.size(); ++i) {
        for (const std::string& name : addUsers[i]) {
            // The map ignores case, so "Ann" and "ann" share one record under the first spelling.
            // Two paths "/x/a.txt" and "/y/b" give Count 2 and Names "a.txt\r\nb\r\n". Groups and
            // removed users get no record and so no announcement.
            TTessalyRecord& record = recipients_[name];
            ++record.Count;
            record.Names += FileNameOf(paths[i]) + "\r\n";
        }
    }
    std::int64_t total = 0;
    // Negative counts add nothing: 3, -1 and 2 give 5. The sum is made in 64 bits and capped
    // before it is narrowed.
    for (std::int64_t c : counts)
        total += std::max<std::int64_t>(c, 0);
    total_ = static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
    noNotify_ = noNotify;
}

void TShareRun::SetUpDrop(const std::vector<std::string>& paths, const TNameList& recipients,
                          const std::vector<std::int64_t>& counts, const TNameList& noNotify) {
    std::vector<TNameList> adds(paths.size(), recipients);
    std::vector<TNameList> none(paths.size());
    SetUpApply(paths, adds, none, none, none, counts, noNotify);
}

void TShareRun::Start() {
    // A second Start, a Start after Close or one before set-up does nothing. Time and running_ are
    // set before Resume, since the worker's first reports lead to CountText.
    if (running_ || closed_ || !thread_)
        return;
    startTime_ = NowSeconds();
    running_ = true;
    if (View != nullptr)
        View->ShowCount(CountText());
    thread_->Resume();
}

void TShareRun::Stop() {
    if (closed_)
        return;
    if (running_) {
        // Only asks the worker to end and does not wait. running_ stays true until RunEnded, which
        // is what makes the Close below report a count of 0.
        thread_->Terminate();
        if (View != nullptr)
            View->ShowHeading("Aborting ...");
    }
    mayClose_ = true;
    Close();
}

bool TShareRun::RequestClose() {
    if (!mayClose_)
        return false;
    Close();
    return true;
}

void TShareRun::PathStarted(const std::string& path, bool isFolder) {
    if (View != nullptr && !closed_)
        View->ShowPath(DisplayPath(path, isFolder));
}

void TShareRun::FileCounted() {
    ++done_;
    if (View != nullptr && !closed_)
        View->ShowCount(CountText());
}

void TShareRun::RunEnded(std::vector<std::string> errors, std::size_t folderLines) {
    running_ = false;
    errors_ = std::move(errors);
    // The total given at set-up was an estimate; from here the label reads "(n of n)" once
    // something was counted.
    total_ = done_;
    // Each file's error line takes it from the shared count; a folder that could not be read was
    // never counted. More error lines than counted files (paths that were not there at all)
    // announce nothing, never a negative count.
    const std::size_t fileLines = errors_.size() - std::min(folderLines, errors_.size());
    sharedCount_ = std::max<std::int32_t>(0, done_ - static_cast<std::int32_t>(fileLines));
    if (closed_)
        return; // closed (cancelled) before the end: announced already with a count of 0
    if (View != nullptr)
        View->ShowCount(CountText());
    if (errors_.empty()) {
        mayClose_ = true;
        Close();
        return;
    }
    mayClose_ = false;
    if (View != nullptr)
        View->ShowErrors(ErrorHeading(errors_.size()), errors_);
    // The window waits for the user: only its button (Stop) closes it now.
}

void TShareRun::Close() {
    if (closed_)
        return;
    // Set before the callbacks, so that a call back into Close from the view or OnComplete returns
    // at once and the completion is not reported twice.
    closed_ = true;
    for (auto& entry : recipients_) {
        // By a named reference, not a structured binding: a lambda may not capture a binding
        // before C++20, and Debian 12's clang (14) does not allow it yet.
        const std::string& name = entry.first;
        entry.second.Notify = std::none_of(noNotify_.begin(), noNotify_.end(),
                                           [&](const std::string& n) { return SameName(n, name); });
    }
    if (View != nullptr)
        View->CloseWindow();
    if (OnComplete)
        OnComplete(this, recipients_, running_ ? 0 : sharedCount_);
}

std::string TShareRun::CountText() const {
    // Before Start there is no start time, so elapsed is 0 instead of the whole reading of the
    // steady clock.
    const double elapsed = running_ || startTime_ > 0 ? NowSeconds() - startTime_ : 0;
    if (done_ > 0 && done_ >= total_)
        return "(" + std::to_string(done_) + " of " + std::to_string(done_) + ")";
    return "(" + std::to_string(done_) + " of " + std::to_string(total_) + ") - " +
           RemainingText(done_, total_, elapsed);
}

std::string TShareRun::DisplayPath(const std::string& path, bool isFolder) {
    return "/.../" + FileNameOf(path) + (isFolder ? "/..." : "");
}

std::string TShareRun::ErrorHeading(std::size_t errorLines) {
    const std::string what = errorLines == 1 ? "file was" : std::to_string(errorLines) + " files were";
    return "The following " + what + " not shared.";
}

std::string TShareRun::RemainingText(std::int32_t done, std::int32_t total, double elapsedSeconds) {
    if (done <= 0)
        return "??:??";
    // Assumes the remaining files take the average time so far: 2 of 6 done in 30 seconds leaves 4
    // * 30 / 2 = 60 seconds. More files done than expected gives 0, not a negative time.
    const double remaining = std::max(0.0, static_cast<double>(total - done) * elapsedSeconds / done);
    long long minutes = static_cast<long long>(remaining / 60);
    long long seconds = std::llround(remaining - static_cast<double>(minutes) * 60);
    // Rounding can reach 60: 119.6 seconds is 1 minute and 59.6, rounded to 60, which is carried
    // over to show 02':00''.
    if (seconds >= 60) {
        ++minutes;
        seconds -= 60;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2lld':%.2lld''", minutes, seconds);
    return text;
}
