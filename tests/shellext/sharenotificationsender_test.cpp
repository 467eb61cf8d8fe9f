// The shell extension's announcements: handed to the program through the block and the broadcast,
// one recipient at a time, lost (without hanging) when no program listens, and sent on by the
// program's share manager in another process.
#include "shellext/sharenotificationsender.h"

#include "platform/folders.h"
#include "sharing/fileinformation.h"
#include "tests/sharing/sharemanagerfixture.h"
#include "tests/support/helperprocess.h"

#include <chrono>

using sharemanagertest::ShareManagerTest;
using sharemanagertest::WaitUntil;
using testsupport::HelperProcess;

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST_F(ShareManagerTest, WithoutTheProgramTheShareCompletesAndTheAnnouncementIsLost) {
    const std::string a = Write("a.txt");
    TShareManager* manager = ShareManagerInstance();
    shellext::InstallShareNotificationSender(*manager);
    int heard = 0;
    manager->AddListener([&](TShareManager*) { ++heard; });

    const auto start = std::chrono::steady_clock::now();
    TShareRun* run = manager->ShareDroppedFiles({a}, "", {"ann"}, true, {1}, {});
    ASSERT_TRUE(WaitUntil([&] { return run->Closed() && heard == 1; }));
    EXPECT_LT(SecondsSince(start), 5.0); // nobody answers, nobody is waited for
    EXPECT_EQ(run->SharedCount(), 1);
    TNameList groups, users;
    ASSERT_TRUE(FetchFileSecurity(a, groups, users));
    EXPECT_EQ(users, TNameList{"ann"});
    EXPECT_EQ(Service().CallCount("SendMessage"), 0);
    EXPECT_EQ(shellext::SendShareNotification(*manager, "ann", "1^a.txt^"), 0);
}

TEST_F(ShareManagerTest, EachRecipientIsBroadcastOnItsOwn) {
    const std::string a = Write("a.txt");
    HelperProcess program({"fileinfo-listen"});
    ASSERT_TRUE(program.WaitFor("ready"));
    TShareManager* manager = ShareManagerInstance();
    shellext::InstallShareNotificationSender(*manager);
    int heard = 0;
    manager->AddListener([&](TShareManager*) { ++heard; });

    manager->ShareDroppedFiles({a}, "", {"carol", "ann", "bob"}, true, {1}, {});
    // The run and its announcements synchronise with this thread: serve them first. The listeners
    // (a waiting share dialog) hear of every announcement sent.
    ASSERT_TRUE(WaitUntil([&] { return heard == 3; }));
    // In name order, one recipient with its text per broadcast.
    EXPECT_EQ(program.ReadLine(), "got ann|1^a.txt^");
    EXPECT_EQ(program.ReadLine(), "got bob|1^a.txt^");
    EXPECT_EQ(program.ReadLine(), "got carol|1^a.txt^");
    EXPECT_EQ(Service().CallCount("SendMessage"), 0);
    program.CloseInput();
    EXPECT_EQ(program.Wait(), 0);
}

TEST_F(ShareManagerTest, TheProgramSendsWhatTheShellExtensionHandsOver) {
    // This process is the program: its share manager relays to the discovery service.
    ShareManagerInstance()->StartRelay();
    const std::string longName(300, 'r');
    HelperProcess first({"sharemgr-send", longName, "2^x.txt^y.txt^"});
    EXPECT_EQ(first.ReadLine(), "1");
    HelperProcess second({"sharemgr-send", "bob", "1^R&amp;B.mp3^"});
    EXPECT_EQ(second.ReadLine(), "1");
    ASSERT_TRUE(WaitUntil([&] { return Announcements().size() == 2; }));
    auto got = Announcements();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"bob", "1^R&amp;B.mp3^"}, {std::string(255, 'r'), "2^x.txt^y.txt^"}}));
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
}

TEST_F(ShareManagerTest, WithoutTheBlocksLockNothingIsWrittenOrBroadcast) {
    HelperProcess program({"fileinfo-listen"});
    ASSERT_TRUE(program.WaitFor("ready"));
    TShareManager* manager = ShareManagerInstance();
    fileinformation::Write(manager->FileInformation(), "earlier", "1^earlier.txt^");
    // The lock cannot be made: its file's place is taken by a folder.
    const std::string lock =
        platform::RuntimeDir() + "/" + platform::EncodeObjectName("mutex-", fileinformation::kBlockName);
    std::filesystem::create_directories(lock);

    EXPECT_EQ(shellext::SendShareNotification(*manager, "ann", "1^a.txt^"), 0);
    std::string recipient, text;
    fileinformation::Read(manager->FileInformation(), recipient, text);
    EXPECT_EQ(recipient, "earlier"); // untouched
    EXPECT_EQ(text, "1^earlier.txt^");
    bool got = true;
    program.ReadLine(500, &got);
    EXPECT_FALSE(got); // nothing was broadcast
    program.CloseInput();
    EXPECT_EQ(program.Wait(), 0);
}
