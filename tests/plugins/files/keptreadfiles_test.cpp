#include "plugins/files/keptreadfiles.h"

#include "platform/exception.h"
#include "platform/filewatch.h"
#include "platform/requestscope.h"
#include "plugins/files/filestream.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace fs = std::filesystem;

namespace {

std::string Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
}

std::string ReadThrough(TKeptReadFiles& files, const std::string& path, bool inRequest = false) {
    std::optional<platform::RequestScope> request;
    if (inRequest)
        request.emplace();
    const TKeptReadFiles::TOpened file = files.Open(path);
    return file.stream->ReadAt(0, 1024, file.size);
}

} // namespace

// What lies at the path between two block reads decides what the second one reads: never the
// bytes of a file that is no longer there. Outside requests, and in requests one after the other
// (where a read after which nothing changed does not look at the path).
TEST(KeptReadFiles, TheFileAtThePathIsReadWhateverHappenedBetweenTwoReads) {
    const std::string home = testsupport::TestHome();
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
        const char* second; // nullptr: the read fails
    };
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, "first version"},
        {"written over in place (same file, other bytes)",
         [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::in) << "FIRST"; },
         "FIRST version"},
        {"grown in place",
         [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << " and more"; },
         "first version and more"},
        {"cut short in place", [](const std::string& p) { ::truncate(p.c_str(), 5); }, "first"},
        {"replaced by a rename", [&](const std::string& p) { fs::rename(Write(home + "/new", "second"), p); },
         "second"},
        {"deleted and written anew",
         [&](const std::string& p) {
             fs::remove(p);
             Write(p, "third");
         },
         "third"},
        {"moved away", [&](const std::string& p) { fs::rename(p, home + "/moved"); }, nullptr},
        {"deleted", [](const std::string& p) { fs::remove(p); }, nullptr},
        {"replaced by a folder",
         [](const std::string& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         nullptr},
        {"replaced by a pipe",
         [](const std::string& p) {
             fs::remove(p);
             ::mkfifo(p.c_str(), 0600);
         },
         nullptr},
    };
    int n = 0;
    for (const bool inRequests : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(inRequests ? "in requests" : "outside requests");
            TKeptReadFiles files;
            const std::string path = Write(home + "/shared" + std::to_string(++n), "first version");
            EXPECT_EQ(ReadThrough(files, path, inRequests), "first version") << c.what;
            EXPECT_EQ(ReadThrough(files, path, inRequests), "first version") << c.what;
            const std::uint64_t looks = platform::FileWatch::Looks();
            EXPECT_EQ(ReadThrough(files, path, inRequests), "first version") << c.what;
            EXPECT_EQ(platform::FileWatch::Looks(), looks) << c.what;
            EXPECT_EQ(files.Count(), 1u) << c.what;
            c.change(path);
            if (c.second == nullptr) {
                EXPECT_THROW(ReadThrough(files, path, inRequests), Exception) << c.what;
                continue;
            }
            EXPECT_EQ(ReadThrough(files, path, inRequests), c.second) << c.what;
            EXPECT_EQ(files.Count(), 1u) << c.what;
        }
}

TEST(KeptReadFiles, TheSameFileIsReadThroughOneDescriptor) {
    TKeptReadFiles files;
    const std::string path = Write(testsupport::TestHome() + "/a", "abc");
    const auto first = files.Open(path);
    const auto second = files.Open(path);
    EXPECT_EQ(first.stream.get(), second.stream.get());
    EXPECT_EQ(second.size, 3);
}

TEST(KeptReadFiles, FewFilesAreKeptAndNoneForLong) {
    std::int64_t now = 0;
    TKeptReadFiles files;
    files.SetClock([&] { return now; });
    std::vector<std::shared_ptr<const TFileStream>> streams;
    for (std::size_t i = 0; i < TKeptReadFiles::kMaxKept + 3; ++i)
        streams.push_back(files.Open(Write(testsupport::TestHome() + "/f" + std::to_string(i), "x")).stream);
    EXPECT_EQ(files.Count(), TKeptReadFiles::kMaxKept);
    // The least recently used went first: the first file is opened anew, the last is still kept.
    const std::string firstPath = testsupport::TestHome() + "/f0";
    EXPECT_NE(files.Open(firstPath).stream.get(), streams.front().get());
    const std::string lastPath =
        testsupport::TestHome() + "/f" + std::to_string(TKeptReadFiles::kMaxKept + 2);
    EXPECT_EQ(files.Open(lastPath).stream.get(), streams.back().get());
    // Files unused for the keeping time close at the next sweep; a file used meanwhile stays.
    now += TKeptReadFiles::kKeepMs - 1;
    files.Open(lastPath);
    now += 1;
    files.Sweep();
    EXPECT_EQ(files.Count(), 1u);
    EXPECT_EQ(files.Open(lastPath).stream.get(), streams.back().get());
    files.Clear();
    EXPECT_EQ(files.Count(), 0u);
    // A reader that still holds a file keeps reading it after it was let go.
    EXPECT_EQ(streams.back()->ReadAt(0, 10), "x");
}
