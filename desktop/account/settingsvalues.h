#pragma once

#include "sharing/props/bitmap.h"

#include <string>

// Everything the settings dialog shows and stores, apart from its widgets.
struct TSettingsValues {
    // Profile page.
    std::string UserId;
    std::string Nickname;
    std::string City;
    std::string Country;
    std::string About;
    TBitmap Picture; // the large picture; empty when none is stored

    // General page.
    bool AutoLogin = false;
    bool MuteAudio = false;
    bool DisableAlerts = false;
    bool StartMinimised = false;
    bool ShareContacts = true;
    bool RunAtStartup = false;
    bool ShareProfile = true;

    // Network page.
    bool UseProxy = false;
    std::string ProxyAddress;
    std::string ProxyPort; // as typed
    bool ProxyLogin = false;
    std::string ProxyUser;
    std::string ProxyPassword;

    // Reads the GUI settings, the local user's profile record and picture, and the transport block.
    static TSettingsValues Load();
    // Writes the profile (its record updated, or added with the GUID "NEW_PROFILE") and the picture,
    // the seven switches (GUI settings, saved; the two share switches also into the user settings
    // block) and the proxy values (cleared unless UseProxy; the login pair cleared unless ProxyLogin).
    void Save() const;
};

// The port as stored: an empty text, one that is not a number or one beyond the port range is 0.
int ProxyPortValue(const std::string& text);
