// The GUI settings: defaults on a new machine, values of the wrong type, the round trip through
// the registry, the encoded log-in texts and the autostart entry.
#include "common/settings/guisettings.h"

#include "common/crypto/vxsecurity.h"
#include "tests/common/settings/settingsfixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

using platform::Hive;
using platform::Registry;

namespace {

const char kKey[] = "Software\\Quorvel\\GUI";

class GUISettingsTest : public settingstest::SettingsTest {
  protected:
    // Reads the registry directly, past TGUISettings, so the tests see what is really stored, with
    // its type. A missing value gives an empty optional.
    static std::optional<platform::RegValue> Value(const char* name) {
        return Registry::ReadValue(Hive::CurrentUser, kKey, name);
    }
    static std::string ProgramPath() {
        char buffer[4096];
        // readlink adds no terminating zero, so the string is built from the returned length; a
        // failure, -1, gives an empty path.
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
        return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
};

TEST_F(GUISettingsTest, ANewMachineGetsEveryDefault) {
    // The defaults below mean something only if nothing was stored before, so the test stops if
    // the key is already there.
    ASSERT_FALSE(Registry::KeyExists(Hive::CurrentUser, kKey));
    EXPECT_TRUE(TGUISettings::Load());
    EXPECT_TRUE(Registry::KeyExists(Hive::CurrentUser, kKey));

    // Booleans have no registry type of their own here: they are stored as integers 0 and 1 and
    // checked together with the numbers.
    const struct {
        const char* name;
        std::int64_t number; // integers and Booleans
    } integers[] = {
        {"settingsStartMinimised", 0},
        {"settingsDisableAlerts", 0},
        {"settingsMuteAudio", 0},
        {"settingsSaveChats", 0},
        {"settingsRunAtStartup", 0},
        {"settingsShareContacts", 1},
        {"settingsShareProfile", 1},
        {"SettingsSearchDefaultView", 2},
        {"SettingsHideFirstRun", 0},
        {"mainFormX", 0},
        {"mainFormY", 0},
        {"mainFormHeight", 400},
        {"panelFriendsRollState", 0},
        {"panelIWantToRollState", 0},
        {"panelMyAccountRollState", 0},
        {"loginRememberPassword", 0},
        {"loginRememberID", 0},
        {"loginAutoLogin", 0},
        {"loginRegistered", 0},
        {"loginLeaseID", 0},
    };
    for (const auto& i : integers) {
        auto v = Value(i.name);
        // ASSERT, because the optional is dereferenced in the next lines.
        ASSERT_TRUE(v) << i.name;
        EXPECT_EQ(v->type, platform::RegType::Integer) << i.name;
        EXPECT_EQ(v->number, i.number) << i.name;
    }
    // Only the type is checked in the loop, since the two log-in texts are stored encoded and do
    // not read as plain text.
    for (const char* name : {"settingsStatusMessage", "loginPassword", "loginUserID"}) {
        auto v = Value(name);
        ASSERT_TRUE(v) << name;
        EXPECT_EQ(v->type, platform::RegType::String) << name;
    }
    EXPECT_EQ(Value("settingsStatusMessage")->text, "Available");
    EXPECT_FALSE(Value("SettingsSearchPreview")); // the one value a load never writes
    // The 20 integers and 3 strings checked above, and nothing else. A new setting that Load
    // writes has to be added to this count and to the 24 in the round trip.
    EXPECT_EQ(Registry::ValueNames(Hive::CurrentUser, kKey).size(), 23u);

    EXPECT_EQ(TGUISettings::GetMainFormHeight(), 400);
    EXPECT_EQ(TGUISettings::GetSearchDefaultView(), 2);
    EXPECT_TRUE(TGUISettings::GetShareContacts());
    EXPECT_EQ(TGUISettings::GetLoginPassword(), "");
    // The user settings block takes the sharing choices and the status.
    EXPECT_TRUE(TUserSettings::GetFlags() & userflags::kShareContacts);
    EXPECT_TRUE(TUserSettings::GetFlags() & userflags::kShareProfile);
    EXPECT_EQ(TUserSettings::GetStatus(), "Available");
}

TEST_F(GUISettingsTest, AValueOfTheWrongTypeIsReplacedByItsDefault) {
    // Text that looks like a number is not converted: the result is the default 0, not 12.
    Registry::WriteString(Hive::CurrentUser, kKey, "mainFormX", "12");
    Registry::WriteString(Hive::CurrentUser, kKey, "settingsMuteAudio", "1");
    Registry::WriteInteger(Hive::CurrentUser, kKey, "settingsStatusMessage", 5);
    Registry::WriteBinary(Hive::CurrentUser, kKey, "loginLeaseID", "\x01\x02");
    // The registry integer has 64 bits, the setting 32. 2147483648 must give the default and not
    // wrap to a negative position. The cast comes before the addition because INT32_MAX + 1 would
    // overflow an int.
    Registry::WriteInteger(Hive::CurrentUser, kKey, "mainFormY", std::int64_t(INT32_MAX) + 1); // too big
    Registry::WriteInteger(Hive::CurrentUser, kKey, "settingsDisableAlerts", 7);               // not 0: true
    TGUISettings::Load();
    EXPECT_EQ(TGUISettings::GetMainFormX(), 0);
    EXPECT_FALSE(TGUISettings::GetMuteAudio());
    EXPECT_EQ(TGUISettings::GetStatusMessage(), "Available");
    EXPECT_EQ(TGUISettings::GetLoginLeaseID(), 0);
    EXPECT_EQ(TGUISettings::GetMainFormY(), 0);
    EXPECT_TRUE(TGUISettings::GetDisableAlerts());
    // Load also repairs the registry: the default is written back as an integer in place of the
    // string.
    EXPECT_EQ(Value("mainFormX")->type, platform::RegType::Integer);
    EXPECT_EQ(Value("mainFormX")->number, 0);
    EXPECT_EQ(Value("settingsStatusMessage")->text, "Available");
    EXPECT_EQ(Value("settingsDisableAlerts")->number, 7); // a good value is left as it is
}

TEST_F(GUISettingsTest, SaveAndLoadRoundTrip) {
    // The setters change only the values in memory. This first pass sets nearly everything and
    // then loads without saving, to show that Load puts the registry's state, here the defaults,
    // over unsaved changes.
    TGUISettings::SetStartMinimised(true);
    TGUISettings::SetDisableAlerts(true);
    TGUISettings::SetMuteAudio(true);
    TGUISettings::SetShareContacts(false);
    TGUISettings::SetShareProfile(false);
    TGUISettings::SetStatusMessage("Busy \xE2\x80\x94 back at 3");
    TGUISettings::SetSearchDefaultView(1);
    TGUISettings::SetHideFirstRun(true);
    TGUISettings::SetMainFormX(-20);
    TGUISettings::SetMainFormY(30);
    TGUISettings::SetMainFormHeight(777);
    TGUISettings::SetPanelFriendsRollState(true);
    TGUISettings::SetPanelIWantToRollState(true);
    TGUISettings::SetPanelMyAccountRollState(true);
    TGUISettings::SetLoginPassword("pässword");
    TGUISettings::SetLoginRememberPassword(true);
    TGUISettings::SetLoginUserID("alice");
    TGUISettings::SetLoginRememberID(true);
    TGUISettings::SetLoginAutoLogin(true);
    TGUISettings::SetLoginRegistered(true);
    TGUISettings::SetLoginLeaseID(4711);
    // Written directly to the registry; both the Load below and the later Save must leave this 1
    // alone.
    Registry::WriteInteger(Hive::CurrentUser, kKey, "settingsSaveChats", 1); // kept as it was
    TGUISettings::Load();                                                    // everything above is lost...
    EXPECT_EQ(TGUISettings::GetMainFormHeight(), 400);
    EXPECT_EQ(TGUISettings::GetLoginPassword(), "");

    // ...so again, and save this time.
    TGUISettings::SetMainFormHeight(777);
    TGUISettings::SetStatusMessage("Busy \xE2\x80\x94 back at 3");
    TGUISettings::SetLoginPassword("pässword");
    TGUISettings::SetLoginUserID("alice");
    TGUISettings::SetLoginLeaseID(4711);
    TGUISettings::SetMainFormX(-20);
    TGUISettings::SetShareContacts(false);
    TGUISettings::Save();
    // One more than the 23 after a load, because Save also writes SettingsSearchPreview.
    EXPECT_EQ(Registry::ValueNames(Hive::CurrentUser, kKey).size(), 24u);
    EXPECT_EQ(Value("SettingsSearchPreview")->number, 0);
    EXPECT_EQ(Value("settingsSaveChats")->number, 1);
    // The registry holds the encoded texts; "mainFormHeight" is the value read as "mainformHeight".
    EXPECT_EQ(Value("loginPassword")->text, VXInternalEncodeString("pässword"));
    EXPECT_EQ(Value("mainformHeight")->number, 777);

    // Clears the values in memory, so that what the getters return below must have come from the
    // registry.
    TGUISettings::Reset();
    // Differs from the 0 that Save wrote: if Load did read this value, GetSearchPreview would
    // return true below.
    Registry::WriteInteger(Hive::CurrentUser, kKey, "SettingsSearchPreview", 1);
    TGUISettings::Load();
    EXPECT_EQ(TGUISettings::GetMainFormHeight(), 777);
    EXPECT_EQ(TGUISettings::GetMainFormX(), -20);
    EXPECT_EQ(TGUISettings::GetStatusMessage(), "Busy \xE2\x80\x94 back at 3");
    EXPECT_EQ(TGUISettings::GetLoginPassword(), "pässword");
    EXPECT_EQ(TGUISettings::GetLoginUserID(), "alice");
    EXPECT_EQ(TGUISettings::GetLoginLeaseID(), 4711);
    EXPECT_FALSE(TGUISettings::GetShareContacts());
    EXPECT_FALSE(TGUISettings::GetSearchPreview()); // never read back
    // Load hands the sharing choice and the status on to the user settings block, so these two
    // checks fail if only the GUI values are restored.
    EXPECT_FALSE(TUserSettings::GetShareContacts());
    EXPECT_EQ(TUserSettings::GetStatus(), "Busy \xE2\x80\x94 back at 3");
}

TEST_F(GUISettingsTest, EncodedLoginTexts) {
    TGUISettings::SetLoginPassword("");
    EXPECT_EQ(TGUISettings::GetLoginPassword(), "");
    TGUISettings::SetLoginUserID("bob");
    EXPECT_EQ(TGUISettings::GetLoginUserID(), "bob");
    // A remembered text that does not decode reads as empty.
    Registry::WriteString(Hive::CurrentUser, kKey, "loginPassword", "plain text, never encoded");
    TGUISettings::Load();
    EXPECT_EQ(TGUISettings::GetLoginPassword(), "");
}

TEST_F(GUISettingsTest, RunAtStartupWritesAndRemovesTheAutostartEntry) {
    const std::string entry = TGUISettings::AutostartPath();
    // XDG_CONFIG_HOME must be set for this test: a std::string cannot be built from the null
    // pointer that getenv returns otherwise.
    EXPECT_EQ(entry, std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/quorvel.desktop");
    TGUISettings::SetRunAtStartup(true);
    // The entry file is looked for only after Save, which brings it into line with the setting:
    // written when it is on, removed when it is off.
    TGUISettings::Save();
    std::string content;
    ASSERT_TRUE(platform::ReadWholeFile(entry, content));
    EXPECT_EQ(content, TGUISettings::AutostartEntry(ProgramPath()));
    // The path is compared unescaped, so this holds as long as the test program's own path has no
    // character that needs escaping.
    EXPECT_NE(content.find("\nExec=\"" + ProgramPath() + "\"\n"), std::string::npos);
    // rfind with position 0 can match only at the very start, so this tests for a prefix: the
    // group header must be the first line.
    EXPECT_EQ(content.rfind("[Desktop Entry]\n", 0), 0u);
    // The session shows it with the program's icon and text, and skips it once the program is gone.
    for (const std::string& line :
         std::vector<std::string>{"\nIcon=quorvel\n", "\nTryExec=" + ProgramPath() + "\n", "\nComment="})
        EXPECT_NE(content.find(line), std::string::npos) << line;

    TGUISettings::SetRunAtStartup(false);
    TGUISettings::Save();
    struct stat st {};
    // stat fails once the file is gone; a file that was merely emptied would not pass.
    EXPECT_NE(stat(entry.c_str(), &st), 0);
    TGUISettings::Save(); // nothing to remove: no error
}

TEST_F(GUISettingsTest, TheProgramPathIsQuotedForTheEntry) {
    // Exec is escaped twice, first for the quoted argument and then for the string value in the
    // file. A backslash becomes two and then four; a dollar sign, quote or backtick gets one
    // backslash, which the second step doubles. A percent sign is doubled, as it starts a field
    // code. TryExec is not quoted and gets the second step only, so its backslash becomes two.
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/quorvel", "Exec=\"/usr/bin/quorvel\"\n"},
        {"/opt/my apps/quorvel", "Exec=\"/opt/my apps/quorvel\"\n"},
        {"/opt/100%/q", "Exec=\"/opt/100%%/q\"\n"},
        {"/opt/a\"b/q", "Exec=\"/opt/a\\\\\"b/q\"\n"},
        {"/opt/$HOME/`x`/q", "Exec=\"/opt/\\\\$HOME/\\\\`x\\\\`/q\"\n"},
        {"/opt/back\\slash/q", "Exec=\"/opt/back\\\\\\\\slash/q\"\n"},
        {"/opt/back\\slash/q", "TryExec=/opt/back\\\\slash/q\n"},
    };
    // The expected texts end with the newline, so extra characters after the path are noticed. The
    // opening quote keeps an Exec text from matching inside the TryExec line.
    for (const auto& c : cases)
        EXPECT_NE(TGUISettings::AutostartEntry(c.path).find(c.exec), std::string::npos)
            << c.path << "\n"
            << TGUISettings::AutostartEntry(c.path);
    // A line break in the path would end the Exec line early and turn the rest into a line of its
    // own, so the path is refused with an exception.
    EXPECT_THROW(TGUISettings::AutostartEntry("/opt/line\nbreak"), Exception);
}

} // namespace
