#pragma once

#include "sharing/desktopentry.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// Which programs open which file types, from the desktop's own records: the application entries
// of $XDG_DATA_HOME and $XDG_DATA_DIRS ("applications" folders) and the mimeapps.list files of
// the configuration and data folders, with file types named by the shared MIME database.
// A snapshot: it reads the folders when it is made and never changes afterwards.
class TXdgApplications {
  public:
    TXdgApplications();

    // The MIME type of a file name's extension (".png" or "photo.png"); the file is never read.
    // Empty for an extension the database does not know.
    static std::string MimeTypeOfExtension(const std::string& extension);
    // The type and the types it derives from, nearest first (text/x-csrc, text/plain).
    static std::vector<std::string> TypeAndAncestors(const std::string& mimeType);

    // An installed application entry by its desktop file id, with or without ".desktop".
    const TDesktopEntry* FindEntry(const std::string& id) const;
    // The application whose command runs this executable (its file name or path); failing that,
    // a plain entry for an executable found on PATH. Nothing when neither exists.
    std::optional<TDesktopEntry> FindByExecutable(const std::string& executable) const;

    // The user's default application of exactly this type: the first installed one named under
    // [Default Applications], in the order of the mimeapps.list files. Empty when none.
    std::string DefaultFor(const std::string& mimeType) const;
    // Every application associated with exactly this type, most preferred first: the entries of
    // [Added Associations], then the applications whose MimeType key lists the type (folders in
    // precedence order, ids sorted within one folder) except those under [Removed Associations].
    std::vector<std::string> AssociatedWith(const std::string& mimeType) const;
    // The application that opens the type: its default, else its first associated one; failing
    // both, the same for each type it derives from. Empty when none.
    std::string PreferredFor(const std::string& mimeType) const;

    // The folders in the order they are searched (exposed for diagnostics).
    static std::vector<std::string> DataFolders();
    static std::vector<std::string> MimeAppsFiles();

  private:
    struct TMimeApps {
        std::map<std::string, std::vector<std::string>> Defaults;
        std::map<std::string, std::vector<std::string>> Added;
        std::map<std::string, std::vector<std::string>> Removed;
    };

    void ReadApplications();
    void ReadMimeApps();

    std::map<std::string, TDesktopEntry> FEntries; // launchable entries by id
    std::vector<std::string> FOrder;               // ids in precedence order
    std::vector<TMimeApps> FMimeApps;              // one per file, in precedence order
};
