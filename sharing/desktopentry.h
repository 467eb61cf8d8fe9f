#pragma once

#include <optional>
#include <string>
#include <vector>

// One application entry of the desktop's application folders (a ".desktop" file): the keys of its
// [Desktop Entry] group that opening a file needs.
class TDesktopEntry {
  public:
    std::string Id;       // the desktop file id ("org.example.Viewer.desktop")
    std::string Location; // the file it was read from
    std::string Type;
    std::string Name; // in the user's language when the entry has it
    std::string Exec; // the command template, string escapes resolved
    std::string TryExec;
    std::string Path; // working folder, may be empty
    std::string Icon;
    std::vector<std::string> MimeTypes;
    bool Hidden = false;

    // Reads the entry from the text of a desktop file; nothing when the text has no
    // [Desktop Entry] group. languages: the locale names to prefer for Name, best first.
    static std::optional<TDesktopEntry> Parse(const std::string& text,
                                              const std::vector<std::string>& languages = {});
    // Reads a desktop file (at most 1 MiB); nothing when it cannot be read or parsed.
    static std::optional<TDesktopEntry> Load(const std::string& path, const std::string& id,
                                             const std::vector<std::string>& languages);

    // An application entry with a command that can be split into arguments.
    bool IsLaunchable() const;

    // The command template split into arguments by the quoting rules of desktop files; nothing when
    // the quoting is broken (an open quote).
    std::optional<std::vector<std::string>> ExecArguments() const;

    // The argument list that opens one file or URL. Every field code is replaced by whole
    // arguments: the file's name becomes one argument and is never parsed again, so no character
    // of it can split, quote or run anything. %f/%F take a path (a file: URL turned into its path,
    // another URL as it is), %u/%U a URL (a path turned into a file: URL); a command without a
    // file code gets the file as its last argument. Nothing when the command is broken or empty.
    std::optional<std::vector<std::string>> Arguments(const std::string& fileOrUrl) const;
};

// The locale names to prefer for translated keys, from LC_ALL, LC_MESSAGES and LANG
// ("de_DE.UTF-8" gives "de_DE", "de").
std::vector<std::string> PreferredLanguages();

// True when the text starts with a URL scheme ("http://", "file:").
bool LooksLikeUrl(const std::string& text);
