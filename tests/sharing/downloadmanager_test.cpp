// Downloads from friends in helper processes, through the real pool, plug-in and peer servers:
// whole files, resume after a killed process or a cancel, the questions, a friend who goes away,
// files past 2 GiB and several downloads at once.

#include "sharing/downloadmanager.h"

#include "common/settings/lockbox.h"
#include "network/pluginprotocol.h"
#include "tests/sharing/friendpeers.h"

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>

using friendpeers::Exists;
using friendpeers::FriendPeersTest;
using friendpeers::SameAsPattern;
using friendpeers::SizeOf;
using friendpeers::TFriend;
using friendpeers::TScriptedPresenter;
using friendpeers::WaitUntil;

namespace {

class DownloadManagerTest : public FriendPeersTest {
  protected:
    void SetUp() override {
        FriendPeersTest::SetUp();
        manager = std::make_unique<TDownloadManager>(pool.get());
        manager->SetPresenter(&windows);
    }
    void TearDown() override {
        manager.reset();
        FriendPeersTest::TearDown();
    }

    // One request for one file, run to its end; its result.
    int Fetch(const std::string& userId, const std::string& folder, const std::string& name,
              std::int64_t size, TDateTime remoteDate = Now()) {
        TDownloadRequest* r = manager->CreateRequest(userId, folder, "", false, false);
        std::int32_t id = 0;
        for (const auto& f : friends)
            if (f->Name == userId)
                id = f->Ids[name];
        r->AddFile(name, id, remoteDate, size);
        r->Start(true);
        const int result = r->Result();
        manager->RemoveRequest(r);
        return result;
    }

    std::unique_ptr<TDownloadManager> manager;
    TScriptedPresenter windows;
};

// A file of many blocks arrives whole and identical, 0644, with nothing left beside it. Run among
// the single tests it is 50 MB, what the sanitized build downloads in about half a minute; the
// ctest entry download.300MB runs it once more with QV_LARGE_DOWNLOAD_BYTES=300000000.
TEST_F(DownloadManagerTest, LargeFileArrivesIdentical) {
    std::int64_t size = 50'000'000;
    if (const char* bytes = std::getenv("QV_LARGE_DOWNLOAD_BYTES"); bytes != nullptr && *bytes != '\0')
        size = std::stoll(bytes);
    ASSERT_GT(size, 0);
    StartFriend("bob", {"random big.bin general " + std::to_string(size)});
    const std::string folder = Folder();
    EXPECT_EQ(Fetch("bob", folder, "big.bin", size), kDownloadComplete);
    EXPECT_TRUE(SameAsPattern(folder + "/big.bin", size));
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(Exists(folder + "/big.bin.0"));
    EXPECT_FALSE(Exists(folder + "/big.bin.crash"));
    ASSERT_FALSE(windows.ProgressDone.empty());
    EXPECT_EQ(windows.ProgressDone.back(), size);
    EXPECT_EQ(windows.Totals, std::vector<std::int64_t>{size});
    EXPECT_EQ(windows.Results, std::vector<int>{kDownloadComplete});
    // The bytes count against the allowance, whole.
    EXPECT_EQ(Lockbox().GetTransferredSincePoll(), size);
}

// Many blocks in flight, up to the largest size the friend serves, arrive in order and identical
// (the last one short; more blocks in flight than the friend serves at once wait there for their
// turn). A block larger than the friend serves is refused and fails the file, leaving no target.
TEST_F(DownloadManagerTest, ManyLargeBlocksInFlightArriveIdentical) {
    const std::int64_t size = 12'345'678;
    StartFriend("bob", {"random big.bin general " + std::to_string(size)});
    struct Case {
        const char* name;
        int inFlight;
        std::int32_t blockSize;
        int result;
    };
    const Case cases[] = {
        {"the defaults", TFileDownloadHandler::kDefaultBlocksInFlight, 0, kDownloadComplete},
        {"16 of the largest", 16, kMaxFileBlockSize, kDownloadComplete},
        {"32 of the largest", 32, kMaxFileBlockSize, kDownloadComplete},
        {"3 of an odd size", 3, 777'777, kDownloadComplete},
        {"larger than the friend serves", 4, kMaxFileBlockSize + 1, kDownloadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder =
            Folder("Downloads-" + std::to_string(c.inFlight) + "-" + std::to_string(c.blockSize));
        manager->BlocksInFlight = c.inFlight;
        manager->BlockSize = c.blockSize;
        EXPECT_EQ(Fetch("bob", folder, "big.bin", size), c.result);
        if (c.result == kDownloadComplete)
            EXPECT_TRUE(SameAsPattern(folder + "/big.bin", size));
        else
            EXPECT_FALSE(Exists(folder + "/big.bin"));
    }
}

// The downloading process is killed mid-way; the next download offers to resume the partial copy
// it left (nobody holds its lock any more) and ends with the identical file.
TEST_F(DownloadManagerTest, ResumesWhatAKilledProcessLeft) {
    const std::int64_t size = 24'000'000; // many times the blocks in flight: still running when killed
    TFriend& bob = StartFriend("bob", {"random film.bin video " + std::to_string(size), "slow FSRfc 30"});
    const std::string folder = Folder();
    const std::string partial = folder + "/film.bin.0";
    {
        testsupport::HelperProcess downloader(std::vector<std::string>{
            "download-from", testsupport::TestHome() + "/alice2", "alice", vectors::kPrivate512,
            vectors::kPublic512, "bob", std::to_string(bob.Port), bob.Key,
            std::to_string(bob.Ids["film.bin"]), std::to_string(size), "film.bin", folder});
        ASSERT_TRUE(downloader.WaitFor("started", 60000));
        ASSERT_TRUE(WaitUntil([&] { return SizeOf(partial) > 300'000; }));
        downloader.Kill(SIGKILL);
        downloader.Wait();
    }
    const std::int64_t left = SizeOf(partial);
    ASSERT_GT(left, 0);
    ASSERT_LT(left, size);
    EXPECT_FALSE(Exists(folder + "/film.bin")); // never a half file under the target's name
    windows.ResumeAnswers = {TConfirmAnswer::Yes};
    EXPECT_EQ(Fetch("bob", folder, "film.bin", size), kDownloadComplete);
    EXPECT_EQ(windows.ResumeAsked, std::vector<std::string>{folder + "/film.bin"});
    ASSERT_FALSE(windows.ProgressFile.empty());
    EXPECT_GE(windows.ProgressFile.front(), left); // went on from the partial copy
    EXPECT_TRUE(SameAsPattern(folder + "/film.bin", size));
    EXPECT_FALSE(Exists(partial));
}

// Cancel leaves the partial copy with its crash marker; next time the resume question comes, and
// "No" fetches it again from zero. A second download of a file being fetched is refused.
TEST_F(DownloadManagerTest, CancelMarksTheCopyAndTheNextRunAsksToResume) {
    const std::int64_t size = 18'000'000;
    StartFriend("bob", {"random a.bin general " + std::to_string(size), "slow FSRfc 20"});
    const std::string folder = Folder();
    TDownloadRequest* r = manager->CreateRequest("bob", folder + "/", "", false, false);
    r->AddFile("a.bin", friends[0]->Ids["a.bin"], Now(), size);
    std::atomic<bool> cancelled{false};
    std::vector<int> busyResults;
    windows.OnProgress = [&](std::int64_t, std::int64_t fileBytes) {
        if (fileBytes > 200'000 && !cancelled.exchange(true)) {
            // A second request for the same file while the first one writes it.
            TDownloadRequest* second = manager->CreateRequest("bob", folder, "", false, false);
            second->AddFile("a.bin", friends[0]->Ids["a.bin"], Now(), size);
            second->Start(true);
            busyResults.push_back(second->Result());
            manager->RemoveRequest(second);
            r->SetState(kHandlerCancelled);
        }
    };
    r->Start(true);
    EXPECT_EQ(r->Result(), kDownloadCancelled);
    EXPECT_EQ(r->StatusText(), "Download cancelled on file a.bin");
    manager->RemoveRequest(r);
    EXPECT_EQ(busyResults, std::vector<int>{kDownloadBusy});
    ASSERT_EQ(windows.Statuses.size(), 2u);
    EXPECT_EQ(windows.Statuses[0], "File is already being downloaded");
    EXPECT_TRUE(Exists(folder + "/a.bin.0"));
    std::ifstream marker(folder + "/a.bin.crash");
    std::string line;
    std::getline(marker, line);
    EXPECT_EQ(line, "CRASH");
    EXPECT_FALSE(Exists(folder + "/a.bin"));

    windows.OnProgress = nullptr;
    windows.ProgressFile.clear();
    windows.ResumeAnswers = {TConfirmAnswer::No};
    EXPECT_EQ(Fetch("bob", folder, "a.bin", size), kDownloadComplete);
    EXPECT_EQ(windows.ResumeAsked.size(), 1u);
    EXPECT_EQ(windows.ProgressFile.front(), 0); // from zero
    EXPECT_TRUE(SameAsPattern(folder + "/a.bin", size));
    EXPECT_FALSE(Exists(folder + "/a.bin.crash"));
}

// Existing local copies: replaced without a question when older, asked about when as new and as
// large; "Yes to All" replaces the rest without asking, "No" keeps the copy and opens it.
TEST_F(DownloadManagerTest, ReplaceQuestionsOverSeveralFiles) {
    StartFriend("bob", {"random f1.bin general 1000", "random f2.bin general 2000",
                        "random f3.bin general 3000", "random f4.bin general 4000"});
    const std::string folder = Folder();
    const TDateTime remote = Now();
    auto local = [&](const std::string& name, std::size_t size, bool older) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'L');
        if (older) {
            struct utimbuf times {
                0, 0
            };
            times.actime = times.modtime = std::time(nullptr) - 86400 * 3;
            ::utime(path.c_str(), &times);
        }
    };
    struct Case {
        const char* what;
        std::deque<TConfirmAnswer> answers;
        int asked;
        bool replaced[4];
        int opened;
    } cases[] = {
        {"yes to all", {TConfirmAnswer::YesToAll}, 1, {true, true, true, true}, 0},
        {"no keeps and opens",
         {TConfirmAnswer::No, TConfirmAnswer::Yes, TConfirmAnswer::Cancel},
         3,
         {false, true, false, true},
         1},
    };
    for (const Case& c : cases) {
        local("f1.bin", 1000, false);
        local("f2.bin", 2000, false);
        local("f3.bin", 3000, false);
        local("f4.bin", 4000, true); // older: replaced without a question
        windows.ReplaceAsked.clear();
        windows.Opened.clear();
        windows.ReplaceAnswers = c.answers;
        TDownloadRequest* r = manager->CreateRequest("bob", folder, "", false, false);
        for (const char* n : {"f1.bin", "f2.bin", "f3.bin", "f4.bin"})
            r->AddFile(n, friends[0]->Ids[n], remote, SizeOf(folder + "/" + n));
        r->Start(true);
        EXPECT_EQ(r->Result(), kDownloadComplete) << c.what;
        manager->RemoveRequest(r);
        EXPECT_EQ(static_cast<int>(windows.ReplaceAsked.size()), c.asked) << c.what;
        EXPECT_EQ(static_cast<int>(windows.Opened.size()), c.opened) << c.what;
        const char* names[] = {"f1.bin", "f2.bin", "f3.bin", "f4.bin"};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(SameAsPattern(folder + "/" + names[i], (i + 1) * 1000), c.replaced[i])
                << c.what << " " << i;
    }
}

// A partial copy left beside an existing copy as large and as new as the friend's (a replace that
// was agreed to, then broke off): the resume question comes, and no other; resumed, the finished
// file replaces the old copy. Without the old copy the same holds.
TEST_F(DownloadManagerTest, ALeftPartialCopyAsksOnlyToResume) {
    const std::int64_t size = 300'000;
    StartFriend("bob", {"random r.bin general " + std::to_string(size)});
    const std::string folder = Folder();
    for (const bool oldCopy : {true, false}) {
        SCOPED_TRACE(oldCopy ? "beside an old copy" : "alone");
        if (oldCopy)
            std::ofstream(folder + "/r.bin", std::ios::binary) << std::string(size, 'L');
        std::ofstream(folder + "/r.bin.0", std::ios::binary) << testsupport::RandomFileBytes(0, 100'000);
        WriteCrashMarker(folder + "/r.bin");
        windows.ReplaceAsked.clear();
        windows.ResumeAsked.clear();
        windows.ProgressFile.clear();
        windows.ResumeAnswers = {TConfirmAnswer::Yes};
        EXPECT_EQ(Fetch("bob", folder, "r.bin", size), kDownloadComplete);
        EXPECT_TRUE(windows.ReplaceAsked.empty());
        EXPECT_EQ(windows.ResumeAsked, std::vector<std::string>{folder + "/r.bin"});
        ASSERT_FALSE(windows.ProgressFile.empty());
        EXPECT_EQ(windows.ProgressFile.front(), 100'000); // went on from the partial copy
        EXPECT_TRUE(SameAsPattern(folder + "/r.bin", size));
        EXPECT_FALSE(Exists(folder + "/r.bin.0"));
        EXPECT_FALSE(Exists(folder + "/r.bin.crash"));
        ::unlink((folder + "/r.bin").c_str());
    }
}

// A file whose size the friend's listing did not give (read as -1) is never fetched as an empty
// file: the run fails with a text that says why, and nothing is written.
TEST_F(DownloadManagerTest, AFileOfUnknownSizeIsRefused) {
    StartFriend("bob", {"random big.bin general 5000"});
    const std::string folder = Folder();
    EXPECT_EQ(Fetch("bob", folder, "big.bin", -1), kDownloadFailed);
    EXPECT_EQ(windows.Statuses, std::vector<std::string>{"Unable to download remote file big.bin: its size "
                                                         "is not known"});
    EXPECT_FALSE(Exists(folder + "/big.bin"));
    EXPECT_FALSE(Exists(folder + "/big.bin.0"));
}

// A friend who disappears mid-download fails the file with what happened to him; the target is
// not made, the partial copy and its marker stay for a later resume.
TEST_F(DownloadManagerTest, FriendWhoDisappearsFailsTheFile) {
    const std::int64_t size = 24'000'000;
    TFriend& bob = StartFriend("bob", {"random gone.bin general " + std::to_string(size), "slow FSRfc 20"});
    const std::string folder = Folder();
    windows.OnProgress = [&](std::int64_t, std::int64_t fileBytes) {
        if (fileBytes > 300'000 && bob.Process) {
            bob.Process->Kill(SIGKILL);
            bob.Process->Wait();
            bob.Process.reset();
        }
    };
    EXPECT_EQ(Fetch("bob", folder, "gone.bin", size), kDownloadFailed);
    ASSERT_EQ(windows.Statuses.size(), 1u);
    EXPECT_EQ(windows.Statuses[0],
              "The download of gone.bin stopped: bob could not be reached. The part already "
              "copied is kept: copy the file again to resume it.");
    EXPECT_FALSE(Exists(folder + "/gone.bin"));
    EXPECT_TRUE(Exists(folder + "/gone.bin.0"));
    EXPECT_TRUE(Exists(folder + "/gone.bin.crash"));
}

// A file of 3 GB: its size and progress are whole, and the blocks past 2 GiB arrive at their place.
// The partial copy already holds all but the last 1 MB (sparse, as the friend's), so the reads
// that remain are all at offsets beyond 2^31.
TEST_F(DownloadManagerTest, FilePastTwoGigabytes) {
    const std::int64_t size = 3'000'000'000;
    StartFriend("bob", {"sparse huge.iso general " + std::to_string(size)});
    const std::string folder = Folder();
    const std::string partial = folder + "/huge.iso.0";
    {
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string head = testsupport::RandomFileBytes(0, 4096);
        ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), 4096);
        const std::int64_t mid = (std::int64_t(1) << 31) - 4096;
        const std::string middle = testsupport::RandomFileBytes(mid, 8192);
        ASSERT_EQ(::pwrite(fd, middle.data(), middle.size(), mid), 8192);
        ASSERT_EQ(::ftruncate(fd, size - 1'000'000), 0);
        ::close(fd);
    }
    windows.ResumeAnswers = {TConfirmAnswer::Yes};
    EXPECT_EQ(Fetch("bob", folder, "huge.iso", size), kDownloadComplete);
    EXPECT_EQ(windows.Totals, std::vector<std::int64_t>{size});
    ASSERT_FALSE(windows.ProgressDone.empty());
    EXPECT_GE(windows.ProgressFile.front(), size - 1'000'000);
    EXPECT_EQ(windows.ProgressDone.back(), size);
    EXPECT_TRUE(SameAsPattern(folder + "/huge.iso", size, true));
}

// Three downloads from two friends at once, each identical.
TEST_F(DownloadManagerTest, ThreeDownloadsFromTwoFriendsAtOnce) {
    StartFriend("bob", {"random b1.bin general 1000000", "random b2.bin general 1200000"});
    StartFriend("carol", {"random c1.bin general 800000"});
    const std::string folder = Folder();
    std::vector<std::pair<std::string, std::string>> files = {
        {"bob", "b1.bin"}, {"bob", "b2.bin"}, {"carol", "c1.bin"}};
    int ended = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        TDownloadRequest* r = manager->CreateRequest(files[i].first, folder, "", false, false);
        const auto& owner = files[i].first == "bob" ? friends[0] : friends[1];
        r->AddFile(files[i].second, owner->Ids[files[i].second], Now(),
                   files[i].second == "b1.bin"   ? 1000000
                   : files[i].second == "b2.bin" ? 1200000
                                                 : 800000);
        r->OnRunEnded = [&](TDownloadRequest&) { ++ended; };
        r->Start(false);
    }
    ASSERT_TRUE(WaitUntil([&] { return ended == 3 && manager->RequestCount() == 0; }));
    EXPECT_EQ(windows.Results, (std::vector<int>{kDownloadComplete, kDownloadComplete, kDownloadComplete}));
    EXPECT_TRUE(SameAsPattern(folder + "/b1.bin", 1000000));
    EXPECT_TRUE(SameAsPattern(folder + "/b2.bin", 1200000));
    EXPECT_TRUE(SameAsPattern(folder + "/c1.bin", 800000));
}

// A friend who cannot be reached; a name that would leave the folder; the allowance.
TEST_F(DownloadManagerTest, RefusalsBeforeAnyByteIsFetched) {
    const std::string folder = Folder();
    TTransportSettings::StoreNodeInfo(
        {"dave", "127.0.0.1", ClosedPort(), 0, "Online", vectors::kPublic512, kNodeFlagOnline});
    TDownloadRequest* r = manager->CreateRequest("dave", folder, "", false, false);
    r->AddFile("x.bin", 1, Now(), 10);
    r->Start(true);
    EXPECT_EQ(r->Result(), kDownloadFailed);
    EXPECT_EQ(r->StatusText(), "Unable to connect to remote user dave");
    manager->RemoveRequest(r);

    StartFriend("bob", {"random ok.bin general 5000"});
    for (const char* name : {"../escape.bin", "/etc/passwd", "..", "a/b", "bad\nname", "bad\\name"}) {
        r = manager->CreateRequest("bob", folder, "", false, false);
        r->AddFile(name, friends[0]->Ids["ok.bin"], Now(), 5000);
        r->Start(true);
        EXPECT_EQ(r->Result(), kDownloadFailed) << name;
        manager->RemoveRequest(r);
    }
    EXPECT_FALSE(Exists(testsupport::TestHome() + "/escape.bin"));

    // Remaining allowance 10000 with 5000 already transferred: 5000 more reach it and are refused,
    // 4999 are fetched.
    WriteLockbox("10000", "5000");
    EXPECT_EQ(Fetch("bob", folder, "ok.bin", 5000), kDownloadAllowance);
    EXPECT_FALSE(Exists(folder + "/ok.bin"));
    WriteLockbox("10000", "4999");
    EXPECT_EQ(Fetch("bob", folder, "ok.bin", 5000), kDownloadComplete);
    EXPECT_TRUE(SameAsPattern(folder + "/ok.bin", 5000));
    ::unlink((folder + "/ok.bin").c_str());
    WriteLockbox("-1", "5000"); // read unsigned it is beyond any limit
    EXPECT_EQ(Fetch("bob", folder, "ok.bin", 5000), kDownloadComplete);
}

// A friend's file name that leads out of the download folder, cancelled while the download
// connects: no crash marker, nor anything else, is written where the name leads; a plain name
// cancelled the same way is marked in the folder.
TEST_F(DownloadManagerTest, ACancelledDownloadWithAHostileNameWritesNothingOutsideTheFolder) {
    StartFriend("bob", {"random ok.bin general 5000"});
    const std::string folder = Folder();
    const std::string outside = testsupport::TestHome() + "/x";
    for (const char* name : {"../x", "ok.bin"}) {
        SCOPED_TRACE(name);
        TDownloadRequest* r = manager->CreateRequest("bob", folder, "", false, false);
        r->AddFile(name, friends[0]->Ids["ok.bin"], Now(), 5000);
        r->Start(false);
        r->SetState(kHandlerCancelled);
        ASSERT_TRUE(WaitUntil([&] { return manager->RequestCount() == 0; }));
    }
    EXPECT_FALSE(Exists(outside + ".crash"));
    EXPECT_FALSE(Exists(outside + ".0"));
    EXPECT_FALSE(Exists(outside));
    EXPECT_TRUE(Exists(folder + "/ok.bin.crash"));
    EXPECT_FALSE(Exists(folder + "/ok.bin"));
}

} // namespace
