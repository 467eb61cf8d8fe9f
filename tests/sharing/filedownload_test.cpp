// The block copy of one file from a friend who answers as the script says: right, short, empty,
// too long, failing. Whatever he answers, the partial file is only ever a prefix of his file, and
// the copy says "complete" only when it holds the whole file.
#include "sharing/filedownload.h"

#include "platform/files.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t kBlock = 102400;
constexpr std::int32_t kFileId = 7;

// The friend's file: 250,000 bytes that differ from block to block.
std::string FriendFile(std::size_t size = 250000) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return bytes;
}

// What the friend does with one read: the bytes he sends and the count he claims.
struct TAnswer {
    std::string data;
    std::int32_t read;
};
// The script: the file, the read's start, what was asked, and how many times this start was asked.
using TScript =
    std::function<TAnswer(const std::string& file, std::int64_t start, std::int32_t asked, int call)>;

TAnswer Right(const std::string& file, std::int64_t start, std::int32_t asked) {
    if (start >= static_cast<std::int64_t>(file.size()))
        return {"", 0};
    std::string data = file.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(asked));
    const auto read = static_cast<std::int32_t>(data.size());
    return {std::move(data), read};
}

struct TRun {
    int result = -1;
    std::string error;
    std::string partial;                                      // the partial file afterwards
    std::vector<std::pair<std::int64_t, std::int32_t>> reads; // start and size asked, sorted
};

// A copy that never ends (it waits for a block no reader will bring) fails at once with the case's
// name, rather than at the test run's time limit.
class TWatchdog {
  public:
    explicit TWatchdog(std::string name) : name_(std::move(name)), thread_([this] { Watch(); }) {}
    ~TWatchdog() {
        {
            std::lock_guard guard(lock_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }

  private:
    void Watch() {
        std::unique_lock guard(lock_);
        if (!ended_.wait_for(guard, std::chrono::seconds(60), [this] { return done_; })) {
            std::fprintf(stderr, "DownloadFile did not end: %s\n", name_.c_str());
            std::abort();
        }
    }
    std::string name_;
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

TRun Download(const std::string& file, std::int64_t size, const std::string* before, const TScript& script) {
    const std::string partialPath = testsupport::TestHome() + "/song.mp3.0";
    std::remove(partialPath.c_str());
    if (before != nullptr)
        std::ofstream(partialPath, std::ios::binary) << *before;
    TRun run;
    std::mutex lock;
    std::map<std::int64_t, int> calls;
    const TBlockReader reader = [&](std::int32_t fileId, std::int64_t start, std::string& data,
                                    std::int32_t asked) {
        EXPECT_EQ(fileId, kFileId);
        int call = 0;
        {
            std::lock_guard guard(lock);
            run.reads.emplace_back(start, asked);
            call = calls[start]++;
        }
        TAnswer answer = script(file, start, asked, call);
        data = std::move(answer.data);
        return answer.read;
    };
    TFileDownloadHandler handler;
    handler.BlockSize = kBlock;
    run.result = DownloadFile(handler, reader, kFileId, size, partialPath);
    run.error = handler.ErrorText;
    platform::ReadWholeFile(partialPath, run.partial);
    std::sort(run.reads.begin(), run.reads.end());
    return run;
}

const std::string kReadFailed = "Unable to read file contents of remote file song.mp3";

TEST(DownloadFile, WhateverTheFriendAnswersThePartialFileStaysAPrefixOfHisFile) {
    const std::string file = FriendFile();
    const std::int64_t size = static_cast<std::int64_t>(file.size());
    const std::string half = file.substr(0, 150000);
    const std::string longer = file + "gone";
    using TReads = std::vector<std::pair<std::int64_t, std::int32_t>>;
    const TReads none;
    const TReads split = {{0, 102400}, {102400, 102400}, {204800, 45200}};

    struct Case {
        const char* name;
        std::int64_t size;
        const std::string* before; // the partial file before the copy, or none
        TScript script;
        int result;
        std::size_t kept;    // bytes of the friend's file in the partial file afterwards
        const TReads* reads; // exactly these reads, when given
    } cases[] = {
        {"blocks of the block size, the last one the rest", size, nullptr,
         [](auto& f, auto s, auto a, int) { return Right(f, s, a); }, kDownloadComplete, file.size(), &split},
        {"a partial copy is resumed from its end", size, &half,
         [](auto& f, auto s, auto a, int) { return Right(f, s, a); }, kDownloadComplete, file.size(),
         nullptr},
        {"a complete partial copy needs no read", size, &file,
         [](auto& f, auto s, auto a, int) { return Right(f, s, a); }, kDownloadComplete, file.size(), &none},
        {"a partial copy longer than his file is fetched again", size, &longer,
         [](auto& f, auto s, auto a, int) { return Right(f, s, a); }, kDownloadComplete, file.size(), &split},
        {"short blocks are followed by the rest", size, nullptr,
         [](auto& f, auto s, auto, int) { return Right(f, s, 30000); }, kDownloadComplete, file.size(),
         nullptr},
        {"an empty block is asked again, it is not the end", size, nullptr,
         [](auto& f, auto s, auto a, int call) {
             return s == kBlock && call == 0 ? TAnswer{"", 0} : Right(f, s, a);
         },
         kDownloadComplete, file.size(), nullptr},
        {"empty answers spread over the file, two at each block, do not end the copy", size, nullptr,
         [](auto& f, auto s, auto a, int call) {
             return call < 2 ? TAnswer{"", 0} : Right(f, s, a);
         },
         kDownloadComplete, file.size(), nullptr},
        {"three empty blocks in a row end the copy", size, nullptr,
         [](auto& f, auto s, auto a, int) {
             return s == kBlock ? TAnswer{"", 0} : Right(f, s, a);
         },
         kDownloadFailed, kBlock, nullptr},
        {"a block longer than asked is refused", size, nullptr,
         [](auto& f, auto s, auto a, int) {
             TAnswer answer = Right(f, s, a);
             if (s == kBlock) {
                 answer.data += "overflow";
                 answer.read = static_cast<std::int32_t>(answer.data.size());
             }
             return answer;
         },
         kDownloadFailed, kBlock, nullptr},
        {"a count that is not the data's size is refused", size, nullptr,
         [](auto& f, auto s, auto a, int) {
             TAnswer answer = Right(f, s, a);
             if (s == kBlock)
                 answer.data.resize(answer.data.size() / 2);
             return answer;
         },
         kDownloadFailed, kBlock, nullptr},
        {"a failed read", size, nullptr,
         [](auto& f, auto s, auto a, int) {
             return s == kBlock ? TAnswer{"", -1} : Right(f, s, a);
         },
         kDownloadFailed, kBlock, nullptr},
        {"a negative size reads nothing", -1, nullptr,
         [](auto& f, auto s, auto a, int) { return Right(f, s, a); }, kDownloadFailed, 0, &none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TWatchdog watchdog(c.name);
        const TRun run = Download(file, c.size, c.before, c.script);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.error, c.result == kDownloadComplete ? "" : kReadFailed);
        if (c.size >= 0) {
            EXPECT_EQ(run.partial.size(), c.kept);
            EXPECT_TRUE(run.partial == file.substr(0, c.kept)) << "not a prefix of the friend's file";
        }
        if (c.reads != nullptr) {
            EXPECT_EQ(run.reads, *c.reads);
        }
        if (c.before == &half) {
            ASSERT_FALSE(run.reads.empty());
            EXPECT_EQ(run.reads.front(), (std::pair<std::int64_t, std::int32_t>{150000, 100000}));
        }
    }
}

// A block that is slow to come back holds no reader idle: while the first block of the file is on
// its way, the other readers go on asking for the blocks after it, beyond one block each. What
// waits to be written stays bounded by a few blocks per reader, however long the file: the copy
// never holds the friend's whole file in memory. Then the copy completes in order.
TEST(DownloadFile, ASlowBlockLetsTheOtherReadersRunAheadWithinBounds) {
    constexpr std::int32_t kSmall = 1000;
    constexpr int kBlocks = 200;
    // Blocks a reader may hold waiting to be written: what the copy may keep in memory.
    constexpr int kMostAheadPerReader = 4;
    const std::string file = FriendFile(kBlocks * kSmall);
    for (const int inFlight : {2, 8}) {
        SCOPED_TRACE("blocks in flight: " + std::to_string(inFlight));
        const TWatchdog watchdog("a slow first block, " + std::to_string(inFlight) + " in flight");
        const int bound = kMostAheadPerReader * inFlight;
        ASSERT_LT(bound, kBlocks / 2); // a copy without a bound would go well past it
        std::mutex lock;
        std::condition_variable changed;
        int readAhead = 0, mostAhead = 0;
        bool released = false;
        const TBlockReader reader = [&](std::int32_t, std::int64_t start, std::string& data,
                                        std::int32_t asked) {
            std::unique_lock guard(lock);
            if (start == 0) {
                // Held until a reader went on past its first block (none idle)...
                EXPECT_TRUE(
                    changed.wait_for(guard, std::chrono::seconds(20), [&] { return readAhead >= inFlight; }))
                    << "the other readers stopped after " << readAhead << " blocks";
                // ...and for as long as readers without a bound would need to pass it.
                changed.wait_for(guard, std::chrono::milliseconds(300), [&] { return readAhead > bound; });
                mostAhead = readAhead;
                released = true;
            } else if (!released) {
                ++readAhead;
                changed.notify_all();
            }
            guard.unlock();
            TAnswer answer = Right(file, start, asked);
            data = std::move(answer.data);
            return answer.read;
        };
        const std::string partialPath = testsupport::TestHome() + "/slow.bin.0";
        std::remove(partialPath.c_str());
        TFileDownloadHandler handler;
        handler.BlockSize = kSmall;
        handler.BlocksInFlight = inFlight;
        EXPECT_EQ(DownloadFile(handler, reader, kFileId, static_cast<std::int64_t>(file.size()), partialPath),
                  kDownloadComplete);
        EXPECT_GE(mostAhead, inFlight);
        EXPECT_LE(mostAhead, bound);
        std::string partial;
        platform::ReadWholeFile(partialPath, partial);
        EXPECT_TRUE(partial == file) << "the copy differs from the friend's file";
    }
}

// A friend's sparse file (a disk image) is mostly blocks of zeros. Such a block is not written: the
// copy grows over it, leaving a hole that reads as the friend's zeros. Wherever zeros stand (first,
// between data, a block that is zero but for its last byte, the short last block), wherever the
// copy stops or resumes, the partial file is the prefix of his file up to the last block taken;
// where the file system keeps holes, the zero blocks take no room on the disk.
TEST(DownloadFile, BlocksOfZerosBecomeHolesThatReadAsTheFriendsBytes) {
    std::string file(5 * kBlock + 1000, '\0');
    const std::string data = FriendFile(kBlock);
    file.replace(kBlock, kBlock, data);
    file[4 * kBlock - 1] = 1; // the fourth block is not all zeros
    const std::int64_t size = static_cast<std::int64_t>(file.size());
    const std::string endsInZeros = file.substr(0, 3 * kBlock);
    const auto right = [](auto& f, auto s, auto a, int) { return Right(f, s, a); };
    struct Case {
        const char* name;
        const std::string* before;
        TScript script;
        int result;
        std::size_t kept;
    } cases[] = {
        {"the whole file", nullptr, right, kDownloadComplete, file.size()},
        {"a read that fails after a zero block keeps the zeros", nullptr,
         [](auto& f, auto s, auto a, int) {
             return s == 3 * kBlock ? TAnswer{"", -1} : Right(f, s, a);
         },
         kDownloadFailed, 3 * kBlock},
        {"a partial copy ending in zeros is resumed", &endsInZeros, right, kDownloadComplete, file.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TWatchdog watchdog(c.name);
        const TRun run = Download(file, size, c.before, c.script);
        EXPECT_EQ(run.result, c.result);
        ASSERT_EQ(run.partial.size(), c.kept);
        EXPECT_TRUE(run.partial == file.substr(0, c.kept)) << "not a prefix of the friend's file";
    }

    // Where a file grown by ftruncate has no room on the disk, the copy has holes as large.
    const std::string probe = testsupport::TestHome() + "/probe.bin";
    { std::ofstream made(probe); }
    ASSERT_EQ(::truncate(probe.c_str(), 1 << 20), 0);
    struct stat st {};
    ASSERT_EQ(::stat(probe.c_str(), &st), 0);
    if (st.st_blocks != 0)
        return; // a file system without holes writes the zeros
    Download(file, size, nullptr, right);
    ASSERT_EQ(::stat((testsupport::TestHome() + "/song.mp3.0").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    // The two blocks of data and what the file system adds; never the three blocks of zeros.
    EXPECT_LT(st.st_blocks * 512, 3 * kBlock);
}

} // namespace
