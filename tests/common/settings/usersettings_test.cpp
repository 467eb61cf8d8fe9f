// The user settings block and the local log-on check.
#include "common/settings/usersettings.h"

#include "common/db/userinfo.h"
#include "tests/common/settings/settingsfixture.h"
#include "tests/common/support/rsa_vectors.h"
#include "tests/support/helperprocess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>
#include <vector>

using settingstest::RawBlock;
using testsupport::HelperProcess;

namespace {

// Checks the shared user settings block and the password check built on it. The block tests set
// values through TUserSettings and look at them by offset in RawBlock; the log-on tests go through
// FPUserInfo, which compares a password hash with the one in the lock box and reports the result
// both in its own state and in the block. That state is shared by all mappers of the block, so a
// helper process is used to see log-on changes from outside and to compete for the flag word.
const char kBlock[] = "QuorvelUserSettings";

// Fills both outputs with a fixed pair from the test vectors, so the tests do not depend on
// freshly generated keys.
bool FixtureKeys(std::string& priv, std::string& pub) {
    priv = vectors::kPrivate512;
    pub = vectors::kPublic512;
    return true;
}

class UserSettingsTest : public settingstest::SettingsTest {
  protected:
    // The base fixture has to be set up first. The user table is needed because a log-on stores
    // the user id there.
    void SetUp() override {
        SettingsTest::SetUp();
        SetKeyPairMaker(FixtureKeys);
        CreateUserInfoTable();
    }
    // An account registered on this machine with this password hash.
    static void Register(const std::string& hash) { Lockbox().Populate(hash, "valid", "SRV"); }
};

// The four flags set here are clear in the default 0x97, so each setter has a bit to change: the
// word goes to 0x1FF, and after passive and idle are cleared it is 0xF7. The default bits have to
// survive both steps.
TEST_F(UserSettingsTest, DefaultsAndFieldsAtTheirOffsets) {
    TUserSettings::Open();
    RawBlock raw(kBlock, 192);
    EXPECT_EQ(raw.Short(0), "Available");
    EXPECT_EQ(raw.Int32(84), 0x97);
    EXPECT_EQ(raw.Short(88), "");
    EXPECT_EQ(raw.Bytes()[189], 0);
    EXPECT_EQ(raw.Bytes()[190], 0);

    TUserSettings::SetStatus("Out to lunch");
    TUserSettings::SetProfileGuid("{0F8FAD5B-D9CB-469F-A165-70867728950E}");
    TUserSettings::SetPassive(true);
    TUserSettings::SetShareContacts(true);
    TUserSettings::SetShareProfile(true);
    TUserSettings::SetIdle(true);
    TUserSettings::SetConsoleLocked(true);
    EXPECT_EQ(raw.Short(0), "Out to lunch");
    EXPECT_EQ(raw.Short(88), "{0F8FAD5B-D9CB-469F-A165-70867728950E}");
    EXPECT_EQ(raw.Int32(84), 0x97 | 0x08 | 0x20 | 0x40 | 0x100);
    EXPECT_EQ(raw.Bytes()[189], 1);
    // The lock state and the log-on state are separate bytes, 189 and 190; setting the first must
    // not touch the second.
    EXPECT_EQ(raw.Bytes()[190], 0);
    TUserSettings::SetLoggedOn(true);
    EXPECT_EQ(raw.Bytes()[190], 1);

    TUserSettings::SetPassive(false);
    TUserSettings::SetIdle(false);
    EXPECT_EQ(TUserSettings::GetFlags(), 0x97 | 0x20 | 0x40);
    EXPECT_TRUE(TUserSettings::GetShareContacts());
    EXPECT_FALSE(TUserSettings::GetIdle());

    // Texts are cut to their field, never inside a character.
    TUserSettings::SetStatus(std::string(79, 's') + "\xE2\x82\xAC");
    EXPECT_EQ(TUserSettings::GetStatus(), std::string(79, 's'));
    TUserSettings::SetProfileGuid(std::string(150, 'g'));
    EXPECT_EQ(TUserSettings::GetProfileGuid(), std::string(100, 'g'));
}

// The hash covers the id, the password and the suffix in one string, "alicesecret$S" for the first
// case. The suffix is the only difference between the two kinds of user, so a changed suffix would
// stop stored hashes from matching.
TEST_F(UserSettingsTest, PasswordHashSuffixesAreFrozen) {
    // Stored lock boxes hold these hashes (SHA-1 of id + password + suffix, from Python's hashlib).
    EXPECT_STREQ(kSuperUserSuffix, "$S");
    EXPECT_STREQ(kNormalUserSuffix, "$N");
    EXPECT_EQ(PasswordHash("alice", "secret", true), "D36263A84B4E7BB843D7EBF95D4693C3FC3B3ABE");
    EXPECT_EQ(PasswordHash("alice", "secret", false), "A49033E54528B122A0B13678798042E673331E6F");
}

// The codes also fix the order of the checks: missing lock box, missing stored hash, empty
// credentials, length of the id, and the password last. The row with all three texts empty shows
// it, as it gives arNoStoredHash and not arEmptyCredentials.
TEST_F(UserSettingsTest, AuthenticateCodes) {
    const std::string super = PasswordHash("alice", "secret", true);
    const std::string normal = PasswordHash("bob", "pw", false);
    // With no lock-box file every attempt answers 1.
    EXPECT_EQ(FPUserInfo().Authenticate("alice", "secret", super), arNotRegistered);
    EXPECT_EQ(FPUserInfo().Authenticate("", "", ""), arNotRegistered);
    EXPECT_EQ(FPUserInfo().Logon("alice", "secret"), arNotRegistered);
    // The cases pass the stored hash as an argument, so the lock box only has to exist here; bob's
    // row succeeds although the box holds alice's hash.
    Register(super);

    const struct {
        const char* user;
        const char* password;
        std::string stored;
        int code;
        const char* type;
    } cases[] = {
        {"alice", "secret", "", arNoStoredHash, ""},
        {"", "", "", arNoStoredHash, ""},
        {"", "secret", super, arEmptyCredentials, ""},
        {"alice", "", super, arEmptyCredentials, ""},
        // The wizard and the service take ids of up to 40 characters: the log-on takes them all,
        // counting characters, not bytes (40 two-byte characters are 80 bytes).
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmno", "secret", super, arUserIdTooLong, ""}, // 41
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "x",
         PasswordHash("abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "x", true), arOk, "SuperUser"}, // 40
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
         "x", PasswordHash(std::string(40, 'e'), "x", true), arWrongPassword, ""}, // 40, checked
        {"alice", "wrong", super, arWrongPassword, ""},
        {"Alice", "secret", super, arWrongPassword, ""},
        {"abcdefghijklmnopqrst", "x", PasswordHash("abcdefghijklmnopqrst", "x", true), arOk, "SuperUser"},
        {"alice", "secret", super, arOk, "SuperUser"},
        {"bob", "pw", normal, arOk, "NormalUser"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        // Both states have to be reset, the FPUserInfo object and the flag in the block. Otherwise
        // a successful row would leave its log-on behind for a following row that expects a
        // failure.
        FreeFPUserInfo();
        TUserSettings::SetLoggedOn(false);
        EXPECT_EQ(FPUserInfo().Authenticate(c.user, c.password, c.stored), c.code);
        // The user type is known only after a match, since it follows from the suffix that
        // produced the stored hash; a failed check leaves it empty.
        EXPECT_EQ(FPUserInfo().GetUserType(), c.type);
        EXPECT_EQ(FPUserInfo().GetLoggedOn(), c.code == arOk);
        EXPECT_EQ(TUserSettings::GetLoggedOn(), c.code == arOk);
    }
}

TEST_F(UserSettingsTest, LogonLockUnlockLogOff) {
    Register(PasswordHash("alice", "secret", true));
    // Locked beforehand so that the test can see the log-on clear it.
    TUserSettings::SetConsoleLocked(true);
    EXPECT_EQ(FPUserInfo().Logon("alice", "secret"), arOk);
    EXPECT_EQ(TTransportSettings::GetUserId(), "alice");
    EXPECT_TRUE(TUserSettings::GetLoggedOn());
    EXPECT_FALSE(TUserSettings::GetConsoleLocked());

    // Another process sees the flags this one set.
    HelperProcess helper({"settings"});
    ASSERT_EQ(helper.ReadLine(), "ready");
    helper.WriteLine("logged-on");
    EXPECT_EQ(helper.ReadLine(), "1");

    FPUserInfo().Lock();
    EXPECT_TRUE(FPUserInfo().GetConsoleLocked());
    EXPECT_TRUE(TUserSettings::GetConsoleLocked());
    // Unlock checks the password like a log-on does, and a wrong one leaves the console locked.
    EXPECT_EQ(FPUserInfo().Unlock("alice", "wrong"), arWrongPassword);
    EXPECT_TRUE(TUserSettings::GetConsoleLocked());
    EXPECT_EQ(FPUserInfo().Unlock("alice", "secret"), arOk);
    EXPECT_FALSE(TUserSettings::GetConsoleLocked());

    // A wrong password leaves the log-on as it was.
    EXPECT_EQ(FPUserInfo().Logon("alice", "wrong"), arWrongPassword);
    EXPECT_TRUE(TUserSettings::GetLoggedOn());

    // Locked once more, to show that logging off clears the lock as well as the log-on.
    FPUserInfo().Lock();
    FPUserInfo().LogOff();
    EXPECT_FALSE(FPUserInfo().GetLoggedOn());
    EXPECT_FALSE(TUserSettings::GetLoggedOn());
    EXPECT_FALSE(TUserSettings::GetConsoleLocked());
    helper.WriteLine("logged-on");
    EXPECT_EQ(helper.ReadLine(), "0");
    helper.CloseInput();
    EXPECT_EQ(helper.Wait(), 0);
}

// ChangePassword returns 0 on success and 1 on refusal. Its second argument works both ways: an
// empty text is replaced by a generated password, which the caller has to read back, and any other
// text is used as it is.
TEST_F(UserSettingsTest, ChangePassword) {
    Register(PasswordHash("bob", "old", false));
    ASSERT_EQ(FPUserInfo().Logon("bob", "old"), arOk);
    ASSERT_EQ(FPUserInfo().GetUserType(), "NormalUser");

    std::string wrong = "new";
    EXPECT_EQ(FPUserInfo().ChangePassword("not the old one", wrong), 1);
    // A refused change must leave the stored hash as it was, or the user would be locked out of
    // the old password.
    EXPECT_EQ(Lockbox().GetPassword(), PasswordHash("bob", "old", false));

    std::string generated;
    EXPECT_EQ(FPUserInfo().ChangePassword("old", generated), 0);
    ASSERT_EQ(generated.size(), 12u);
    for (char c : generated)
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(c))) << generated;
    EXPECT_EQ(Lockbox().GetPassword(), PasswordHash("bob", generated, false)); // the suffix follows the type

    // The console now opens with the new password only, and so does the next log-on.
    FPUserInfo().Lock();
    EXPECT_EQ(FPUserInfo().Unlock("bob", "old"), arWrongPassword);
    EXPECT_EQ(FPUserInfo().Unlock("bob", generated), arOk);
    FPUserInfo().LogOff();
    EXPECT_EQ(FPUserInfo().Logon("bob", "old"), arWrongPassword);
    EXPECT_EQ(FPUserInfo().Logon("bob", generated), arOk);

    // A chosen password is kept as given.
    std::string chosen = "chosen";
    EXPECT_EQ(FPUserInfo().ChangePassword(generated, chosen), 0);
    EXPECT_EQ(chosen, "chosen");
    EXPECT_EQ(FPUserInfo().Unlock("bob", "chosen"), arOk);

    // Nobody logged on: nothing to change.
    FreeFPUserInfo();
    std::string any = "x";
    EXPECT_EQ(FPUserInfo().ChangePassword("chosen", any), 1);
}

// The result is random, so the rule is checked on 20 samples: 12 letters, the first one
// upper-case.
TEST_F(UserSettingsTest, GeneratedPasswords) {
    for (int i = 0; i < 20; ++i) {
        const std::string pw = TFPUserInfo::GenerateRandomPassword();
        ASSERT_EQ(pw.size(), 12u);
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(pw[0]))) << pw;
        for (char c : pw)
            EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(c))) << pw;
    }
}

// Two processes and two threads each toggle their own bit in the same word. With a plain read,
// change and write, two setters could both read 0x97, one write 0x9F and the other 0xB7, and the
// bit 0x08 would be gone.
TEST_F(UserSettingsTest, ConcurrentFlagSettersLoseNoBit) {
    constexpr long kToggles = 20000;
    TUserSettings::Open();
    HelperProcess other({"flag-churn", std::to_string(userflags::kShareProfile), std::to_string(kToggles)});
    HelperProcess idle({"flag-churn", std::to_string(userflags::kIdle), std::to_string(kToggles)});
    // Both helpers have to be ready before either gets its go, so that their loops overlap with
    // each other and with the threads below.
    ASSERT_EQ(other.ReadLine(), "ready");
    ASSERT_EQ(idle.ReadLine(), "ready");
    other.WriteLine("go");
    idle.WriteLine("go");
    // This process's threads own the other two bits; every bit ends set.
    // Each setter is the only one to change its bit, so right after a change the word must show it.
    std::atomic<long> lost{0};
    auto churn = [&](void (*set)(bool), std::int32_t bit) {
        for (long i = 0; i < kToggles; ++i) {
            // Off for even rounds and on for odd ones. With 20000 rounds the last index is 19999
            // and already odd; the second condition keeps the final state on if the count is
            // changed to an odd number.
            const bool on = i % 2 == 1 || i == kToggles - 1;
            set(on);
            if (((TUserSettings::GetFlags() & bit) != 0) != on)
                ++lost;
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(churn, TUserSettings::SetPassive, userflags::kPassive);
    threads.emplace_back(churn, TUserSettings::SetShareContacts, userflags::kShareContacts);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(lost, 0);
    // The helpers may still be running when the threads have been joined, so the final word is
    // compared only after both have reported that they are done.
    EXPECT_EQ(other.ReadLine(60000), "done");
    EXPECT_EQ(idle.ReadLine(60000), "done");
    EXPECT_EQ(TUserSettings::GetFlags(), 0x97 | 0x08 | 0x20 | 0x40 | 0x100);
}

} // namespace
