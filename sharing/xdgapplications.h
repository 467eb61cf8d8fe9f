#pragma once

#include <optional>
#include <string>
#include <vector>

// One installed application, as the desktop describes it.
struct TXdgApplication {
    std::string Id;          // the desktop file id ("org.example.Viewer.desktop"); empty for a bare program
    std::string Name;        // the friendly name, in the user's language when the entry has it
    std::string CommandLine; // the command template of its entry (field codes kept)
    std::string Executable;  // the program its command runs, as the entry names it
    bool SupportsUris = false;
    bool ByExe = false; // found by executable name
};

// Which programs open which file types, and starting them, through GIO (the desktop's own
// application lookup): the application entries of $XDG_DATA_HOME and $XDG_DATA_DIRS, the
// mimeapps.list files and the mimeinfo.cache indexes, with Hidden, TryExec, OnlyShowIn/NotShowIn,
// Terminal=, DBusActivatable and the rest of the rules as the desktop applies them.
//
// GIO reads the XDG folder variables once per process and follows the folders' changes with file
// monitors from then on: an application installed while the program runs counts once GIO has seen
// it. Any thread may call these functions.
class TXdgApplications {
  public:
    // The MIME type of a file name's extension (".png" or "photo.png"); the file is never read.
    // Empty for an extension the database does not know.
    static std::string MimeTypeOfExtension(const std::string& extension);

    // An installed application by its desktop file id, with or without ".desktop". Nothing for an
    // entry that is hidden, whose TryExec or program is missing, or that is not an application.
    static std::optional<TXdgApplication> FindEntry(const std::string& id);
    // The application whose command runs this executable (its file name or path); failing that,
    // a bare program found on PATH. Nothing when neither exists.
    static std::optional<TXdgApplication> FindByExecutable(const std::string& executable);

    // The application that opens the type: the user's default (of the type or one it derives
    // from), else the first associated one. Nothing when none.
    static std::optional<TXdgApplication> PreferredFor(const std::string& mimeType);
    // The applications for the "Open With" list of the type, most preferred first: the preferred
    // one, those associated with exactly this type, then those of the types it derives from.
    // Applications the current desktop is not to show (OnlyShowIn, NotShowIn) are left out.
    static std::vector<TXdgApplication> ForType(const std::string& mimeType);

    // Starts the application with one file path or URL. A path reaches a %f program as its path
    // and a %u program as a file: URL; a URL of another scheme only reaches a program that takes
    // URLs (false otherwise: the program would start without the file). The file is one argument
    // of its own and no shell reads the command. False when the program does not start.
    static bool Launch(const TXdgApplication& application, const std::string& fileOrUrl);
};
