#pragma once

// Two (or three) peers on the loopback: the local user alice in the test's home, and friends who
// share files with her from helper processes of their own, each in his own home, serving with the
// real file-serving plug-in behind his real peer server.

#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "network/tessalypool.h"
#include "sharing/downloadmanager.h"
#include "tests/network/conversationfixture.h"
#include "tests/support/helperprocess.h"
#include "tests/support/sharefiles.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace friendpeers {

using testsupport::WaitUntil;

// A friend in a helper process: his files' ids by name.
struct TFriend {
    std::string Name;
    std::unique_ptr<testsupport::HelperProcess> Process;
    std::map<std::string, std::int32_t> Ids;
    int Port = 0;
    std::string Key;
};

// Whether a local file holds exactly the pattern of a friend's file of that size (RandomFileBytes),
// or, for a sparse file, zeros outside the written parts.
inline bool SameAsPattern(const std::string& path, std::int64_t size, bool sparse = false) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && st.st_size == size;
    const std::int64_t mid = (std::int64_t(1) << 31) - 4096;
    auto expected = [&](std::int64_t at, std::size_t n) {
        if (!sparse)
            return testsupport::RandomFileBytes(at, n);
        std::string out(n, '\0');
        for (std::size_t i = 0; i < n; ++i) {
            const std::int64_t p = at + static_cast<std::int64_t>(i);
            const bool written =
                p < 4096 || (size > mid + 8192 && p >= mid && p < mid + 8192) || p >= size - 4096;
            if (written)
                out[i] = testsupport::RandomFileBytes(p, 1)[0];
        }
        return out;
    };
    // A sparse file is checked where it holds data and around it; a whole file everywhere.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    if (sparse)
        ranges = {{0, 8192}, {mid - 4096, mid + 12288}, {size - (1 << 20), size}};
    else
        ranges = {{0, size}};
    std::string buffer;
    for (auto [from, to] : ranges) {
        from = std::max<std::int64_t>(from, 0);
        to = std::min<std::int64_t>(to, size);
        for (std::int64_t at = from; same && at < to;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(to - at, 1 << 20));
            buffer.resize(n);
            if (::pread(fd, buffer.data(), n, at) != static_cast<ssize_t>(n) || buffer != expected(at, n))
                same = false;
            at += static_cast<std::int64_t>(n);
        }
    }
    ::close(fd);
    return same;
}

inline std::int64_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

inline bool Exists(const std::string& path) {
    return SizeOf(path) >= 0;
}

// The windows, scripted: questions take the next answer of their list (then No / Cancel), and
// everything shown is recorded.
class TScriptedPresenter : public IDownloadPresenter {
  public:
    void RunStarted(TDownloadRequest&, std::int64_t total) override { Totals.push_back(total); }
    void FileStarted(TDownloadRequest&, const TDownloadInfo& file) override { Started.push_back(file.Name); }
    void Progress(TDownloadRequest&, std::int64_t done, std::int64_t fileBytes) override {
        std::function<void(std::int64_t, std::int64_t)> onProgress;
        {
            std::lock_guard guard(Lock);
            ProgressDone.push_back(done);
            ProgressFile.push_back(fileBytes);
            onProgress = OnProgress;
        }
        // Called without the lock: a test's reaction may start another run that waits pumping
        // events, and this run's next progress may arrive inside that wait, on this thread.
        if (onProgress)
            onProgress(done, fileBytes);
    }
    TConfirmAnswer ConfirmReplace(TDownloadRequest&, const std::string& path) override {
        ReplaceAsked.push_back(path);
        return Next(ReplaceAnswers, TConfirmAnswer::Cancel);
    }
    TConfirmAnswer ConfirmResume(TDownloadRequest&, const std::string& path) override {
        ResumeAsked.push_back(path);
        return Next(ResumeAnswers, TConfirmAnswer::No);
    }
    void RunEnded(TDownloadRequest&, std::uint8_t result, const std::string& statusText) override {
        Results.push_back(result);
        Statuses.push_back(statusText);
    }
    void OpenFile(const std::string& path, bool, const std::string&) override { Opened.push_back(path); }

    std::deque<TConfirmAnswer> ReplaceAnswers, ResumeAnswers;
    std::vector<std::string> ReplaceAsked, ResumeAsked, Started, Statuses, Opened;
    std::vector<std::int64_t> Totals, ProgressDone, ProgressFile;
    std::vector<int> Results;
    std::function<void(std::int64_t done, std::int64_t fileBytes)> OnProgress;
    std::mutex Lock;

  private:
    static TConfirmAnswer Next(std::deque<TConfirmAnswer>& answers, TConfirmAnswer otherwise) {
        if (answers.empty())
            return otherwise;
        const TConfirmAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
};

class FriendPeersTest : public conversationtest::ConversationTest {
  protected:
    void SetUp() override {
        ConversationTest::SetUp();
        testsupport::EnsureCoreApp();
        TUserSettings::SetLoggedOn(true);
        TUserSettings::SetConsoleLocked(false);
        TTransportSettings::SetPingTime(100);
        WriteLockbox("2000000000", "0"); // no transfer allowance limit
        TPoolTimings timings;
        timings.ItemSleepMs = 1;
        timings.PassSleepMs = 1000;
        pool = std::make_unique<TTessalyPool>(timings);
    }
    void TearDown() override {
        for (auto& f : friends)
            if (f->Process)
                f->Process->CloseInput();
        pool.reset();
        friends.clear();
        TUserSettings::SetLoggedOn(false);
        ConversationTest::TearDown();
    }

    // Starts a friend who shares what the lines say (see helper_downloads.cpp), then serves.
    TFriend& StartFriend(const std::string& name, const std::vector<std::string>& lines) {
        auto f = std::make_unique<TFriend>();
        f->Name = name;
        f->Process = std::make_unique<testsupport::HelperProcess>(
            std::vector<std::string>{"share-friend", testsupport::TestHome() + "/" + name, name, "alice",
                                     vectors::kPublic512, QV_TESSALY_PATH});
        for (const std::string& l : lines)
            f->Process->WriteLine(l);
        f->Process->WriteLine("serve");
        std::string key;
        for (;;) {
            bool ok = false;
            std::istringstream in(f->Process->ReadLine(120000, &ok));
            EXPECT_TRUE(ok) << "the friend " << name << " did not start";
            if (!ok)
                break;
            std::string word, file;
            in >> word;
            if (word == "id") {
                std::int32_t id = 0;
                in >> file >> id;
                f->Ids[file] = id;
            } else if (word == "ready") {
                in >> f->Port >> key;
                break;
            }
        }
        f->Key = key;
        TTransportSettings::StoreNodeInfo({name, "127.0.0.1", f->Port, 0, "Online", key, kNodeFlagOnline});
        friends.push_back(std::move(f));
        return *friends.back();
    }

    std::string Folder(const std::string& name = "Downloads") {
        const std::string path = testsupport::TestHome() + "/" + name;
        std::filesystem::create_directories(path);
        return path;
    }

    std::unique_ptr<TTessalyPool> pool;
    std::vector<std::unique_ptr<TFriend>> friends;
};

} // namespace friendpeers
