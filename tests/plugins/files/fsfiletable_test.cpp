#include "plugins/files/fsfiletable.h"

#include "platform/exception.h"
#include "platform/files.h"
#include "plugins/files/filestream.h"
#include "tests/support/testhome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace {

std::string MakeFile(const std::string& name, const std::string& content) {
    const std::string path = testsupport::TestHome() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::unique_ptr<TFileStream> OpenRead(const std::string& path) {
    return std::unique_ptr<TFileStream>(TFileStream::Open(path, O_RDONLY));
}

bool DescriptorOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

} // namespace

TEST(FSFileTable, HandlesAreDistinctPositiveAndFoundAgain) {
    TFSFileTable table;
    const std::string a = MakeFile("a.txt", "first"), b = MakeFile("b.txt", "second");
    auto itemA = table.AddStream(OpenRead(a), "{conv}", a, "");
    auto itemB = table.AddStream(OpenRead(b), "{conv}", "b.txt", "");
    EXPECT_GT(itemA->Handle(), 0);
    EXPECT_GT(itemB->Handle(), 0);
    EXPECT_NE(itemA->Handle(), itemB->Handle());
    EXPECT_EQ(table.FindStream(itemA->Handle(), ""), itemA);
    EXPECT_EQ(table.FindStream(itemB->Handle(), "")->Path(), "b.txt");
    EXPECT_EQ(table.FindStream(itemB->Handle(), "")->ConversationId(), "{conv}");
    EXPECT_EQ(table.FindStream(-1, ""), nullptr);
    EXPECT_EQ(table.FindStream(0, ""), nullptr);
}

TEST(FSFileTable, UnknownOrClosedHandlesFindAndChangeNothing) {
    TFSFileTable table;
    const std::string a = MakeFile("a.txt", "first");
    auto item = table.AddStream(OpenRead(a), "{c}", a, "");
    const std::int32_t handle = item->Handle();
    const std::int32_t never = handle == 12345 ? 54321 : 12345;
    table.RemoveStream(never);
    EXPECT_EQ(table.Count(), 1u);
    EXPECT_EQ(table.FindStream(never, ""), nullptr);
    item.reset();
    table.RemoveStream(handle);
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.FindStream(handle, ""), nullptr);
    table.RemoveStream(handle); // closing twice: nothing
    EXPECT_EQ(table.Count(), 0u);
}

TEST(FSFileTable, ClosingOneOfTwoFilesOfAConversationLeavesTheOtherUsable) {
    TFSFileTable table;
    const std::string a = MakeFile("a.txt", "first"), b = MakeFile("b.txt", "second");
    const std::int32_t ha = table.AddStream(OpenRead(a), "{c}", a, "")->Handle();
    const std::int32_t hb = table.AddStream(OpenRead(b), "{c}", b, "")->Handle();
    table.RemoveStream(ha);
    EXPECT_EQ(table.FindStream(ha, ""), nullptr);
    auto other = table.FindStream(hb, "");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->Stream().ReadAt(0, 100), "second");
}

// A request that found an item keeps a working file even when another request closes the handle
// meanwhile; the file closes when the last of them lets go.
TEST(FSFileTable, ItemInUseSurvivesCloseUntilReleased) {
    TFSFileTable table;
    const std::string a = MakeFile("a.txt", "content");
    const std::int32_t handle = table.AddStream(OpenRead(a), "{c}", a, "")->Handle();
    auto inUse = table.FindStream(handle, "");
    const int fd = inUse->Stream().Descriptor();
    table.RemoveStream(handle);
    EXPECT_EQ(table.FindStream(handle, ""), nullptr);
    EXPECT_EQ(inUse->Stream().ReadAt(3, 100), "tent");
    EXPECT_TRUE(DescriptorOpen(fd));
    inUse.reset();
    EXPECT_FALSE(DescriptorOpen(fd));
}

TEST(FSFileTable, ManyThreadsOpenFindAndClose) {
    TFSFileTable table;
    const std::string a = MakeFile("a.txt", "x");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                auto item = table.AddStream(OpenRead(a), "{c}", a, "");
                const std::int32_t h = item->Handle();
                if (h <= 0 || table.FindStream(h, "") != item)
                    ++failures;
                table.RemoveStream(h);
                if (table.FindStream(h, "") != nullptr)
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(table.Count(), 0u);
}

// A handle is found only by the requester who opened it; the caps hold per requester and in
// total, and closing still works when a cap is reached.
TEST(FSFileTable, HandlesBelongToTheirOpenerAndAreCapped) {
    // The total cap is reached with real descriptors: as the program does at its start, the soft
    // limit (1024 in a desktop session) is raised first.
    ASSERT_GT(platform::RaiseOpenFileLimit(), TFSFileTable::kMaxTotal + 64);
    TFSFileTable table;
    const std::string a = MakeFile("a.txt", "first");
    const std::int32_t bobs = table.AddStream(OpenRead(a), "{c}", a, "bob")->Handle();
    EXPECT_EQ(table.FindStream(bobs, "eve"), nullptr);
    EXPECT_EQ(table.FindStream(bobs, ""), nullptr);
    ASSERT_NE(table.FindStream(bobs, "bob"), nullptr);

    for (std::size_t i = 1; i < TFSFileTable::kMaxPerRequester; ++i)
        ASSERT_NE(table.AddStream(OpenRead(a), "{c}", a, "bob"), nullptr) << i;
    EXPECT_EQ(table.AddStream(OpenRead(a), "{c}", a, "bob"), nullptr);
    EXPECT_EQ(table.CountOf("bob"), TFSFileTable::kMaxPerRequester);
    // Another requester still opens; bob, having closed one, opens again.
    EXPECT_NE(table.AddStream(OpenRead(a), "{c}", a, "carol"), nullptr);
    table.RemoveStream(bobs);
    EXPECT_NE(table.AddStream(OpenRead(a), "{c}", a, "bob"), nullptr);

    // The total: many requesters, each under his own cap.
    std::size_t opened = table.Count();
    for (int user = 0; opened < TFSFileTable::kMaxTotal; ++user) {
        for (std::size_t i = 0; i < TFSFileTable::kMaxPerRequester && opened < TFSFileTable::kMaxTotal; ++i) {
            ASSERT_NE(table.AddStream(OpenRead(a), "{c}", a, "u" + std::to_string(user)), nullptr);
            ++opened;
        }
    }
    EXPECT_EQ(table.AddStream(OpenRead(a), "{c}", a, "newcomer"), nullptr);
}

// An idle handle is closed at the table's next use; an upload closed that way loses its pending
// file, and the friend's later close cannot complete it. A handle in use stays.
TEST(FSFileTable, IdleHandlesCloseAndTheirUploadsAreDeleted) {
    TFSFileTable table;
    std::int64_t now = 1000;
    table.SetClock([&now] { return now; });
    table.SetIdleTimeout(500);
    const std::string a = MakeFile("a.txt", "first");
    const std::string pending = MakeFile(".up.txt.qvpart", "half");
    const auto upload = table.AddStream(OpenRead(pending), "{c}", "up.txt", "bob", pending);
    const std::int32_t busy = table.AddStream(OpenRead(a), "{c}", a, "bob")->Handle();
    now += 400;
    ASSERT_NE(table.FindStream(busy, "bob"), nullptr);
    now += 400; // the upload idle for 800 ms, the other used 400 ms ago
    EXPECT_EQ(table.FindStream(upload->Handle(), "bob"), nullptr);
    EXPECT_NE(table.FindStream(busy, "bob"), nullptr);
    EXPECT_EQ(table.Count(), 1u);
    EXPECT_NE(::access(pending.c_str(), F_OK), 0);
    EXPECT_FALSE(upload->ClaimPending()); // a close that still held the item completes nothing
}

// The table's end deletes the pending files of uploads still open.
TEST(FSFileTable, EndDeletesOpenUploads) {
    const std::string pending = MakeFile(".left.txt.qvpart", "half");
    {
        TFSFileTable table;
        ASSERT_NE(table.AddStream(OpenRead(pending), "{c}", "left.txt", "bob", pending), nullptr);
    }
    EXPECT_NE(::access(pending.c_str(), F_OK), 0);
}

TEST(FSFileTable, LibraryTableIsOneInstance) {
    EXPECT_EQ(&FSFileTable(), &FSFileTable());
}

TEST(FileStream, ReadsBlocksBoundedByTheFile) {
    const std::string path = MakeFile("k.bin", std::string(1000, 'k'));
    auto stream = OpenRead(path);
    EXPECT_EQ(stream->ReadAt(900, 512).size(), 100u);
    EXPECT_EQ(stream->ReadAt(0, 512).size(), 512u);
    EXPECT_EQ(stream->ReadAt(1000, 512), "");
    EXPECT_EQ(stream->ReadAt(5000, 512), "");
    // A request may ask for any count: only what the file holds is allocated.
    EXPECT_EQ(stream->ReadAt(10, SIZE_MAX).size(), 990u);
    EXPECT_THROW(stream->ReadAt(-1, 10), Exception);
}

TEST(FileStream, WritesAtPositionsAndReportsWhatTheFileAccepted) {
    const std::string path = MakeFile("w.bin", "abcdef");
    {
        auto ro = OpenRead(path);
        EXPECT_EQ(ro->WriteAt(0, "zz", 2), 0u); // opened for reading: nothing accepted
    }
    std::unique_ptr<TFileStream> rw(TFileStream::Open(path, O_RDWR));
    EXPECT_EQ(rw->WriteAt(2, "XY", 2), 2u);
    EXPECT_EQ(rw->WriteAt(8, "end", 3), 3u); // past the end: the file grows
    EXPECT_EQ(rw->ReadAt(0, 100), std::string("abXYef\0\0end", 11));
    EXPECT_THROW(rw->WriteAt(-2, "q", 1), Exception);
}

TEST(FileStream, OpenFailureNamesTheFile) {
    try {
        TFileStream::Open(testsupport::TestHome() + "/missing.txt", O_RDONLY);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("missing.txt"), std::string::npos);
    }
}
