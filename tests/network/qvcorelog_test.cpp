// The audit log of peer traffic: its settings block, the file of each run, the cap on files kept
// and the entries.
#include "network/qvcorelog.h"

#include "common/base/pathinfo.h"
#include "network/logsettings.h"
#include "platform/filewatch.h"
#include "platform/registry.h"
#include "platform/requestscope.h"
#include "platform/sharedmemory.h"
#include "tests/network/lanfixture.h"
#include "tests/support/helperprocess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using platform::Hive;
using platform::Registry;
using testsupport::HelperProcess;

namespace {

const char kKey[] = "Software\\Quorvel\\VXlog";

class AuditLogTest : public networktest::LanTest {
  protected:
    static std::string Folder() { return PathInfo().GetLogPath(); }
    static std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Folder()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Read(const std::string& path) {
        std::string text;
        platform::ReadWholeFile(path, text);
        return text;
    }
    static void Touch(const std::string& name, int ageSeconds, const std::string& content = "") {
        const std::string path = Folder() + "/" + name;
        std::ofstream(path) << content;
        const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds);
        fs::last_write_time(path, when);
    }
    static std::string Old(int i) { return "Audit Log 01-01-00_" + std::to_string(1000 + i) + ".txt"; }
    static std::string Today(int number) {
        std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        return AuditFileName(local, number);
    }
};

TEST_F(AuditLogTest, BlockDefaultsAndRegistryValuesAtTheirOffsets) {
    struct Case {
        bool setRegistry;
        std::uint8_t log;
        std::int32_t count, max;
    };
    for (const Case& c : {Case{false, 1, 0, 100}, Case{true, 0, 41, 7}}) {
        SCOPED_TRACE(c.setRegistry);
        if (c.setRegistry) {
            Registry::WriteInteger(Hive::CurrentUser, kKey, "LogCount", 41);
            Registry::WriteInteger(Hive::LocalMachine, kKey, "Log", 0);
            Registry::WriteInteger(Hive::LocalMachine, kKey, "LogMax", 7);
        }
        // A value of another type leaves the default.
        Registry::WriteString(Hive::CurrentUser, "Software\\Quorvel\\VXlog2", "LogCount", "9");
        TLogSettings::Open();
        platform::SharedMemory raw;
        raw.Open(kLogSettingsBlock, logsettingslayout::kSize);
        const auto* b = static_cast<const unsigned char*>(raw.Data());
        std::int32_t count, max;
        std::memcpy(&count, b + 4, 4);
        std::memcpy(&max, b + 8, 4);
        EXPECT_EQ(b[0], c.log);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(max, c.max);
        EXPECT_EQ(TLogSettings::GetLog(), c.log != 0);
        EXPECT_EQ(TLogSettings::GetLogCount(), c.count);
        EXPECT_EQ(TLogSettings::GetLogMax(), c.max);
        raw.Close();
        TLogSettings::Close();
    }
}

TEST_F(AuditLogTest, FirstRunStartsFileZeroAndCountsOn) {
    TQVCoreLog& log = QVCoreLog();
    const std::string name = fs::path(log.FileName()).filename().string();
    EXPECT_EQ(fs::path(log.FileName()).parent_path().string(), Folder());
    EXPECT_EQ(name.rfind("Audit Log ", 0), 0u) << name;
    EXPECT_TRUE(name.ends_with("_0000.txt")) << name;
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name, Today(0));
    EXPECT_EQ(Read(log.FileName()), "");
    EXPECT_EQ(TLogSettings::GetLogCount(), 1);
    auto v = Registry::ReadValue(Hive::CurrentUser, kKey, "LogCount");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->number, 1);

    // The next run (another process maps the block anew from the registry) takes the next number.
    FreeQVCoreLog();
    TLogSettings::Close();
    TQVCoreLog next;
    EXPECT_TRUE(next.FileName().ends_with("_0001.txt"));
    EXPECT_EQ(TLogSettings::GetLogCount(), 2);
}

TEST_F(AuditLogTest, NumbersGoOnPastFourDigits) {
    Registry::WriteInteger(Hive::CurrentUser, kKey, "LogCount", 12345);
    TQVCoreLog log;
    EXPECT_TRUE(log.FileName().ends_with("_12345.txt"));
}

// A file of the next name holds an earlier run's entries (the running number was lost with the
// registry): it is kept whole and the run takes the next free number.
TEST_F(AuditLogTest, ExistingFileOfTheNameIsNeverTruncated) {
    fs::create_directories(Folder());
    std::ofstream(Folder() + "/" + Today(0)) << "earlier entries\r\n";
    TQVCoreLog log;
    EXPECT_EQ(fs::path(log.FileName()).filename().string(), Today(1));
    EXPECT_EQ(Read(Folder() + "/" + Today(0)), "earlier entries\r\n");
    EXPECT_EQ(TLogSettings::GetLogCount(), 2);
}

TEST_F(AuditLogTest, OldestFileMakesWayAtTheCap) {
    struct Case {
        int present;
        int logMax;
        std::size_t after;
        bool oldestGone;
    };
    // 100 files at the cap of 100: one goes, one comes. Below the cap nothing goes. A cap lowered
    // below the count removes one file per run only.
    for (const Case& c : {Case{100, 100, 101, true}, Case{5, 100, 7, false}, Case{5, 3, 6, true}}) {
        SCOPED_TRACE(c.present);
        fs::remove_all(Folder());
        fs::create_directories(Folder());
        Registry::WriteInteger(Hive::LocalMachine, kKey, "LogMax", c.logMax);
        TLogSettings::Close();
        for (int i = 0; i < c.present; ++i)
            Touch(Old(i), 1000 - i);
        // Only the audit log's own files count and make way: another file, older than all of
        // them, stays; neither a folder nor a link is a plain file.
        Touch("notes.txt", 5000);
        fs::create_directory(Folder() + "/Audit Log folder.txt");
        fs::create_symlink(Old(0), Folder() + "/Audit Log link.txt");
        {
            TQVCoreLog log;
            EXPECT_TRUE(fs::exists(log.FileName()));
        }
        std::size_t plain = 0;
        for (const auto& e : fs::directory_iterator(Folder()))
            plain += e.is_regular_file() && !e.is_symlink() ? 1 : 0;
        EXPECT_EQ(plain, c.after);
        EXPECT_EQ(!fs::exists(Folder() + "/" + Old(0)), c.oldestGone);
        EXPECT_TRUE(fs::exists(Folder() + "/" + Old(1)));
        EXPECT_TRUE(fs::exists(Folder() + "/notes.txt"));
        EXPECT_TRUE(fs::is_directory(Folder() + "/Audit Log folder.txt"));
        EXPECT_TRUE(fs::is_symlink(Folder() + "/Audit Log link.txt"));
    }
}

// A file at its size cap gives way to the next numbered one; at LogMax files the oldest audit
// file goes, and nothing else in the folder.
// Within one request the file's size is counted from the entries written, not looked up: the cap
// holds there too.
class AuditLogInRequestTest : public AuditLogTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AuditLogInRequestTest, FullFileGivesWayToTheNext) {
    std::optional<platform::RequestScope> request;
    if (GetParam())
        request.emplace();
    Registry::WriteInteger(Hive::LocalMachine, kKey, "LogMax", 3);
    TLogSettings::Close();
    SetAuditMaxFileSize(2000);
    fs::create_directories(Folder());
    Touch("notes.txt", 5000);
    TQVCoreLog& log = QVCoreLog();
    const std::string first = log.FileName();
    for (int i = 0; i < 100; ++i)
        log.LogMessage("FSGfc", "10.0.0.2", "bob", "REPLY", std::string(100000, 'z'));
    SetAuditMaxFileSize(8u * 1024 * 1024);
    EXPECT_NE(log.FileName(), first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(Folder() + "/notes.txt"));
    std::size_t audit = 0;
    for (const std::string& name : Files()) {
        if (name == "notes.txt")
            continue;
        ++audit;
        const std::string text = Read(Folder() + "/" + name);
        EXPECT_LE(text.size(), 2000u) << name;
        EXPECT_EQ(text.find("zzz"), std::string::npos);
    }
    EXPECT_EQ(audit, 3u);
    // Entries 100 bytes long or so, 2000 bytes per file: the last file holds the last entries.
    EXPECT_NE(Read(log.FileName()).find("\tREPLY\t10.0.0.2\tbob\tFSGfc\t100000 bytes\tok\r\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(OutsideAndInside, AuditLogInRequestTest, ::testing::Bool());

TEST_F(AuditLogTest, LogSwitchedOffMakesNothing) {
    Registry::WriteInteger(Hive::LocalMachine, kKey, "Log", 0);
    TQVCoreLog& log = QVCoreLog();
    log.AddToLog("line");
    log.LogMessage("FSLdr", "LocalHost", "alice", "PEER", "<x/>");
    EXPECT_EQ(log.FileName(), "");
    EXPECT_TRUE(!fs::exists(Folder()) || fs::is_empty(Folder()));
    EXPECT_EQ(TLogSettings::GetLogCount(), 0);
    EXPECT_FALSE(Registry::ValueExists(Hive::CurrentUser, kKey, "LogCount"));
}

TEST_F(AuditLogTest, EntryFormats) {
    TQVCoreLog& log = QVCoreLog();
    log.AddToLog("plain\tline");
    log.LogMessage("FSLdr", "LocalHost", "alice", "PEER", "<VXMessage><a/></VXMessage>");
    log.LogMessage("FSLdr", "LocalHost", "alice", "REPLY", "<VXMessageResponse/>");
    log.LogMessage("FSRfc", "10.0.0.2", "bob", "LOCALREPLY",
                   " <fault><faultcode>3</faultcode><faultstring>File does not exist</faultstring></fault>");
    log.LogMessage("FSRfc", "10.0.0.2", "bob", "REPLY", "");
    const std::string text = Read(log.FileName());
    const std::string stamp = "[^\t\r\n]+";
    const std::regex expected("^" + stamp + "\tplain\tline\r\n" +                            //
                              stamp + "\tPEER\tLocalHost\talice\tFSLdr\t27 bytes\r\n" +      //
                              stamp + "\tREPLY\tLocalHost\talice\tFSLdr\t20 bytes\tok\r\n" + //
                              stamp + "\tLOCALREPLY\t10\\.0\\.0\\.2\tbob\tFSRfc\t86 bytes\tfault 3\r\n" +
                              stamp + "\tREPLY\t10\\.0\\.0\\.2\tbob\tFSRfc\t0 bytes\tempty\r\n$");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    // The stamp is today's date in the locale's short form and a time.
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    EXPECT_EQ(text.rfind(LocaleShortDate(local) + " ", 0), 0u) << text;
}

// What travels in bodies (file blocks, conversation keys) never reaches the file, and no text of
// a peer can end an entry or start a forged one.
TEST_F(AuditLogTest, NoBodyNoKeyNoForgedEntry) {
    TQVCoreLog& log = QVCoreLog();
    const std::string block = "QmxvY2sgb2YgYSBzZWNyZXQgZmlsZQ==";
    const std::string key1 = "a3f9c2e17b5d48e0", key2 = "KEY2-9d81f0c6e2a4";
    log.LogMessage("TRAnc", "10.0.0.2", "bob", "PEER",
                   "<VXMessage><name>bob</name><key1>" + key1 + "</key1><key2>" + key2 +
                       "</key2></VXMessage>");
    log.LogMessage("FSGfc", "10.0.0.2", "bob", "REPLY",
                   "<VXMessageResponse><data>" + block + "</data></VXMessageResponse>");
    // A peer's command, address and name with line breaks, tabs and a forged stamp.
    const std::string forged = "01/01/2000 00:00:00\tREPLY\tLocalHost\talice\tFSLdr";
    log.LogMessage("IMSms\r\n" + forged + "\r\n", "10.0.0.1\n" + forged, "bob\\r\x01", "PEER", "x");
    log.AddToLog("plug-in line\r\n" + forged);
    const std::string text = Read(log.FileName());
    for (const std::string& secret : {block, key1, key2})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    std::size_t lines = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, 4u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 4) << text;
    const std::string forgedEscaped = "01/01/2000 00:00:00\\tREPLY\\tLocalHost\\talice\\tFSLdr";
    EXPECT_NE(text.find("\tPEER\t10.0.0.1\\n" + forgedEscaped + "\tbob\\\\r\\x01\tIMSms\\r\\n" +
                        forgedEscaped + "\\r\\n\t1 bytes\r\n"),
              std::string::npos)
        << text;
    // A plug-in's line keeps its tabs, not its line breaks.
    EXPECT_NE(text.find("\tplug-in line\\r\\n" + forged + "\r\n"), std::string::npos) << text;
}

TEST_F(AuditLogTest, FileDeletedMeanwhileTakesNoEntry) {
    TQVCoreLog& log = QVCoreLog();
    fs::remove(log.FileName());
    EXPECT_NO_THROW(log.AddToLog("lost"));
    EXPECT_FALSE(fs::exists(log.FileName()));
}

// The file stays open between entries; what lies at its path still decides where an entry goes,
// outside requests and from one request to the next (each entry here in a request of its own).
class AuditLogAcrossRequestsTest : public AuditLogTest, public ::testing::WithParamInterface<bool> {
  protected:
    void AddInRequest(TQVCoreLog& log, const std::string& line) {
        std::optional<platform::RequestScope> request;
        if (GetParam())
            request.emplace();
        log.AddToLog(line);
    }
};

TEST_P(AuditLogAcrossRequestsTest, TheKeptFileFollowsItsPath) {
    TQVCoreLog& log = QVCoreLog();
    const std::string path = log.FileName();
    const auto add = [&](const std::string& line) { AddInRequest(log, line); };
    add("first");
    add("again"); // settles what the start changed in the folder
    // The next request, nothing changed but the entry just written: the path is not looked at.
    const std::uint64_t looks = platform::FileWatch::Looks();
    add("second");
    EXPECT_EQ(platform::FileWatch::Looks(), looks);
    // Moved away (as by a user tidying up) and deleted: no entry reaches it, nothing is made.
    const std::string moved = Folder() + "/moved.txt";
    fs::rename(path, moved);
    add("while gone");
    EXPECT_FALSE(fs::exists(path));
    // Another file put at the path takes the next entries.
    std::ofstream(path) << "put back\r\n";
    add("after");
    const std::string old = Read(moved);
    EXPECT_NE(old.find("\tfirst\r\n"), std::string::npos) << old;
    EXPECT_EQ(old.find("while gone"), std::string::npos) << old;
    EXPECT_EQ(old.find("after"), std::string::npos) << old;
    const std::string now = Read(path);
    EXPECT_EQ(now.rfind("put back\r\n", 0), 0u) << now;
    EXPECT_NE(now.find("\tafter\r\n"), std::string::npos) << now;
    // A link in its place is refused, never followed.
    fs::remove(path);
    fs::create_symlink(moved, path);
    add("through a link");
    EXPECT_EQ(Read(moved).find("through a link"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(OutsideAndInside, AuditLogAcrossRequestsTest, ::testing::Bool());

TEST_F(AuditLogTest, FailureIsLoggedNeverRaised) {
    // The folder's place is taken by a file: the run's file cannot be made. The log writes
    // nothing, and once the folder can be made again the next call starts the file.
    fs::remove_all(Folder());
    std::ofstream(Folder()) << "x";
    EXPECT_EQ(QVCoreLog().FileName(), "");
    EXPECT_NO_THROW(QVCoreLog().LogMessage("c", "a", "u", "PEER", "m"));
    EXPECT_NE(Log().find("Exception in TQVCoreLog.Create "), std::string::npos);
    fs::remove(Folder());
    TQVCoreLog& log = QVCoreLog();
    EXPECT_TRUE(fs::exists(log.FileName()));
    // A file whose place became a folder cannot take an entry: the failure is logged only.
    fs::remove(log.FileName());
    fs::create_directory(log.FileName());
    EXPECT_NO_THROW(log.LogMessage("c", "a", "u", "PEER", "m"));
    EXPECT_NO_THROW(log.AddToLog("line"));
    EXPECT_NE(Log().find("Exception in TQVCoreLog.LogMessage "), std::string::npos);
    EXPECT_NE(Log().find("Exception in TQVCoreLog.AddToLog "), std::string::npos);
}

TEST_F(AuditLogTest, EntriesFromManyThreadsStayWhole) {
    TQVCoreLog& log = QVCoreLog();
    constexpr int kThreads = 4, kEach = 150;
    const std::string body(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                log.LogMessage("C" + std::to_string(t), "addr", "user" + std::to_string(i), "PEER", body);
        });
    for (auto& th : threads)
        th.join();
    const std::string text = Read(log.FileName());
    const std::regex entry("[^\t\r\n]+\tPEER\taddr\tuser[0-9]+\tC[0-9]\t300 bytes\r\n");
    std::size_t entries = 0, covered = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator();
         ++it) {
        EXPECT_EQ(static_cast<std::size_t>(it->position()), covered);
        covered += it->length();
        ++entries;
    }
    EXPECT_EQ(entries, static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(covered, text.size());
}

// Programs starting at the same moment each get a number of their own.
TEST_F(AuditLogTest, ProcessesStartingTogetherTakeDistinctNumbers) {
    std::vector<HelperProcess> helpers;
    for (int i = 0; i < 3; ++i)
        helpers.emplace_back(std::vector<std::string>{"audit-start"});
    for (auto& h : helpers)
        ASSERT_TRUE(h.WaitFor("ready"));
    for (auto& h : helpers)
        h.WriteLine("go");
    std::set<std::string> names;
    for (auto& h : helpers) {
        bool ok = false;
        const std::string name = h.ReadLine(20000, &ok);
        ASSERT_TRUE(ok);
        names.insert(name);
        h.CloseInput();
        EXPECT_EQ(h.Wait(), 0);
    }
    EXPECT_EQ(names.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(names.count(Folder() + "/" + Today(i)), 1u) << i;
    auto v = Registry::ReadValue(Hive::CurrentUser, kKey, "LogCount");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->number, 3);
}

} // namespace
