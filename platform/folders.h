#pragma once

#include <string>

// Where a user's files live on this desktop (the XDG base directories) and where the named
// objects shared between processes live (the runtime folder).
namespace platform {

std::string HomeDir();
std::string DataHome();   // $XDG_DATA_HOME, else ~/.local/share
std::string ConfigHome(); // $XDG_CONFIG_HOME, else ~/.config
std::string StateHome();  // $XDG_STATE_HOME, else ~/.local/state

// $XDG_RUNTIME_DIR/quorvel, else /tmp/quorvel-<uid>; created with mode 0700 on first use.
// Throws Exception when it cannot be created or belongs to another user.
std::string RuntimeDir();

// A file name for a named object: the prefix and the name with every byte outside
// [A-Za-z0-9_-] written as %XX, so a name never acts as a path.
std::string EncodeObjectName(const std::string& prefix, const std::string& name);

// Creates the folder and its missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& path, unsigned mode = 0700);

} // namespace platform
