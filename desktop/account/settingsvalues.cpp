/*
 * Copies the dialog's options between their stores and one plain struct: Load gathers them, Save
 * writes them back. The profile is reached through the user id, and without one it is neither read
 * nor written. Proxy use and proxy login are not stored as flags; Load derives them from a
 * non-empty address and a non-empty proxy user, and Save clears those texts to switch them off.
 */
#include "desktop/account/settingsvalues.h"

#include "common/settings/guisettings.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "sharing/profiletable.h"

#include <charconv>

TSettingsValues TSettingsValues::Load() {
    TSettingsValues v;
    v.AutoLogin = TGUISettings::GetLoginAutoLogin();
    v.DisableAlerts = TGUISettings::GetDisableAlerts();
    v.MuteAudio = TGUISettings::GetMuteAudio();
    v.RunAtStartup = TGUISettings::GetRunAtStartup();
    v.StartMinimised = TGUISettings::GetStartMinimised();
    v.ShareContacts = TGUISettings::GetShareContacts();
    v.ShareProfile = TGUISettings::GetShareProfile();

    v.UserId = TTransportSettings::GetUserId();
    if (!v.UserId.empty()) {
        TProfileTable profiles;
        std::string fullName, guid;
        // The full name and GUID land in locals because the struct has no place for them; Save
        // reads them again.
        if (profiles.GetRecord(v.UserId, fullName, v.City, v.Country, v.About, v.Nickname, guid))
            profiles.GetImages(v.UserId, &v.Picture, nullptr, false);
    }

    v.ProxyAddress = TTransportSettings::GetProxyAddress();
    if (!v.ProxyAddress.empty()) {
        v.UseProxy = true;
        v.ProxyPort = std::to_string(TTransportSettings::GetProxyPort());
    }
    v.ProxyUser = TTransportSettings::GetProxyUser();
    if (!v.ProxyUser.empty()) {
        v.ProxyLogin = true;
        v.ProxyPassword = TTransportSettings::GetProxyPassword();
    }
    return v;
}

void TSettingsValues::Save() const {
    if (!UserId.empty()) {
        TProfileTable profiles;
        std::string fullName, city, country, about, nickname, guid, friends;
        // UpdateRecord takes the whole record, so the full name, GUID and friends, which the
        // dialog does not edit, are read first and handed back as they were.
        if (profiles.GetRecord(UserId, fullName, city, country, about, nickname, guid)) {
            profiles.GetFriends(UserId, friends);
            profiles.UpdateRecord(UserId, fullName, City, Country, About, friends, Nickname, guid, true);
        } else {
            profiles.AddRecord(UserId, "", City, Country, About, "", Nickname, "NEW_PROFILE", true);
        }
        // An empty picture would wipe the stored renditions: nothing was chosen, nothing changes.
        if (!Picture.Empty())
            profiles.SetImage(UserId, Picture);
    }

    TGUISettings::SetLoginAutoLogin(AutoLogin);
    TGUISettings::SetMuteAudio(MuteAudio);
    TGUISettings::SetDisableAlerts(DisableAlerts);
    TGUISettings::SetStartMinimised(StartMinimised);
    TGUISettings::SetShareContacts(ShareContacts);
    TGUISettings::SetRunAtStartup(RunAtStartup);
    TGUISettings::SetShareProfile(ShareProfile);
    TUserSettings::SetShareContacts(ShareContacts);
    TUserSettings::SetShareProfile(ShareProfile);
    TGUISettings::Save();

    if (UseProxy) {
        TTransportSettings::SetProxyAddress(ProxyAddress);
        TTransportSettings::SetProxyPort(ProxyPortValue(ProxyPort));
        TTransportSettings::SetProxyUser(ProxyLogin ? ProxyUser : "");
        TTransportSettings::SetProxyPassword(ProxyLogin ? ProxyPassword : "");
    } else {
        TTransportSettings::SetProxyAddress("");
        TTransportSettings::SetProxyPort(0);
        TTransportSettings::SetProxyUser("");
        TTransportSettings::SetProxyPassword("");
    }
}

int ProxyPortValue(const std::string& text) {
    int port = 0;
    // from_chars skips no blanks and stops at the first non-digit, so end must reach the end of
    // the text. "8080" gives 8080; "80x" stops early, "70000" is out of range and "" sets the
    // error, so all three give 0.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
        return 0;
    return port;
}
