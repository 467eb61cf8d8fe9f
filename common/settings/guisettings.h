#pragma once

#include <cstdint>
#include <string>

// The desktop interface's settings, kept in process variables, loaded from HKEY_CURRENT_USER
// "Software\Quorvel\GUI" at start and written back on exit and whenever a window saves. Booleans are
// stored as integers 0 or 1. The remembered log-in texts are kept encoded (VXInternalEncodeString),
// in the variables and in the registry. GUI thread only.
//
// "Start with the desktop" is an autostart entry: $XDG_CONFIG_HOME/autostart/quorvel.desktop,
// written by Save while RunAtStartup is on and removed while it is off.

struct TGUISettingsData {
    bool StartMinimised = false;
    bool DisableAlerts = false;
    bool MuteAudio = false;
    bool SaveChats = false; // kept and written back unchanged
    bool RunAtStartup = false;
    bool ShareContacts = true;
    bool ShareProfile = true;
    std::string StatusMessage = "Available";
    bool SearchPreview = false; // never read back
    std::int32_t SearchDefaultView = 2;
    bool HideFirstRun = false;
};

struct TGUILoginData {
    std::string Password; // encoded
    bool RememberPassword = false;
    std::string UserID; // encoded
    bool RememberID = false;
    bool AutoLogin = false;
    bool Registered = false;
    std::int32_t LeaseID = 0;
};

class TGUISettings {
  public:
    // Reads every value (a missing or wrong-typed one gets its default, which is written back),
    // except the search preview, which is false after every load; then gives the share-contacts,
    // share-profile and status values to the user settings block. Always true.
    static bool Load();
    // Writes all 24 values, then writes or removes the autostart entry. Raises when the registry or
    // the entry cannot be written.
    static void Save();

    // The value under the GUI key (created when missing); when it is missing or of another type the
    // default is written under that name and returned.
    static bool ReadGUIBool(const std::string& name, bool defaultValue);
    static std::int32_t ReadGUIInteger(const std::string& name, std::int32_t defaultValue);
    static std::string ReadGUIString(const std::string& name, const std::string& defaultValue);

    // The autostart entry and the text of the line that starts the program.
    static std::string AutostartPath();
    static std::string AutostartEntry(const std::string& programPath);

    // Back to the defaults (tests).
    static void Reset();

    static bool GetStartMinimised();
    static void SetStartMinimised(bool value);
    static bool GetDisableAlerts();
    static void SetDisableAlerts(bool value);
    static bool GetMuteAudio();
    static void SetMuteAudio(bool value);
    static bool GetRunAtStartup();
    static void SetRunAtStartup(bool value);
    static bool GetShareContacts();
    static void SetShareContacts(bool value);
    static bool GetShareProfile();
    static void SetShareProfile(bool value);
    static std::string GetStatusMessage();
    static void SetStatusMessage(const std::string& value);
    static bool GetSearchPreview();
    static std::int32_t GetSearchDefaultView();
    static void SetSearchDefaultView(std::int32_t value);
    static bool GetHideFirstRun();
    static void SetHideFirstRun(bool value);

    static std::int32_t GetMainFormX();
    static void SetMainFormX(std::int32_t value);
    static std::int32_t GetMainFormY();
    static void SetMainFormY(std::int32_t value);
    static std::int32_t GetMainFormHeight();
    static void SetMainFormHeight(std::int32_t value);
    static bool GetPanelFriendsRollState();
    static void SetPanelFriendsRollState(bool value);
    static bool GetPanelIWantToRollState();
    static void SetPanelIWantToRollState(bool value);
    static bool GetPanelMyAccountRollState();
    static void SetPanelMyAccountRollState(bool value);

    // The two texts are decoded on the way out (empty when what is stored does not decode).
    static std::string GetLoginPassword();
    static void SetLoginPassword(const std::string& value);
    static bool GetLoginRememberPassword();
    static void SetLoginRememberPassword(bool value);
    static std::string GetLoginUserID();
    static void SetLoginUserID(const std::string& value);
    static bool GetLoginRememberID();
    static void SetLoginRememberID(bool value);
    static bool GetLoginAutoLogin();
    static void SetLoginAutoLogin(bool value);
    static bool GetLoginRegistered();
    static void SetLoginRegistered(bool value);
    static std::int32_t GetLoginLeaseID();
    static void SetLoginLeaseID(std::int32_t value);
};
