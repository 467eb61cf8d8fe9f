#pragma once

#include <string>

// The one object that knows where the user's data lives: the data root "$XDG_DATA_HOME/Quorvel"
// and every folder and database file below it. Folders are created only once the program is
// installed for this user (HKEY_CURRENT_USER "Software\Quorvel" exists).
class TPathInfo {
  public:
    // Computes the data root and creates the folders. Throws Exception when a folder cannot be
    // created: a library reports that to its caller, and the program ends with a message.
    TPathInfo();

    bool CreateDirectories();

    const std::string& Root() const { return root_; }
    std::string GetDBPath() const;
    std::string GetCoreDBPath() const;
    std::string GetIPDBPath() const;
    std::string GetInfoDBPath() const;
    std::string GetProfileDBPath() const;
    std::string GetGUIPath() const;
    std::string GetUserFile() const;
    std::string GetIconLinkPath() const;
    std::string GetTempPath() const;
    std::string GetLogPath() const;
    // Also creates the folder (one level) when it is missing.
    std::string GetThumbnailsPath() const;
    std::string GetProfilePath() const;
    std::string GetInvitationMessagePath() const;
    std::string GetMarketingMessagePath() const;
    std::string GetSystemMessagePath() const;
    std::string GetUserMessagePath() const;
    std::string GetDropboxPath() const;
    std::string GetWebRoot() const;

  private:
    std::string root_;
};

// The process's TPathInfo, made on first call.
TPathInfo& PathInfo();
// Drops the process's TPathInfo so the next call makes a new one (tests change the home folder).
void ResetPathInfo();

// Whether the program is installed for this user: HKEY_CURRENT_USER "Software\Quorvel" exists.
bool IsInstalled();
