#include "common/services/registrationlink.h"

#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/services/urldirectory.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "tests/support/standinhome.h"
#include "tests/support/testhome.h"
#include "tools/standin/standin.h"

#include <gtest/gtest.h>

using platform::Hive;
using platform::Registry;

namespace {

std::string Log() {
    std::string text;
    platform::ReadWholeFile(DebugLogPath(), text);
    return text;
}

bool Logged(const std::string& line) {
    return Log().find(line) != std::string::npos;
}

// The registration service is found through the URL directory of the stand-in, as the program
// finds it.
class RegistrationLink : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged", "");
        testsupport::UseStandin(standin);
    }
    void TearDown() override {
        SetUrlDirectoryRefreshHook(nullptr);
        // Closed while the stand-in still answers.
        platform::CloseServices();
    }
    TStandinRegistration& Service() { return standin.Registration(); }

    TStandin standin;
};

TEST_F(RegistrationLink, ArgumentsTravelEncryptedWithTheServiceKey) {
    TRegistrationLink link;
    EXPECT_EQ(link.ServiceKey(), Service().PublicKey());
    EXPECT_EQ(Service().CallCount("GetKey"), 1);

    EXPECT_TRUE(link.ReserveName("alice"));
    EXPECT_EQ(link.LeaseName("alice", 17), 1);
    const auto reserve = Service().Records("ReserveName");
    ASSERT_EQ(reserve.size(), 1u);
    EXPECT_EQ(reserve[0].args, std::vector<std::string>{"alice"});
    EXPECT_NE(reserve[0].raw[0], "alice");
    const auto lease = Service().Records("LeaseName");
    ASSERT_EQ(lease.size(), 1u);
    EXPECT_EQ(lease[0].args, (std::vector<std::string>{"alice", "17"}));
}

TEST_F(RegistrationLink, ServiceErrorsAreLoggedNotRaised) {
    Service().Script("LeaseName", {"0", "Name already taken"});
    Service().Script("ReserveName", {"false", "Reserved elsewhere"});
    TRegistrationLink link;
    EXPECT_EQ(link.LeaseName("bob", 1), 0);
    EXPECT_FALSE(link.ReserveName("bob"));
    EXPECT_EQ(Service().CallCount("ReserveName"), 1);
    EXPECT_TRUE(Logged("Remote Registration Error : Name already taken"));
    EXPECT_TRUE(Logged("Remote Registration Error : Reserved elsewhere"));
}

TEST_F(RegistrationLink, ReserveNameTriesFiveTimes) {
    TRegistrationLink link;
    Service().FailFirst("ReserveName", 4);
    EXPECT_TRUE(link.ReserveName("carol"));
    EXPECT_EQ(Service().CallCount("ReserveName"), 5);

    Service().FailFirst("ReserveName", 5);
    EXPECT_FALSE(link.ReserveName("carol"));
    EXPECT_EQ(Service().CallCount("ReserveName"), 10);
    EXPECT_TRUE(Logged("Exception in TRegistrationLink.ReserveName Stand-in failure of ReserveName"));

    standin.SetMode(TStandin::TMode::Down, TStandin::kRegistrationPath);
    EXPECT_FALSE(link.ReserveName("carol"));
    EXPECT_EQ(standin.Requests(TStandin::kRegistrationPath), 16);
}

TEST_F(RegistrationLink, OtherOperationsTryOnceAndRaise) {
    TRegistrationLink link;
    Service().FailFirst("LeaseName", 1);
    EXPECT_THROW(link.LeaseName("dave", 2), Exception);
    EXPECT_EQ(Service().CallCount("LeaseName"), 1);
    EXPECT_TRUE(Logged("Exception in TRegistrationLink.LeaseName Stand-in failure of LeaseName"));

    Registry::WriteString(Hive::CurrentUser, "Software\\Quorvel\\VXTransport", "HelpId", "H1");
    standin.SetMode(TStandin::TMode::Fault, TStandin::kRegistrationPath);
    EXPECT_THROW(link.SetProgress(3), ESoapFault);
    EXPECT_TRUE(Logged("Exception in TRegistrationLink.SetProgress Stand-in fault"));

    // The service key cannot be had: the link is not made.
    EXPECT_THROW(TRegistrationLink(), Exception);
    EXPECT_TRUE(Logged("Exception in TRegistrationLink.Create Stand-in fault"));
}

TEST_F(RegistrationLink, SetProgressNeedsAHelpId) {
    TRegistrationLink link;
    EXPECT_FALSE(link.SetProgress(2));
    Registry::WriteString(Hive::CurrentUser, "Software\\Quorvel\\VXTransport", "HelpId", "");
    EXPECT_FALSE(link.SetProgress(2));
    EXPECT_EQ(Service().CallCount("SetProgress"), 0);

    Registry::WriteString(Hive::CurrentUser, "Software\\Quorvel\\VXTransport", "HelpId", "help-77");
    EXPECT_TRUE(link.SetProgress(4));
    const auto records = Service().Records("SetProgress");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args, (std::vector<std::string>{"help-77", "4"}));
}

TEST_F(RegistrationLink, RejectedRegistrationStillFillsTheLockBox) {
    Registry::WriteString(Hive::CurrentUser, "Software\\Quorvel\\VXTransport", "HelpId", "H7");
    Service().Script("Register", {"false", "Rejected"});
    TRegistrationLink link;
    // No machine id in the lock box yet: not registered, and nothing asked.
    EXPECT_FALSE(link.IsRegistered());
    EXPECT_EQ(Service().CallCount("CheckHash"), 0);

    const std::string xml = "<user><userid>jo&amp;amp;e</userid><password>p&amp;pipe;w&amp;lt;1</password>"
                            "<verification_string>v&amp;amp;s</verification_string><puk>old</puk></user>";
    EXPECT_FALSE(link.Register(xml));
    EXPECT_TRUE(Logged("Remote Registration Error : Rejected"));

    // "Users.txt" exists and takes the unescaped user id and password.
    std::string users;
    EXPECT_TRUE(platform::ReadWholeFile(PathInfo().GetUserFile(), users));
    EXPECT_EQ(FPUserInfo().Logon("jo&e", "p|w<1"), arOk);
    EXPECT_EQ(Lockbox().GetValidationString(), "v&amp;s");

    const auto records = Service().Records("Register");
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].args.size(), 3u);
    EXPECT_EQ(records[0].args[0], Lockbox().GetImageHash());
    EXPECT_FALSE(records[0].args[0].empty());
    EXPECT_EQ(records[0].args[1], "jo&e");
    const std::string sent = records[0].args[2];
    EXPECT_NE(sent.find("<puk>" + Lockbox().GetPublicKey() + "</puk>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<prk>" + Lockbox().GetPrivateKey() + "</prk>"), std::string::npos);
    EXPECT_NE(sent.find("<download>H7</download>"), std::string::npos);
    EXPECT_NE(sent.find("<userid>jo&amp;amp;e</userid>"), std::string::npos);

    // Now the machine id is known: IsRegistered asks with it.
    Service().Script("CheckHash", {"true", ""});
    EXPECT_TRUE(link.IsRegistered());
    const auto checks = Service().Records("CheckHash");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].args, std::vector<std::string>{Lockbox().GetImageHash()});
    Service().Script("CheckHash", {"false", "Unknown machine"});
    EXPECT_FALSE(link.IsRegistered());
    EXPECT_TRUE(Logged("Remote IsRegistered Error : Unknown machine"));
    Service().FailFirst("CheckHash", 1);
    EXPECT_THROW(link.IsRegistered(), Exception);
    EXPECT_TRUE(Logged("Exception in TRegistrationLink.GetId Stand-in failure of CheckHash"));
}

TEST_F(RegistrationLink, UserXmlThatIsNotXmlIsAnError) {
    TRegistrationLink link;
    EXPECT_THROW(link.Register("<user><userid>x</user>"), Exception);
    EXPECT_EQ(Service().CallCount("Register"), 0);
}

} // namespace
