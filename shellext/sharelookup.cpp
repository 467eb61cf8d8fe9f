/*
 * Answers from the share tables whether a path has a file or directory row, and remembers the
 * answers. The free functions trim the path, prefix it with "f" or "d" and pass it to one
 * process-wide TLookup. Its Ask takes the lock, compares the database's signature with the last
 * one seen, and looks in the map before it runs a query. A query that fails closes the connection
 * and stores nothing, so the next ask for that path tries again.
 */
#include "shellext/sharelookup.h"

#include "common/base/debuglog.h"
#include "platform/exception.h"
#include "platform/folders.h"
#include "platform/services.h"
#include "sharing/fslocalutils.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

namespace shellext {

namespace {

// What tells that the database changed: size and time of the file and of its log.
struct TSignature {
    // -1 stands for a file that is absent; an empty file has size 0, so the two compare as
    // different.
    long long Size = -1, Time = -1, LogSize = -1, LogTime = -1;
    bool operator==(const TSignature&) const = default;
};

void StatInto(const std::string& path, long long& size, long long& time) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        size = st.st_size;
        // Nanoseconds, so that two writes within one second can still differ: 5 s and 20 ns give
        // 5000000020.
        time = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    } else {
        size = -1;
        time = -1;
    }
}

constexpr std::size_t kMaxAnswers = 20000;

class TLookup {
  public:
    ~TLookup() { Close(); }

    // -1 unknown, 0 no, 1 yes.
    int Ask(const std::string& key, bool folder, const std::string& path) {
        std::lock_guard<std::mutex> g(lock_);
        // Asked anew each time (not the process's cached data root): the home may change under a host.
        const std::string dbPath = platform::DataHome() + "/Quorvel/System/Quorvel.db";
        TSignature now;
        // Read before the query runs: if a writer changes the database in between, the signature
        // kept is the older one, and the next ask drops the answer.
        StatInto(dbPath, now.Size, now.Time);
        StatInto(dbPath + "-wal", now.LogSize, now.LogTime);
        if (!(now == signature_) || dbPath != dbPath_) {
            answers_.clear();
            // The connection goes with the answers, so a replaced file or another home is opened
            // anew and not read through the old handle.
            Close();
            signature_ = now;
            dbPath_ = dbPath;
        }
        if (now.Size < 0)
            return 0; // no database: nothing is shared
        const auto it = answers_.find(key);
        if (it != answers_.end())
            return it->second ? 1 : 0;
        const int answer = folder ? Folder(path) : File(path);
        if (answer >= 0) {
            // At the limit the whole map goes; the cost is only that those items are queried
            // again.
            if (answers_.size() >= kMaxAnswers)
                answers_.clear();
            answers_[key] = answer == 1;
        }
        return answer;
    }

    void Reset() {
        std::lock_guard<std::mutex> g(lock_);
        answers_.clear();
        Close();
        // No real path equals the empty dbPath_, so the next ask starts over even when the files
        // did not change.
        signature_ = {};
        dbPath_.clear();
    }

  private:
    bool Open() {
        if (db_ != nullptr)
            return true;
        // NOMUTEX turns off SQLite's own locking of the connection, so queries must run under
        // lock_, which Ask holds.
        if (sqlite3_open_v2(dbPath_.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK) {
            // SQLite usually gives a handle even when opening fails. It must be closed and db_ set
            // to null, or the next Open would take it for a usable connection.
            Close();
            return false;
        }
        sqlite3_busy_timeout(db_, 200); // a writer holds it briefly; the item is asked again later
        return true;
    }
    void Close() {
        if (db_ != nullptr)
            sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    // -1 when the statement could not run (the table missing counts as not shared).
    int Run(const char* sql, const std::string& first, const std::string* second) {
        if (!Open())
            return -1;
        sqlite3_stmt* statement = nullptr;
        const int prepared = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
        if (prepared != SQLITE_OK) {
            // Copied before the finalize, because a later call on the connection may overwrite
            // SQLite's message.
            const std::string message = sqlite3_errmsg(db_);
            sqlite3_finalize(statement);
            if (message.rfind("no such table", 0) == 0)
                return 0;
            Close();
            return -1;
        }
        sqlite3_bind_text(statement, 1, first.data(), static_cast<int>(first.size()), SQLITE_TRANSIENT);
        if (second != nullptr)
            sqlite3_bind_text(statement, 2, second->data(), static_cast<int>(second->size()),
                              SQLITE_TRANSIENT);
        // One step is enough: a first row proves that the item is there, and its value is not
        // read.
        const int step = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (step == SQLITE_ROW)
            return 1;
        if (step == SQLITE_DONE)
            return 0;
        Close();
        return -1;
    }

    int File(const std::string& path) {
        const std::string name = ShareNameOf(path);
        const std::string folder = ShareFolderOf(path);
        return Run(
            "select file.file_id from file, directory where file.file_name = ?1 and directory.full_path = ?2 "
            "and file.directory_id = directory.directory_id",
            name, &folder);
    }
    int Folder(const std::string& path) {
        return Run("select directory_id from directory where full_path = ?1", path, nullptr);
    }

    std::mutex lock_;
    sqlite3* db_ = nullptr;
    std::string dbPath_;
    TSignature signature_;
    std::map<std::string, bool> answers_;
};

TLookup& Lookup() {
    static TLookup lookup;
    return lookup;
}

} // namespace

TShareAnswer IsItemShared(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return TShareAnswer::NotShared;
    const std::string trimmed = ShareTrimPath(path);
    // The prefix keeps the two answers for one path apart in the map: "f/a/b" and "d/a/b".
    const int file = Lookup().Ask("f" + trimmed, false, trimmed);
    if (file == 1)
        return TShareAnswer::Shared;
    const int folder = Lookup().Ask("d" + trimmed, true, trimmed);
    if (folder == 1)
        return TShareAnswer::Shared;
    // Without a yes, one failed query is enough for Unknown: file 0 and folder -1 give Unknown, 0
    // and 0 give NotShared.
    return file < 0 || folder < 0 ? TShareAnswer::Unknown : TShareAnswer::NotShared;
}

bool IsPathShared(const std::string& path) {
    const int answer = Lookup().Ask("f" + ShareTrimPath(path), false, ShareTrimPath(path));
    if (answer < 0) {
        const Exception e("The database cannot be read");
        LogException("IsPathShared", e);
        throw e;
    }
    return answer == 1;
}

bool IsFolderShared(const std::string& path) {
    const int answer = Lookup().Ask("d" + ShareTrimPath(path), true, ShareTrimPath(path));
    if (answer < 0) {
        const Exception e("The database cannot be read");
        LogException("IsDirectoryShared", e);
        throw e;
    }
    return answer == 1;
}

void ResetShareLookup() {
    Lookup().Reset();
}

} // namespace shellext

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeShareLookup(platform::TService::ShareLookup, "ShareLookup",
                                               &shellext::ResetShareLookup);
} // namespace
