// The lock box: its byte layout, "Users.txt" as written and as read (golden files of every length),
// registration with the key thread, the counters and a second process.
#include "common/settings/lockbox.h"

#include "common/crypto/vxsecurity.h"
#include "common/settings/machineid.h"
#include "common/settings/transportsettings.h"
#include "tests/common/settings/settingsfixture.h"
#include "tests/common/support/rsa_vectors.h"
#include "tests/support/counterhold.h"
#include "tests/support/helperprocess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

using settingstest::RawBlock;
using testsupport::HelperProcess;

namespace {

// Must be the name under which the module opens its block, because RawBlock looks at the lock
// box's bytes through a second view of that name.
const char kBlock[] = "QuorvelLockbox";

// The fixture key pair: registration never waits for a prime search in tests.
std::atomic<int> g_keyPairsMade{0};
// Counts its calls, so a test can tell a pair taken over from the key thread from one made a
// second time. The counter is atomic because the call may come from that thread.
bool FixtureKeys(std::string& priv, std::string& pub) {
    ++g_keyPairsMade;
    priv = vectors::kPrivate512;
    pub = vectors::kPublic512;
    return true;
}

class LockboxTest : public settingstest::SettingsTest {
  protected:
    // The base class goes first, as it sets up the paths the lock box file depends on. The key
    // maker has to be in place before a test first touches the lock box, since creating it without
    // a file starts the key thread.
    void SetUp() override {
        SettingsTest::SetUp();
        g_keyPairsMade = 0;
        SetKeyPairMaker(FixtureKeys);
    }

    static std::string UserFile() { return PathInfo().GetUserFile(); }
    // Gives the decoded text of the file. An unreadable file yields a marker instead of an empty
    // string, so a missing file and an empty one stay distinct.
    static std::string FileText() {
        std::string bytes;
        if (!platform::ReadWholeFile(UserFile(), bytes))
            return "<missing>";
        return VXInternalDecodeString(bytes);
    }
    // Starts the module afresh, as the first process after a restart: the block is loaded from the
    // file.
    static void Restart() {
        // CloseAll also resets the key maker to null, so the fixture maker has to be set again
        // before the lock box is opened.
        CloseAll();
        SetKeyPairMaker(FixtureKeys);
        OpenLockbox();
    }
};

// Ends every line with CR LF, the last one included. Ten lines therefore hold exactly ten LF
// characters, which the tests that count them rely on.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines)
        text += l + "\r\n";
    return text;
}

// In file order: password, image hash, validation text, server key, public key, private key, the
// two discovery keys, data remaining, data transferred. Shorter golden files are made by cutting
// lines off the end.
const std::vector<std::string> kTenLines = {"0123456789ABCDEF0123456789ABCDEF01234567",
                                            "0EB74335",
                                            "validation text",
                                            "SERVERKEY",
                                            "PUBLICKEY",
                                            "PRIVATEKEY",
                                            "Dk1",
                                            "Dk2",
                                            "123456",
                                            "789"};

// The offsets follow from the field sizes. A short string takes a length byte plus its capacity,
// so 80 characters put the next field at 81, 20 more at 102 and 255 more at 358. The key fields
// hold 700, 700 and 900 characters plus a terminator, giving 1059, 1760 and 2661. After two more
// 80-character strings the text ends at 2823, and one byte of padding aligns the counters at 2824
// and 2828.
TEST_F(LockboxTest, FieldsAtTheirOffsets) {
    Lockbox().Populate("HASH", "valid", "SRVKEY");
    Lockbox().SetDataRemaining(0x01020304);
    Lockbox().SetTransferredSincePoll(2828);
    RawBlock raw(kBlock, 2832);
    EXPECT_EQ(raw.Short(0), "HASH");
    EXPECT_EQ(raw.Short(81), MachineId());
    EXPECT_EQ(raw.Short(102), "valid");
    EXPECT_EQ(raw.CharField(358), "SRVKEY");
    EXPECT_EQ(raw.CharField(1059), vectors::kPublic512);
    EXPECT_EQ(raw.CharField(1760), vectors::kPrivate512);
    EXPECT_EQ(raw.Short(2661), Lockbox().GetDiscoveryKey1());
    EXPECT_EQ(raw.Short(2742), Lockbox().GetDiscoveryKey2());
    EXPECT_EQ(raw.Short(2661).size(), 64u);
    // Compared byte by byte to pin the stored order: 0x01020304 has its lowest byte, 04, first.
    const unsigned char remaining[4] = {0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(raw.Bytes() + 2824, remaining, 4), 0);
    EXPECT_EQ(raw.Int32(2828), 2828);
    // The zero-terminated key fields keep their terminator inside the field.
    EXPECT_EQ(raw.Bytes()[358 + 6], 0);
}

TEST_F(LockboxTest, TheFileIsTheEncodedTenLines) {
    Lockbox().Populate("HASH", "valid", "SRVKEY");
    const std::string dk1 = Lockbox().GetDiscoveryKey1(), dk2 = Lockbox().GetDiscoveryKey2();
    // Registration alone leaves the counters at 1073741824 and 0. The first is the value that
    // reads back as kDataRemainingUnknown after a restart.
    const std::string expected = Lines({"HASH", MachineId(), "valid", "SRVKEY", vectors::kPublic512,
                                        vectors::kPrivate512, dk1, dk2, "1073741824", "0"});
    std::string bytes;
    ASSERT_TRUE(platform::ReadWholeFile(UserFile(), bytes));
    EXPECT_EQ(bytes, VXInternalEncodeString(expected)); // exactly the encoded text, no framing
    struct stat st {};
    ASSERT_EQ(stat(UserFile().c_str(), &st), 0);
    // The mask drops the file type bits. Only the owner may read or write the file, which holds
    // the private key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each case replaces the file, restarts the module and compares every field, then loads once more
// explicitly. Missing lines leave their texts empty and their counters at the defaults,
// kDataRemainingUnknown and 0, whereas a counter line that is not a number loads as 0.
TEST_F(LockboxTest, GoldenFilesLoad) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> fields; // the eight texts expected
        std::int32_t remaining;
        std::int32_t transferred;
        // Whether start-up logs a failed load. Eight lines count as complete and take default
        // counters, but nine do not: the values read so far are kept, and the missing tenth line
        // is still reported.
        bool logged;
    } cases[] = {
        {"ten lines",
         VXInternalEncodeString(Lines(kTenLines)),
         {kTenLines.begin(), kTenLines.begin() + 8},
         123456,
         789,
         false},
        {"eight lines",
         VXInternalEncodeString(Lines({kTenLines.begin(), kTenLines.begin() + 8})),
         {kTenLines.begin(), kTenLines.begin() + 8},
         kDataRemainingUnknown,
         0,
         false},
        {"nine lines",
         VXInternalEncodeString(Lines({kTenLines.begin(), kTenLines.begin() + 9})),
         {kTenLines.begin(), kTenLines.begin() + 8},
         123456,
         0,
         true},
        {"five lines",
         VXInternalEncodeString(Lines({kTenLines.begin(), kTenLines.begin() + 5})),
         {"0123456789ABCDEF0123456789ABCDEF01234567", "0EB74335", "validation text", "SERVERKEY", "PUBLICKEY",
          "", "", ""},
         kDataRemainingUnknown,
         0,
         true},
        {"LF and CR line ends, counters not numbers",
         VXInternalEncodeString("h\ni\rv\r\ns\npu\npr\nk1\nk2\nlots\n12x\n"),
         {"h", "i", "v", "s", "pu", "pr", "k1", "k2"},
         0,
         0,
         false},
        {"undecodable",
         "this is no lock box",
         {"", "", "", "", "", "", "", ""},
         kDataRemainingUnknown,
         0,
         true},
        {"empty", "", {"", "", "", "", "", "", "", ""}, kDataRemainingUnknown, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::AtomicWriteFile(UserFile(), c.bytes);
        // The log grows from case to case, so the search below starts here and cannot find an
        // entry left by an earlier one.
        const std::size_t logMark = Log().size();
        Restart();
        TLockbox& box = Lockbox();
        EXPECT_EQ(box.GetPassword(), c.fields[0]);
        EXPECT_EQ(box.GetImageHash(), c.fields[1]);
        EXPECT_EQ(box.GetValidationString(), c.fields[2]);
        EXPECT_EQ(RawBlock(kBlock, 2832).CharField(358), c.fields[3]);
        EXPECT_EQ(box.GetPublicKey(), c.fields[4]);
        EXPECT_EQ(box.GetPrivateKey(), c.fields[5]);
        EXPECT_EQ(box.GetDiscoveryKey1(), c.fields[6]);
        EXPECT_EQ(box.GetDiscoveryKey2(), c.fields[7]);
        EXPECT_EQ(box.GetDataRemaining(), c.remaining);
        EXPECT_EQ(box.GetTransferredSincePoll(), c.transferred);
        EXPECT_EQ(Log().find("Exception in TLockbox.FromLockBox ", logMark) != std::string::npos, c.logged);
        // The explicit load raises what start-up only logged.
        if (c.logged)
            EXPECT_THROW(box.FromLockBox(), Exception);
        else
            EXPECT_NO_THROW(box.FromLockBox());
    }
}

// The file itself holds the overlong texts, so the cutting happens while loading. Each expected
// length is the capacity of its field: 80, 20 and 255 for the short strings, 700, 700 and 900 for
// the keys.
TEST_F(LockboxTest, OverlongTextsAreCutToTheirFields) {
    const std::string longKey(1000, 'k');
    platform::AtomicWriteFile(
        UserFile(),
        VXInternalEncodeString(Lines({std::string(100, 'p'), std::string(30, 'i'), std::string(300, 'v'),
                                      longKey, longKey, longKey, std::string(90, 'a'), "b"})));
    Restart();
    EXPECT_EQ(Lockbox().GetPassword(), std::string(80, 'p'));
    EXPECT_EQ(Lockbox().GetImageHash(), std::string(20, 'i'));
    EXPECT_EQ(Lockbox().GetValidationString(), std::string(255, 'v'));
    EXPECT_EQ(RawBlock(kBlock, 2832).CharField(358), std::string(700, 'k'));
    EXPECT_EQ(Lockbox().GetPublicKey(), std::string(700, 'k'));
    EXPECT_EQ(Lockbox().GetPrivateKey(), std::string(900, 'k'));
    EXPECT_EQ(Lockbox().GetDiscoveryKey1(), std::string(80, 'a'));
    // A two-byte character that would straddle the end of the field is left out whole.
    Lockbox().SetPassword(std::string(79, 'p') + "\xC3\xA9");
    // 79 letters and the two bytes of the last character make 81, one more than fits. A plain cut
    // at 80 would keep only the first byte and leave invalid UTF-8.
    EXPECT_EQ(Lockbox().GetPassword(), std::string(79, 'p'));
}

// The file is read by line position, so a break inside a text would push every later field down a
// line. CR LF, a lone CR and a lone LF all end a line on loading, and so all three have to be
// taken out.
TEST_F(LockboxTest, LineBreaksInAValidationStringCannotShiftTheFile) {
    Lockbox().Populate("HASH", "first\r\nsecond\rthird\nfourth", "SERVER\r\nKEY");
    EXPECT_EQ(Lockbox().GetValidationString(), "firstsecondthirdfourth");
    const std::string text = FileText();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
    // Reading the file back shows that the fields behind the validation text, the keys and the
    // counter, are still found on their own lines.
    Restart();
    EXPECT_EQ(Lockbox().GetValidationString(), "firstsecondthirdfourth");
    EXPECT_EQ(RawBlock(kBlock, 2832).CharField(358), "SERVERKEY");
    EXPECT_EQ(Lockbox().GetPublicKey(), vectors::kPublic512);
    EXPECT_EQ(Lockbox().GetDataRemaining(), kDataRemainingUnknown);
}

TEST_F(LockboxTest, RegistrationUsesTheKeyThreadsPair) {
    // No file at start: the key thread runs from the lock box's creation.
    Lockbox();
    Lockbox().Populate("HASH", "valid", "SRV");
    // One call in all: Populate takes the pair the key thread made and does not ask for another.
    EXPECT_EQ(g_keyPairsMade, 1);
    EXPECT_EQ(Lockbox().GetPublicKey(), vectors::kPublic512);
    EXPECT_EQ(Lockbox().GetPrivateKey(), vectors::kPrivate512);
    EXPECT_EQ(Lockbox().GetImageHash(), MachineId());
    const std::string dk1 = Lockbox().GetDiscoveryKey1(), dk2 = Lockbox().GetDiscoveryKey2();
    EXPECT_EQ(dk1.size(), 64u);
    EXPECT_EQ(dk2.size(), 64u);
    EXPECT_NE(dk1, dk2);

    // With the file there at start, no thread: the pair in the block is kept, the discovery keys
    // are new.
    Restart();
    // Set after Restart, which installs the fixture maker. If Populate asked for a pair now, the
    // exception would fail the test.
    SetKeyPairMaker([](std::string&, std::string&) -> bool { throw Exception("no key thread expected"); });
    Lockbox().Populate("HASH2", "valid2", "SRV2");
    EXPECT_EQ(Lockbox().GetPublicKey(), vectors::kPublic512);
    EXPECT_EQ(Lockbox().GetPassword(), "HASH2");
    EXPECT_NE(Lockbox().GetDiscoveryKey1(), dk1);
    EXPECT_NE(Lockbox().GetDiscoveryKey2(), dk2);
}

TEST_F(LockboxTest, RegistrationWithoutAKeyPairStoresNothing) {
    // Replaced before the first use of the lock box, because its creation starts the key thread
    // with whatever maker is set.
    SetKeyPairMaker([](std::string& priv, std::string& pub) {
        priv.clear();
        pub.clear();
        return false;
    });
    Lockbox(); // the key thread fails
    // Populate tries for a pair itself once the thread has failed, and raises when that fails too.
    // Neither the block nor the file may then hold part of a registration, as the next two checks
    // show.
    EXPECT_THROW(Lockbox().Populate("HASH", "valid", "SRV"), Exception);
    EXPECT_EQ(Lockbox().GetPassword(), "");
    EXPECT_EQ(FileText(), "<missing>");
    EXPECT_NE(Log().find("Exception in TLockbox.Populate No key pair could be made"), std::string::npos);

    // When the background run failed but a pair can be made now, registration goes on with it.
    SetKeyPairMaker(FixtureKeys);
    Lockbox().Populate("HASH", "valid", "SRV");
    EXPECT_EQ(Lockbox().GetPrivateKey(), vectors::kPrivate512);
}

// The event reports derived values: 3.5 days since the server time count as 3 whole days, and the
// remaining data is 1000 less the 300 transferred, 700. The stored counter stays at 1000, as the
// reload at the end shows.
TEST_F(LockboxTest, CountersAndTheChangeEvent) {
    Lockbox().Populate("HASH", "valid", "SRV");
    TTransportSettings::SetServerTime(Now() - 3.5);
    TTransportSettings::SetDataAllowance(5000);
    Lockbox().SetDataRemaining(1000);
    struct Seen {
        TLockbox* sender = nullptr;
        // Starts at a value the event should not report, so a handler that was not called cannot
        // pass for one that was.
        int days = -1;
        std::int32_t remaining = 0, allowance = 0;
    } seen;
    Lockbox().OnChange = [&](TLockbox* sender, int days, std::int32_t remaining, std::int32_t allowance) {
        seen = {sender, days, remaining, allowance};
    };
    Lockbox().SetTransferredSincePoll(300);
    EXPECT_EQ(seen.sender, &Lockbox());
    EXPECT_EQ(seen.days, 3);
    EXPECT_EQ(seen.remaining, 700);
    EXPECT_EQ(seen.allowance, 5000);
    Restart();
    EXPECT_EQ(Lockbox().GetDataRemaining(), 1000);
    EXPECT_EQ(Lockbox().GetTransferredSincePoll(), 300);
}

// A change of the usage counter is one step: a thread held between reading the counter and
// writing what it made of it keeps every other change waiting, so neither is lost.
TEST_F(LockboxTest, AChangeOfTheUsageCounterWaitsForOneThatHasReadIt) {
    // The expected results start from 10: 10 + 5 + 7 = 22, 10 - 3 + 7 = 14 and 10 + 5 - 4 = 11. If
    // two adders both read 10, the later write would win and leave 15 or 17.
    struct Case {
        const char* name;
        std::function<void()> held, other;
        std::int32_t after; // from 10
    } cases[] = {
        {"two adders", [] { Lockbox().AddTransferredSincePoll(5); },
         [] { Lockbox().AddTransferredSincePoll(7); }, 22},
        {"a poll's deduction beside an adder", [] { Lockbox().DeductTransferredSincePoll(3); },
         [] { Lockbox().AddTransferredSincePoll(7); }, 14},
        {"an adder beside a poll's deduction", [] { Lockbox().AddTransferredSincePoll(5); },
         [] { Lockbox().DeductTransferredSincePoll(4); }, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lockbox().SetTransferredSincePoll(10);
        {
            testsupport::TCounterHold hold(c.other);
            c.held();
            // The other change has to be finished before its outcome and the counter are looked
            // at.
            hold.Join();
            // Without this check the test could pass although the first change was never held, and
            // so prove nothing about waiting.
            EXPECT_TRUE(hold.Held());
            EXPECT_FALSE(hold.OtherEndedWhileHeld());
        }
        EXPECT_EQ(Lockbox().GetTransferredSincePoll(), c.after);
        // The first check reads the block. Loading again shows that the file was not left with an
        // older value.
        Restart();
        EXPECT_EQ(Lockbox().GetTransferredSincePoll(), c.after) << "the file holds both changes";
    }
}

TEST_F(LockboxTest, AFreshProcessLoadsTheNewPassword) {
    Lockbox().Populate("OLDHASH", "valid", "SRV");
    Lockbox().SetPassword("NEWHASH");
    CloseAll(); // no process maps the block: the helper creates it and loads the file
    HelperProcess helper({"settings"});
    // Waiting for this line makes sure the helper has started up before the file is replaced
    // below.
    ASSERT_EQ(helper.ReadLine(), "ready");
    helper.WriteLine("password");
    EXPECT_EQ(helper.ReadLine(), "NEWHASH");
    // A process that maps the block while the helper has it does not reload the file.
    platform::AtomicWriteFile(UserFile(), VXInternalEncodeString(Lines(kTenLines)));
    // The file now holds another password, so this one can only have come from the shared block.
    EXPECT_EQ(Lockbox().GetPassword(), "NEWHASH");
    // Sent the other way: this process changes the counter and the helper reads it from the same
    // block.
    Lockbox().SetDataRemaining(31337);
    helper.WriteLine("data-remaining");
    EXPECT_EQ(helper.ReadLine(), "31337");
    helper.CloseInput();
    EXPECT_EQ(helper.Wait(), 0);
}

TEST_F(LockboxTest, AWriterKilledMidWayLeavesAWholeFile) {
    Lockbox().Populate("HASH", "valid", "SRV");
    // This process lets go of the block before the helper starts, so that the later restart
    // depends on what is in the file.
    CloseAll();
    for (int round = 0; round < 3; ++round) {
        HelperProcess churn({"lockbox-churn"});
        ASSERT_EQ(churn.ReadLine(), "running");
        // 20, 35 and 50 milliseconds, so that each round stops the writer at a different moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
        // SIGKILL cannot be caught, so the writer gets no chance to finish or tidy up. The wait
        // after it makes sure the process is gone before the file is read.
        churn.Kill(SIGKILL);
        churn.Wait();
        // Whatever instant it died at, the file is the old one or a new one, never part of one.
        const std::string text = FileText();
        ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 10) << text;
        Restart();
        EXPECT_EQ(Lockbox().GetPassword(), "HASH");
        EXPECT_EQ(Lockbox().GetPrivateKey(), vectors::kPrivate512);
        // The value from registration, 1073741824, passes as well, so the check does not depend on
        // how far the writer got.
        EXPECT_GE(Lockbox().GetDataRemaining(), 1);
        CloseAll();
    }
}

TEST_F(LockboxTest, EveryFailureIsLoggedUnderItsName) {
    // The System folder is gone: the rewrite fails, is logged by the setter and raised.
    std::filesystem::remove_all(PathInfo().Root() + "/System");
    EXPECT_THROW(Lockbox().SetPassword("X"), Exception);
    const std::string log = Log();
    // One failure leaves two entries: ToLockBox logs it and raises it again, then SetPassword logs
    // it under its own name before it reaches the caller.
    EXPECT_NE(log.find("Exception in TLockbox.ToLockBox Cannot"), std::string::npos) << log;
    EXPECT_NE(log.find("Exception in TLockbox.SetPassword Cannot"), std::string::npos) << log;
}

} // namespace
