/*
 * Keeps the GUI's options, window layout and login data in one process-wide state and moves them
 * between memory and the current user's registry key. Load fills the state, storing a default for
 * each value it cannot use, and passes three of the values on to TUserSettings. The getters and
 * setters then work on memory alone, until Save writes the state back and creates or removes the
 * autostart entry. Load has to run before Save, which would otherwise replace the stored values
 * with those the state starts with.
 */
#include "common/settings/guisettings.h"

#include "common/base/debuglog.h"
#include "common/crypto/vxsecurity.h"
#include "common/settings/usersettings.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/services.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

using platform::Hive;
using platform::Registry;

namespace {

// The key and the value names under it are the stored format: after a rename the old value is no
// longer found, and the next Load starts again from the default.
const char kGUIKey[] = "Software\\Quorvel\\GUI";

// The values in force until Load runs and again after Reset. The height of 400 matches the default
// that Load passes for it, so change the two together.
struct State {
    TGUISettingsData settings;
    // Password and UserID are held here in encoded form, exactly as they stand in the registry.
    // Code that uses these fields directly must not take them for plain text.
    TGUILoginData login;
    std::int32_t mainFormX = 0;
    std::int32_t mainFormY = 0;
    std::int32_t mainFormHeight = 400;
    bool panelFriendsRollState = false;
    bool panelIWantToRollState = false;
    bool panelMyAccountRollState = false;
};

State& S() {
    static State s;
    return s;
}

// A text that does not decode is logged under the getter's name and read as empty, so a damaged
// value does not stop the caller. The state keeps the stored text, and Save writes it back
// unchanged unless a setter replaces it.
std::string Decoded(const std::string& stored, const char* operation) {
    try {
        return VXInternalDecodeString(stored);
    } catch (const std::exception& e) {
        LogException(std::string("TGUISettings.") + operation, e);
        return {};
    }
}

std::string ProgramPath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts a long path without reporting it, so a result that fills the whole buffer is
    // refused as possibly incomplete. It adds no terminating zero either, which is why the string
    // is built from the returned length.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        throw Exception(std::string("Cannot find the program's path: ") + std::strerror(errno));
    return std::string(buffer, static_cast<std::size_t>(n));
}

// Opens the GUI key, creating it when missing (a look first: creating takes the hive's lock).
void EnsureGUIKey() {
    if (!Registry::KeyExists(Hive::CurrentUser, kGUIKey))
        Registry::CreateKey(Hive::CurrentUser, kGUIKey);
}

// Booleans are stored as the integers 1 and 0. ReadGUIBool depends on that type: a boolean stored
// as text would be replaced by the default.
void WriteBool(const char* name, bool value) {
    Registry::WriteInteger(Hive::CurrentUser, kGUIKey, name, value ? 1 : 0);
}
void WriteInt(const char* name, std::int32_t value) {
    Registry::WriteInteger(Hive::CurrentUser, kGUIKey, name, value);
}
void WriteText(const char* name, const std::string& value) {
    Registry::WriteString(Hive::CurrentUser, kGUIKey, name, value);
}

} // namespace

// Reading can write: when the value is missing or is not an integer, the default is stored in its
// place and returned. Any number other than 0 counts as true, so a stored 2 reads as true.
bool TGUISettings::ReadGUIBool(const std::string& name, bool defaultValue) {
    EnsureGUIKey();
    auto v = Registry::ReadValue(Hive::CurrentUser, kGUIKey, name);
    if (v && v->type == platform::RegType::Integer)
        return v->number != 0;
    Registry::WriteInteger(Hive::CurrentUser, kGUIKey, name, defaultValue ? 1 : 0);
    return defaultValue;
}

std::int32_t TGUISettings::ReadGUIInteger(const std::string& name, std::int32_t defaultValue) {
    EnsureGUIKey();
    auto v = Registry::ReadValue(Hive::CurrentUser, kGUIKey, name);
    // The registry's number can be wider than the result, so the range is checked before the cast.
    // A stored 3000000000 is above INT32_MAX (2147483647) and is replaced by the default instead
    // of turning into a negative number.
    if (v && v->type == platform::RegType::Integer && v->number >= INT32_MIN && v->number <= INT32_MAX)
        return static_cast<std::int32_t>(v->number);
    Registry::WriteInteger(Hive::CurrentUser, kGUIKey, name, defaultValue);
    return defaultValue;
}

// An empty stored text is a valid value and is returned as it is; only a missing value or one of
// another type is replaced by the default.
std::string TGUISettings::ReadGUIString(const std::string& name, const std::string& defaultValue) {
    EnsureGUIKey();
    auto v = Registry::ReadValue(Hive::CurrentUser, kGUIKey, name);
    if (v && v->type == platform::RegType::String)
        return v->text;
    Registry::WriteString(Hive::CurrentUser, kGUIKey, name, defaultValue);
    return defaultValue;
}

bool TGUISettings::Load() {
    State& s = S();
    auto& d = s.settings;
    d.StartMinimised = ReadGUIBool("settingsStartMinimised", false);
    d.DisableAlerts = ReadGUIBool("settingsDisableAlerts", false);
    d.MuteAudio = ReadGUIBool("settingsMuteAudio", false);
    d.SaveChats = ReadGUIBool("settingsSaveChats", false);
    d.RunAtStartup = ReadGUIBool("settingsRunAtStartup", false);
    d.ShareContacts = ReadGUIBool("settingsShareContacts", true);
    d.ShareProfile = ReadGUIBool("settingsShareProfile", true);
    d.StatusMessage = ReadGUIString("settingsStatusMessage", "Available");
    d.SearchPreview = false;
    d.SearchDefaultView = ReadGUIInteger("SettingsSearchDefaultView", 2);
    d.HideFirstRun = ReadGUIBool("SettingsHideFirstRun", false);
    s.mainFormX = ReadGUIInteger("mainFormX", 0);
    s.mainFormY = ReadGUIInteger("mainFormY", 0);
    s.mainFormHeight = ReadGUIInteger("mainformHeight", 400);
    s.panelFriendsRollState = ReadGUIBool("panelFriendsRollState", false);
    s.panelIWantToRollState = ReadGUIBool("panelIWantToRollState", false);
    s.panelMyAccountRollState = ReadGUIBool("panelMyAccountRollState", false);
    auto& l = s.login;
    // The login texts are taken over still encoded; decoding waits for GetLoginPassword and
    // GetLoginUserID, so a damaged text does not make Load fail.
    l.Password = ReadGUIString("loginPassword", "");
    l.RememberPassword = ReadGUIBool("loginRememberPassword", false);
    l.UserID = ReadGUIString("loginUserID", "");
    l.RememberID = ReadGUIBool("loginRememberID", false);
    l.AutoLogin = ReadGUIBool("loginAutoLogin", false);
    l.Registered = ReadGUIBool("loginRegistered", false);
    l.LeaseID = ReadGUIInteger("loginLeaseID", 0);

    // TUserSettings gets its copy of these three values here, after all reads are done. The
    // setters of this class change only the GUI state and do not repeat this step.
    TUserSettings::SetShareContacts(d.ShareContacts);
    TUserSettings::SetShareProfile(d.ShareProfile);
    TUserSettings::SetStatus(d.StatusMessage);
    return true;
}

// The registry values are written first and the autostart entry is brought into line last. If that
// last step fails, the values are already stored; the error is logged and thrown on, so the caller
// must expect an exception.
void TGUISettings::Save() {
    try {
        const State& s = S();
        const auto& d = s.settings;
        const auto& l = s.login;
        // The write helpers do not create the key themselves, so this comes before the first of
        // them.
        Registry::CreateKey(Hive::CurrentUser, kGUIKey);
        WriteBool("settingsStartMinimised", d.StartMinimised);
        WriteBool("settingsDisableAlerts", d.DisableAlerts);
        WriteBool("settingsMuteAudio", d.MuteAudio);
        WriteBool("settingsSaveChats", d.SaveChats);
        WriteBool("settingsRunAtStartup", d.RunAtStartup);
        WriteBool("settingsShareContacts", d.ShareContacts);
        WriteBool("settingsShareProfile", d.ShareProfile);
        WriteText("settingsStatusMessage", d.StatusMessage);
        WriteBool("SettingsSearchPreview", d.SearchPreview);
        WriteInt("SettingsSearchDefaultView", d.SearchDefaultView);
        WriteInt("mainFormX", s.mainFormX);
        WriteInt("mainFormY", s.mainFormY);
        WriteInt("mainFormHeight", s.mainFormHeight);
        WriteBool("panelFriendsRollState", s.panelFriendsRollState);
        WriteBool("panelIWantToRollState", s.panelIWantToRollState);
        WriteBool("panelMyAccountRollState", s.panelMyAccountRollState);
        WriteText("loginPassword", l.Password);
        WriteBool("loginRememberPassword", l.RememberPassword);
        WriteText("loginUserID", l.UserID);
        WriteBool("loginRememberID", l.RememberID);
        WriteBool("loginAutoLogin", l.AutoLogin);
        WriteBool("loginRegistered", l.Registered);
        WriteInt("loginLeaseID", l.LeaseID);
        WriteBool("SettingsHideFirstRun", d.HideFirstRun);

        const std::string entry = AutostartPath();
        if (d.RunAtStartup) {
            // The part before the last slash: with a configuration folder of /home/u/.config this
            // gives /home/u/.config/autostart. AutostartPath always contains a slash, so rfind
            // finds one.
            const std::string folder = entry.substr(0, entry.rfind('/'));
            if (!platform::ForceDirectories(folder))
                throw Exception("Cannot create " + folder);
            // Written on every Save while the option is on, so an entry that names an earlier
            // location of the program is corrected by the next Save.
            platform::AtomicWriteFile(entry, AutostartEntry(ProgramPath()), 0644);
        } else if (std::remove(entry.c_str()) != 0 && errno != ENOENT) {
            throw Exception("Cannot remove " + entry + ": " + std::strerror(errno));
        }
    } catch (const std::exception& e) {
        LogException("TGUISettings.Save", e);
        throw;
    }
}

// Save uses this one path both to write and to remove the entry. If the name changes, an entry
// under the former name stays behind and still starts the program.
std::string TGUISettings::AutostartPath() {
    return platform::ConfigHome() + "/autostart/quorvel.desktop";
}

// Only builds the text; Save writes it to disk. The path appears twice, in TryExec and in Exec,
// and each place has its own escaping, so the two forms cannot be exchanged.
std::string TGUISettings::AutostartEntry(const std::string& programPath) {
    // The program's path as one quoted argument of Exec: inside the quotes ", `, $ and \ take a
    // backslash; then, Exec being a string value, every backslash is doubled; % is a field code
    // unless doubled. A line break cannot be written into the entry at all.
    std::string quoted = "\"";
    // For example, /opt/a$b/50% becomes "/opt/a\\$b/50%%". Reading the string value leaves \$,
    // removing the quotes leaves $, and the doubled percent sign becomes a single one.
    for (char c : programPath) {
        // Refusing line breaks also keeps a path from adding lines of its own to the entry. The
        // exception passes through Save, which logs it.
        if (c == '\n' || c == '\r' || c == '\0')
            throw Exception("The program's path cannot be started from an autostart entry");
        if (c == '"' || c == '`' || c == '$')
            quoted += std::string("\\\\") + c; // \" once the string value is read
        else if (c == '\\')
            quoted += "\\\\\\\\"; // \\ once the string value is read
        else if (c == '%')
            quoted += "%%";
        else
            quoted += c;
    }
    quoted += '"';
    // TryExec is a plain string value: only the backslash needs escaping there. The session
    // skips the entry when the program has gone (uninstalled) rather than failing to start it.
    std::string tryExec;
    // A path /opt/a\b is written here as /opt/a\\b, while Exec above needs four backslashes for
    // the same character because its quoting adds a second level.
    for (char c : programPath)
        tryExec += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorvel\n"
           "Comment=Share files and talk directly with your friends\n"
           "Icon=quorvel\n"
           "TryExec=" +
           tryExec +
           "\n"
           "Exec=" +
           quoted +
           "\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// Replaces the whole state with a fresh one and leaves the registry alone, so changes not yet
// saved are lost and a later Load brings back the stored values.
void TGUISettings::Reset() {
    S() = State();
}

// This accessor and those that follow touch neither the registry nor the autostart entry.
// SetRunAtStartup, for instance, takes effect on the session only with the next Save.
bool TGUISettings::GetStartMinimised() {
    return S().settings.StartMinimised;
}
void TGUISettings::SetStartMinimised(bool value) {
    S().settings.StartMinimised = value;
}
bool TGUISettings::GetDisableAlerts() {
    return S().settings.DisableAlerts;
}
void TGUISettings::SetDisableAlerts(bool value) {
    S().settings.DisableAlerts = value;
}
bool TGUISettings::GetMuteAudio() {
    return S().settings.MuteAudio;
}
void TGUISettings::SetMuteAudio(bool value) {
    S().settings.MuteAudio = value;
}
bool TGUISettings::GetRunAtStartup() {
    return S().settings.RunAtStartup;
}
void TGUISettings::SetRunAtStartup(bool value) {
    S().settings.RunAtStartup = value;
}
bool TGUISettings::GetShareContacts() {
    return S().settings.ShareContacts;
}
void TGUISettings::SetShareContacts(bool value) {
    S().settings.ShareContacts = value;
}
bool TGUISettings::GetShareProfile() {
    return S().settings.ShareProfile;
}
void TGUISettings::SetShareProfile(bool value) {
    S().settings.ShareProfile = value;
}
std::string TGUISettings::GetStatusMessage() {
    return S().settings.StatusMessage;
}
void TGUISettings::SetStatusMessage(const std::string& value) {
    S().settings.StatusMessage = value;
}
bool TGUISettings::GetSearchPreview() {
    return S().settings.SearchPreview;
}
std::int32_t TGUISettings::GetSearchDefaultView() {
    return S().settings.SearchDefaultView;
}
void TGUISettings::SetSearchDefaultView(std::int32_t value) {
    S().settings.SearchDefaultView = value;
}
bool TGUISettings::GetHideFirstRun() {
    return S().settings.HideFirstRun;
}
void TGUISettings::SetHideFirstRun(bool value) {
    S().settings.HideFirstRun = value;
}

std::int32_t TGUISettings::GetMainFormX() {
    return S().mainFormX;
}
// Stored as given. A negative position also survives Save and Load, since ReadGUIInteger accepts
// the full 32-bit range.
void TGUISettings::SetMainFormX(std::int32_t value) {
    S().mainFormX = value;
}
std::int32_t TGUISettings::GetMainFormY() {
    return S().mainFormY;
}
void TGUISettings::SetMainFormY(std::int32_t value) {
    S().mainFormY = value;
}
std::int32_t TGUISettings::GetMainFormHeight() {
    return S().mainFormHeight;
}
void TGUISettings::SetMainFormHeight(std::int32_t value) {
    S().mainFormHeight = value;
}
bool TGUISettings::GetPanelFriendsRollState() {
    return S().panelFriendsRollState;
}
void TGUISettings::SetPanelFriendsRollState(bool value) {
    S().panelFriendsRollState = value;
}
bool TGUISettings::GetPanelIWantToRollState() {
    return S().panelIWantToRollState;
}
void TGUISettings::SetPanelIWantToRollState(bool value) {
    S().panelIWantToRollState = value;
}
bool TGUISettings::GetPanelMyAccountRollState() {
    return S().panelMyAccountRollState;
}
void TGUISettings::SetPanelMyAccountRollState(bool value) {
    S().panelMyAccountRollState = value;
}

std::string TGUISettings::GetLoginPassword() {
    return Decoded(S().login.Password, "GetLoginPassword");
}
// Takes plain text and encodes it at once, the counterpart of the decoding in GetLoginPassword.
// Passing text that is already encoded would encode it twice, and the getter would then return the
// encoded form.
void TGUISettings::SetLoginPassword(const std::string& value) {
    S().login.Password = VXInternalEncodeString(value);
}
bool TGUISettings::GetLoginRememberPassword() {
    return S().login.RememberPassword;
}
void TGUISettings::SetLoginRememberPassword(bool value) {
    S().login.RememberPassword = value;
}
std::string TGUISettings::GetLoginUserID() {
    return Decoded(S().login.UserID, "GetLoginUserID");
}
// The same rule as for the password: plain text in, encoded text in the state.
void TGUISettings::SetLoginUserID(const std::string& value) {
    S().login.UserID = VXInternalEncodeString(value);
}
bool TGUISettings::GetLoginRememberID() {
    return S().login.RememberID;
}
void TGUISettings::SetLoginRememberID(bool value) {
    S().login.RememberID = value;
}
bool TGUISettings::GetLoginAutoLogin() {
    return S().login.AutoLogin;
}
void TGUISettings::SetLoginAutoLogin(bool value) {
    S().login.AutoLogin = value;
}
bool TGUISettings::GetLoginRegistered() {
    return S().login.Registered;
}
void TGUISettings::SetLoginRegistered(bool value) {
    S().login.Registered = value;
}
std::int32_t TGUISettings::GetLoginLeaseID() {
    return S().login.LeaseID;
}
void TGUISettings::SetLoginLeaseID(std::int32_t value) {
    S().login.LeaseID = value;
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
// Closing goes through Reset, which saves nothing, so Save has to be called before the services
// are closed if changes are to be kept.
const platform::TServiceEntry closeGuiSettings(platform::TService::GuiSettings, "GuiSettings",
                                               &TGUISettings::Reset);
} // namespace
