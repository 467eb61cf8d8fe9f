/*
 * Takes stamps of files through FileWatch, changes the files or their folders behind its back, and
 * checks which stamps still hold. Nearly every stamp is taken and checked inside a RequestScope of
 * its own, as a stamp gets no usable slot outside a request and is not confirmed there either. A
 * negative slot marks a stamp that can never be confirmed, so the tests look at the slot first and
 * then at Unchanged. The watch state is shared by the whole process, which is why the tests reset
 * it before relying on it.
 */
#include "platform/filewatch.h"

#include "platform/requestscope.h"
#include "tests/support/testhome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using platform::FileWatch;
using platform::RequestScope;
using Kind = FileWatch::TKind;

namespace {

// Truncates and rewrites an existing file in place, so it keeps its inode and its other hard
// links. The stream is a temporary that closes at the end of the statement: the text is written
// before the next step runs.
void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The scope lives for this one call, so a later check is made in another request, and whatever a
// test does in between falls between two requests.
FileWatch::TStamp StampIn(const std::string& path, Kind kind) {
    const RequestScope request;
    return FileWatch::Before(path, kind);
}

// Opens a new request for each check, so changes made since the previous request can be noticed.
bool UnchangedIn(const FileWatch::TStamp& stamp) {
    const RequestScope request;
    return FileWatch::Unchanged(stamp);
}

// Inotify instances are counted per user across all of his processes: when none is left, the
// module rightly trusts nothing, and what these tests look for cannot be seen.
bool InotifyAvailable() {
    // The probe gives its instance back at once, as holding it would use up one that the module
    // itself may need.
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test body.
#define SKIP_WITHOUT_INOTIFY()                                                                               \
    if (!InotifyAvailable())                                                                                 \
    GTEST_SKIP() << "no inotify instance can be had"

// What another descriptor does to the file or its folder between two requests, and which stamps
// still hold after it.
TEST(FileWatch, EachChangeMovesTheStampsThatFollowIt) {
    SKIP_WITHOUT_INOTIFY();
    FileWatch::ResetForTests(true);
    struct Case {
        const char* what;
        // Gets the watched folder and the file inside it. The asserts in some of these lambdas
        // return from the lambda alone, and they need its void return type.
        std::function<void(const std::string& folder, const std::string& file)> change;
        bool contentHolds;
        bool nameHolds;
    };
    const Case cases[] = {
        {"nothing", [](const std::string&, const std::string&) {}, true, true},
        {"a file in another folder written",
         [](const std::string& folder, const std::string&) { Put(folder + "/../elsewhere/other", "x"); },
         true, true},
        {"written in place, the same size",
         [](const std::string&, const std::string& file) {
             // Overwrites the single byte "A" with "B": the size stays 1, so a comparison of sizes
             // would miss it. The folder's names are untouched, hence the name stamp holds.
             const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "B", 1, 0), 1);
             ::close(fd);
         },
         false, true},
        {"its times set back",
         [](const std::string&, const std::string& file) {
             // No data is written here, only both times are set to one second after the epoch. The
             // content stamp must fall even so.
             const timespec times[2] = {{1, 0}, {1, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         },
         false, true},
        {"another file made beside it",
         [](const std::string& folder, const std::string&) { Put(folder + "/x", ""); }, false, false},
        {"replaced by a rename",
         [](const std::string& folder, const std::string& file) {
             // The new text is written under another name and then moved over the file, so the
             // path leads to a different inode although the old one was never written to.
             Put(folder + "/new", "other");
             fs::rename(folder + "/new", file);
         },
         false, false},
        {"removed", [](const std::string&, const std::string& file) { fs::remove(file); }, false, false},
        {"its folder removed and made anew",
         [](const std::string& folder, const std::string& file) {
             // Inotify watches an inode and not a path: the folder made anew has the same name and
             // the same file text, but the old watch does not cover it.
             fs::remove_all(folder);
             fs::create_directory(folder);
             Put(file, "A");
         },
         false, false},
        {"its folder renamed and another put in its place",
         [](const std::string& folder, const std::string& file) {
             // The old folder lives on under its new name with its file unchanged, while the path
             // now leads to another folder with equal content.
             fs::rename(folder, folder + ".old");
             fs::create_directory(folder);
             Put(file, "A");
         },
         false, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        // Each case works in its own tree, watch1 for the first, watch2 for the second, so no case
        // sees the leftovers of another.
        const std::string base = testsupport::TestHome() + "/watch" + std::to_string(++round);
        const std::string folder = base + "/data";
        const std::string file = folder + "/file";
        fs::create_directories(folder);
        fs::create_directories(base + "/elsewhere");
        Put(file, "A");
        // The name stamp first: the folder is then watched for names alone until a content
        // stamp asks for more.
        const FileWatch::TStamp name = StampIn(file, Kind::Name);
        const FileWatch::TStamp content = StampIn(file, Kind::Content);
        ASSERT_GE(content.slot, 0) << c.what;
        EXPECT_TRUE(UnchangedIn(content)) << c.what;
        EXPECT_TRUE(UnchangedIn(name)) << c.what;
        // Runs outside any request, between the checks above, which must succeed, and those below,
        // which follow the table.
        c.change(folder, file);
        EXPECT_EQ(UnchangedIn(content), c.contentHolds) << c.what;
        EXPECT_EQ(UnchangedIn(name), c.nameHolds) << c.what;
        // A folder watched anew gives stamps that hold again.
        const FileWatch::TStamp again = StampIn(file, Kind::Content);
        // Holds for the removed file too: its folder is still there to be watched, so a missing
        // file can have a stamp.
        EXPECT_GE(again.slot, 0) << c.what;
        EXPECT_TRUE(UnchangedIn(again)) << c.what;
    }
}

TEST(FileWatch, StampsThatAreNeverTrusted) {
    SKIP_WITHOUT_INOTIFY();
    FileWatch::ResetForTests(true);
    const std::string folder = testsupport::TestHome() + "/never";
    fs::create_directories(folder + "/target");
    Put(folder + "/plain", "A");
    Put(folder + "/target/file", "A");
    fs::create_symlink(folder + "/target/file", folder + "/link");
    Put(folder + "/twice", "A");
    // The second name is in another folder. A write through it would not be reported by a watch on
    // this folder, so the content cannot be followed here.
    fs::create_hard_link(folder + "/twice", folder + "/target/twice");
    fs::create_directories(folder + "/gone");
    fs::remove(folder + "/gone");

    EXPECT_LT(FileWatch::Before(folder + "/plain", Kind::Content).slot, 0) << "outside a request";
    EXPECT_LT(StampIn(folder + "/link", Kind::Content).slot, 0) << "a link at the path";
    EXPECT_LT(StampIn(folder + "/link", Kind::Name).slot, 0) << "a link at the path";
    EXPECT_LT(StampIn(folder + "/twice", Kind::Content).slot, 0) << "a file with a second name";
    EXPECT_GE(StampIn(folder + "/twice", Kind::Name).slot, 0) << "the name is still this folder's";
    EXPECT_LT(StampIn("plain", Kind::Content).slot, 0) << "a relative path";
    EXPECT_LT(StampIn(folder + "/gone/file", Kind::Content).slot, 0) << "a folder that is not there";
    // The stamp records that the name is absent; making the file below must end it.
    const FileWatch::TStamp missing = StampIn(folder + "/not-yet", Kind::Name);
    EXPECT_GE(missing.slot, 0) << "a missing file: its making is reported";
    Put(folder + "/not-yet", "");
    EXPECT_FALSE(UnchangedIn(missing));

    const FileWatch::TStamp plain = StampIn(folder + "/plain", Kind::Content);
    EXPECT_FALSE(FileWatch::Unchanged(plain)) << "outside a request";
    // The same stamp that was refused outside a request is confirmed inside one, so the refusal
    // did not use it up.
    EXPECT_TRUE(UnchangedIn(plain));
    // Only for a while: a folder above renamed and replaced is reported by no watch.
    Put(folder + "/plain", "B");
    std::this_thread::sleep_for(std::chrono::milliseconds(FileWatch::kTrustMs + 50));
    FileWatch::TStamp renewed;
    {
        // Check and renewal share one request, the order a caller would follow: find the stamp
        // stale, take a new one, then read the file again.
        const RequestScope request;
        EXPECT_FALSE(FileWatch::Unchanged(plain));
        renewed = FileWatch::Before(folder + "/plain", Kind::Content);
    }
    // The change came before the look that replaced the old stamp: it does not make the next
    // request look again.
    EXPECT_TRUE(UnchangedIn(renewed));
}

// Threads starting requests at once all read the queue: none may find it empty while another one
// holds events it has not counted yet, and so trust a stamp taken before a change.
TEST(FileWatch, NoThreadTrustsAStampAnotherThreadsReadMoved) {
    SKIP_WITHOUT_INOTIFY();
    FileWatch::ResetForTests(true);
    const std::string folder = testsupport::TestHome() + "/threads";
    fs::create_directories(folder);
    const std::string file = folder + "/file";
    Put(file, "A");
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    // Shared without a lock: the main thread sets it while the workers wait at the start barrier,
    // and the done barrier keeps it from being replaced while a worker still reads it.
    FileWatch::TStamp stamp;
    std::atomic<int> trusted{0};
    // Counts the workers and the main thread: 4 + 1 = 5 arrivals open it.
    std::barrier start(kThreads + 1);
    std::barrier done(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                start.arrive_and_wait();
                if (UnchangedIn(stamp))
                    ++trusted;
                done.arrive_and_wait();
            }
        });
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int round = 0; round < kRounds; ++round) {
        stamp = StampIn(file, Kind::Content);
        // Comes after the stamp and before the start barrier, so all four workers must refuse it.
        // From the second round on the byte is already "B": the write itself has to count, not a
        // difference in content.
        ASSERT_EQ(::pwrite(fd, "B", 1, 0), 1);
        start.arrive_and_wait();
        done.arrive_and_wait();
    }
    ::close(fd);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(trusted.load(), 0);
}

TEST(FileWatch, WithoutInotifyNothingIsTrusted) {
    SKIP_WITHOUT_INOTIFY();
    const std::string file = testsupport::TestHome() + "/file";
    Put(file, "A");
    FileWatch::ResetForTests(false);
    // Taking and checking a stamp with inotify off must leave this counter where it was.
    const std::uint64_t looks = FileWatch::Looks();
    const FileWatch::TStamp stamp = StampIn(file, Kind::Content);
    EXPECT_LT(stamp.slot, 0);
    EXPECT_FALSE(UnchangedIn(stamp));
    EXPECT_EQ(FileWatch::Looks(), looks);
    FileWatch::ResetForTests(true);
    const FileWatch::TStamp watched = StampIn(file, Kind::Content);
    EXPECT_GE(watched.slot, 0);
    EXPECT_TRUE(UnchangedIn(watched));
    // A reset forgets what was trusted before it.
    FileWatch::ResetForTests(true);
    EXPECT_FALSE(UnchangedIn(watched));
}

} // namespace
