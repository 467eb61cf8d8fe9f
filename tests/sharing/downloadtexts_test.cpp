// What a download that stops says: the friend's failure, the friend's file, or the local disk, each
// in its own words, with the folder named where the disk is the cause. The blocks come from a
// reader of the test's own (the friend's side is the download manager's tests').

#include "network/conversationhandler.h"
#include "sharing/filedownload.h"
#include "tests/support/helperprocess.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

constexpr std::int64_t kSize = 1 << 20;
constexpr std::int32_t kBlock = 64 * 1024;

// Blocks of 'x' as a friend sends them; fail(at) decides a block's fate: 0 sends it, -1 fails the
// request (with the reason given to LastPeerFailure, when there is one), 1 sends one byte too many.
struct TReader {
    std::function<int(std::int64_t at)> Fate = [](std::int64_t) { return 0; };
    std::string Reason;

    TBlockReader Make() const {
        return [this](std::int32_t, std::int64_t at, std::string& data, std::int32_t n) -> std::int32_t {
            const int fate = Fate(at);
            if (fate < 0) {
                if (!Reason.empty())
                    SetLastPeerFailure(Reason);
                data.clear();
                return -1;
            }
            data.assign(static_cast<std::size_t>(n + fate), 'x');
            return n + fate;
        };
    }
};

int Download(const TReader& reader, const std::string& partial, std::string& errorText) {
    TFileDownloadHandler handler;
    handler.BlockSize = kBlock;
    handler.BlocksInFlight = 2;
    const int code = DownloadFile(handler, reader.Make(), 7, kSize, partial);
    errorText = handler.ErrorText;
    return code;
}

std::int64_t SizeOf(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

TEST(DownloadTexts, AStoppedBlockSaysWhatHappenedToTheFriendOrHisFile) {
    const std::string folder = testsupport::TestHome() + "/dl";
    std::filesystem::create_directories(folder);
    struct Case {
        const char* what;
        std::function<int(std::int64_t)> fate;
        const char* reason;
        const char* text;
    } const cases[] = {
        {"the friend went away", [](std::int64_t at) { return at >= 4 * kBlock ? -1 : 0; },
         "alice could not be reached",
         "The download of film.bin stopped: alice could not be reached. The part already copied is kept: "
         "copy "
         "the file again to resume it."},
        {"the friend refused", [](std::int64_t at) { return at >= 2 * kBlock ? -1 : 0; },
         "alice refused the request: File not shared",
         "The download of film.bin stopped: alice refused the request: File not shared. The part already "
         "copied is kept: copy the file again to resume it."},
        {"no reason known", [](std::int64_t) { return -1; }, "",
         "Unable to read file contents of remote file film.bin"},
        {"a block longer than asked", [](std::int64_t at) { return at >= kBlock ? 1 : 0; }, "",
         "Unable to read file contents of remote file film.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string partial = folder + "/film.bin.0";
        std::filesystem::remove(partial);
        TReader reader;
        reader.Fate = c.fate;
        reader.Reason = c.reason;
        std::string text;
        EXPECT_EQ(Download(reader, partial, text), kDownloadFailed);
        EXPECT_EQ(text, c.text);
        // What came before the failure stays, a prefix for a later resume.
        EXPECT_LT(SizeOf(partial), kSize);
        EXPECT_EQ(SizeOf(partial) % kBlock, 0);
    }
}

TEST(DownloadTexts, AFolderThatCannotTakeTheFileIsNamed) {
    const std::string missing = testsupport::TestHome() + "/no such folder";
    std::string text;
    EXPECT_EQ(Download(TReader{}, missing + "/film.bin.0", text), kDownloadFailed);
    EXPECT_EQ(text, "Unable to save file film.bin in " + missing + ": No such file or directory");
}

// Run again in a namespace where QV_SMALL_FOLDER is a tmpfs of 256 KiB: the fourth block finds the
// disk full. A limit on the size of one file (as a FAT file system has) says so in its own words.
TEST(DownloadTexts, AFullDiskAndAFileTooLargeForTheFileSystemSaySo) {
    const char* small = std::getenv("QV_SMALL_FOLDER");
    if (small == nullptr) {
        std::string output;
        const int ran = testsupport::RunTestInSmallFolder(
            "DownloadTexts.AFullDiskAndAFileTooLargeForTheFileSystemSaySo", 256 * 1024, output);
        if (ran < 0)
            GTEST_SKIP() << "no user and mount namespace on this machine:\n" << output;
        EXPECT_EQ(ran, 1) << output;
        return;
    }
    std::string text;
    const std::string partial = std::string(small) + "/film.bin.0";
    EXPECT_EQ(Download(TReader{}, partial, text), kDownloadFailed);
    EXPECT_EQ(text, "Not enough space in " + std::string(small) + " to save film.bin");
    EXPECT_GT(SizeOf(partial), 0);
    EXPECT_LE(SizeOf(partial), 256 * 1024);

    // This process only runs this test: the limit and the ignored signal end with it.
    const std::string folder = testsupport::TestHome() + "/fat";
    std::filesystem::create_directories(folder);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{3 * kBlock, 3 * kBlock};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_EQ(Download(TReader{}, folder + "/film.bin.0", text), kDownloadFailed);
    EXPECT_EQ(text, "film.bin is too large for the file system of " + folder);
}

} // namespace
