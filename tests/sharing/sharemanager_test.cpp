// Share runs with their progress and errors, the announcements to the friends who received new
// shares (through the stand-in discovery service), the listeners, and the block the shell
// extension hands announcements over in.
#include "sharing/sharemanager.h"

#include "sharing/fileinformation.h"
#include "tests/sharing/sharemanagerfixture.h"

#include <QEvent>
#include <QObject>

#include <algorithm>
#include <cstring>

using sharemanagertest::ShareManagerTest;
using sharemanagertest::TRecordingView;
using sharemanagertest::WaitUntil;

namespace {

class EventCounter : public QObject {
  public:
    bool event(QEvent* e) override {
        if (e->type() == static_cast<QEvent::Type>(TShareManager::kSharingChangedEvent))
            ++Count;
        return QObject::event(e);
    }
    int Count = 0;
};

} // namespace

TEST(AnnouncementText, CountThenAtMostSixNamesEscaped) {
    const struct {
        std::int32_t count;
        std::string names;
        std::string expected;
    } cases[] = {
        {2, "a.txt\r\nb.txt\r\n", "2^a.txt^b.txt^"},
        {7, "n1\r\nn2\r\nn3\r\nn4\r\nn5\r\nn6\r\nn7\r\n", "7^n1^n2^n3^n4^n5^n6"},
        {6, "n1\r\nn2\r\nn3\r\nn4\r\nn5\r\nn6\r\n", "6^n1^n2^n3^n4^n5^n6"},
        {5, "n1\r\nn2\r\nn3\r\nn4\r\nn5\r\n", "5^n1^n2^n3^n4^n5^"},
        {1, "R&B <live>.mp3\r\n", "1^R&amp;B &lt;live&gt;.mp3^"},
        {0, "", "0^"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildAnnouncementText(c.count, c.names), c.expected) << c.names;
}

TEST(FileInformationBlock, TwoShortStringsAtFixedOffsetsCutOnCharacters) {
    unsigned char block[fileinformation::kBlockSize];
    std::memset(block, 0xEE, sizeof block);
    fileinformation::Write(block, "bob", "2^a^");
    EXPECT_EQ(block[0], 3);
    EXPECT_EQ(std::memcmp(block + 1, "bob", 3), 0);
    EXPECT_EQ(block[256], 4);
    EXPECT_EQ(std::memcmp(block + 257, "2^a^", 4), 0);

    // 254 ASCII bytes and a two-byte character: the character does not fit and is left out whole.
    const std::string accented = std::string(254, 'a') + "\xC3\xA9";
    fileinformation::Write(block, std::string(300, 'r'), accented);
    std::string recipient, text;
    fileinformation::Read(block, recipient, text);
    EXPECT_EQ(recipient, std::string(255, 'r'));
    EXPECT_EQ(text, std::string(254, 'a'));
    fileinformation::Write(block, "", std::string(253, 'a') + "\xC3\xA9");
    fileinformation::Read(block, recipient, text);
    EXPECT_EQ(recipient, "");
    EXPECT_EQ(text, std::string(253, 'a') + "\xC3\xA9");
    EXPECT_EQ(fileinformation::CutUtf8("\xE2\x82\xAC\xE2\x82\xAC", 5), "\xE2\x82\xAC");
    // Texts that are not UTF-8 (another process's block may hold anything) are cut at 255 bytes,
    // not emptied: a run of continuation bytes has no character boundary to step back to.
    fileinformation::Write(block, std::string(256, '\xBF'), std::string(260, '\x80'));
    fileinformation::Read(block, recipient, text);
    EXPECT_EQ(recipient, std::string(255, '\xBF'));
    EXPECT_EQ(text, std::string(255, '\x80'));

    // The announcement is escaped for XML before it is cut: an entity the cut would split is left
    // out whole, one that fits stays, and the recipient (not escaped) is cut on characters only.
    const struct {
        std::string text;
        std::string stored;
    } cases[] = {
        {std::string(252, 'a') + "&amp;b", std::string(252, 'a')},
        {std::string(250, 'a') + "&amp;b", std::string(250, 'a') + "&amp;"},
        {std::string(248, 'a') + "&#233;xyz", std::string(248, 'a') + "&#233;x"},
        {std::string(250, 'a') + "&#233;xyz", std::string(250, 'a')},
        {std::string(249, 'a') + "&quot;", std::string(249, 'a') + "&quot;"},
        {std::string(252, 'a') + "&#x2603;", std::string(252, 'a')},
        {std::string(254, 'a') + "&lt;", std::string(254, 'a')},
        // The fuzz target's input: an "&" the cut leaves without its ";" goes with what follows it.
        {std::string(250, 'b') + "&" + std::string(49, 'c'), std::string(250, 'b')},
    };
    for (const auto& c : cases) {
        fileinformation::Write(block, "R&D", c.text);
        fileinformation::Read(block, recipient, text);
        EXPECT_EQ(text, c.stored) << c.text.substr(240);
        EXPECT_EQ(recipient, "R&D");
    }
}

TEST(ShareRunTexts, CountsHeadingsAndPaths) {
    EXPECT_EQ(TShareRun::ErrorHeading(1), "The following file was not shared.");
    EXPECT_EQ(TShareRun::ErrorHeading(3), "The following 3 files were not shared.");
    EXPECT_EQ(TShareRun::RemainingText(0, 10, 5), "??:??");
    EXPECT_EQ(TShareRun::RemainingText(1, 11, 13.5), "02':15''");
    EXPECT_EQ(TShareRun::RemainingText(2, 3, 119.2), "01':00''"); // 59.6 s: the seconds round to a minute
    EXPECT_EQ(TShareRun::DisplayPath("/home/u/music", true), "/.../music/...");
    EXPECT_EQ(TShareRun::DisplayPath("/home/u/a.txt", false), "/.../a.txt");
}

TEST_F(ShareManagerTest, RunWithAnEmptyFileListsItAndAnnouncesTheSharedCount) {
    Write("music/x.mp3");
    Write("music/y.mp3");
    const std::string empty = Write("music/empty.mp3", "");
    TRecordingView view;
    TShareManager* manager = ShareManagerInstance();
    manager->OnRunCreated = [&](TShareRun* run) { run->View = &view; };
    int heard = 0;
    manager->AddListener([&](TShareManager* sender) {
        EXPECT_EQ(sender, manager);
        ++heard;
    });

    TShareRun* run = manager->ApplySharing({disk_ + "/music"}, {{"bob"}}, {{}}, {{}}, {{}}, {3}, {});
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !run->Running(); }));
    EXPECT_EQ(run->Done(), 3);
    EXPECT_EQ(run->SharedCount(), 2);
    EXPECT_EQ(run->Errors(), std::vector<std::string>{"1) " + empty + "\r\n     => The file is empty (0kb)"});
    EXPECT_EQ(view.ErrorHeading, "The following file was not shared.");
    EXPECT_EQ(view.ErrorLines, run->Errors());
    EXPECT_EQ(view.Paths, std::vector<std::string>{"/.../music/..."});
    EXPECT_EQ(view.Counts.back(), "(3 of 3)");
    // The window waits for its button.
    EXPECT_FALSE(run->Closed());
    EXPECT_FALSE(run->RequestClose());
    EXPECT_TRUE(Announcements().empty());

    run->Stop();
    EXPECT_TRUE(run->Closed());
    EXPECT_EQ(view.Closed, 1);
    ASSERT_TRUE(WaitUntil([&] { return heard == 1; }));
    EXPECT_EQ(Announcements(), (std::vector<std::pair<std::string, std::string>>{{"bob", "2^music^"}}));
    run->Stop(); // closing again announces nothing more
    FreeShareManager();
    EXPECT_EQ(Announcements().size(), 1u);
    EXPECT_EQ(heard, 1);
}

TEST_F(ShareManagerTest, RunWithoutErrorsClosesItselfAndTellsEachFriendOfTheirFiles) {
    const std::string a = Write("a.txt"), b = Write("b.txt"), c = Write("c.txt");
    TShareManager* manager = ShareManagerInstance();
    EventCounter window;
    manager->NotifyWindow = &window;
    std::vector<int> order;
    manager->AddListener([&](TShareManager*) { order.push_back(1); });
    manager->AddListener([&](TShareManager*) { order.push_back(2); });

    // ann is in the lists of two paths, bob is not to be told (in another case), carol has one.
    TShareRun* run = manager->ApplySharing({a, b, c}, {{"ann", "bob"}, {"ann"}, {"carol"}}, {{}, {}, {}},
                                           {{}, {}, {}}, {{}, {}, {}}, {1, 1, 1}, {"BOB"});
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return run->Closed() && order.size() == 4; }));
    EXPECT_EQ(run->SharedCount(), 3);
    EXPECT_TRUE(run->Errors().empty());
    auto got = Announcements();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"ann", "3^a.txt^b.txt^"},
                                                                     {"carol", "3^c.txt^"}}));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2}));
    ASSERT_TRUE(WaitUntil([&] { return window.Count == 2; }));

    TNameList groups, users;
    ASSERT_TRUE(FetchFileSecurity(a, groups, users));
    std::sort(users.begin(), users.end());
    EXPECT_EQ(users, (TNameList{"ann", "bob"}));
    ASSERT_EQ(manager->Runs().size(), 1u);
}

TEST_F(ShareManagerTest, StoppedRunAnnouncesACountOfZeroAndMissingPathsAreErrors) {
    const std::string a = Write("a.txt");
    TRecordingView view;
    TShareManager* manager = ShareManagerInstance();
    manager->OnRunCreated = [&](TShareRun* run) { run->View = &view; };
    // The worker cannot end the run before this thread serves it: the stop comes first.
    TShareRun* run = manager->ShareDroppedFiles({a}, "", {"ann"}, true, {1}, {});
    run->Stop();
    EXPECT_EQ(view.Heading, "Aborting ...");
    EXPECT_TRUE(run->Closed());
    ASSERT_TRUE(WaitUntil([&] { return !run->Running() && Announcements().size() == 1; }));
    EXPECT_EQ(Announcements()[0], (std::pair<std::string, std::string>{"ann", "0^a.txt^"}));

    // A path that is not there: an error line of its own, and never a negative count.
    const std::string missing = disk_ + "/gone.txt";
    TShareRun* second = manager->ShareDroppedFiles({missing}, "", {"carol"}, true, {1}, {"carol"});
    ASSERT_TRUE(WaitUntil([&] { return !second->Running(); }));
    ASSERT_EQ(second->Errors().size(), 1u);
    EXPECT_EQ(second->Errors()[0].rfind("Problem occured while sharing " + missing + "\n\r=> ", 0), 0u);
    EXPECT_EQ(second->SharedCount(), 0);
    second->Stop();
    FreeShareManager();
    EXPECT_EQ(Announcements().size(), 1u); // carol was not to be told
}

TEST_F(ShareManagerTest, ListenersComeAndGoByTheirIds) {
    TShareManager* manager = ShareManagerInstance();
    std::vector<std::string> calls;
    int second = 0;
    const int first = manager->AddListener([&](TShareManager* m) {
        calls.push_back("first");
        m->RemoveListener(second); // removed during the call: not called this time
    });
    second = manager->AddListener([&](TShareManager*) { calls.push_back("second"); });
    const int third = manager->AddListener([&](TShareManager*) { calls.push_back("third"); });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(third, 3);
    EXPECT_FALSE(manager->RemoveListener(99));
    manager->NotifyListeners();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
    EXPECT_TRUE(manager->RemoveListener(first));
    EXPECT_FALSE(manager->RemoveListener(first));
    EXPECT_EQ(manager->AddListener([](TShareManager*) {}), 4);
}
