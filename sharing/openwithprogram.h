#pragma once

#include "common/base/fileutils.h"

#include <string>
#include <vector>

// Opening downloaded and streamed files with the program the desktop associates with their type,
// or with a program the user picked.
//
// An association key is a file extension with its dot (".mp3"), a desktop application id
// ("org.example.Player.desktop"; the ".desktop" may be left off) or, by executable name, a
// program's file name ("player"). The desktop records one association per type, so the verbs
// "open", "edit" and "play" all name the same program, and no program takes requests by DDE: the
// DDE strings are always empty and every file is opened by starting its program through the
// desktop's launcher (TXdgApplications), which honours Terminal=, D-Bus activation and the entry's
// working folder.

// What GetAssociation answers.
enum class TAssocKind : int {
    FriendlyAppName = 0,
    Command = 1, // the command template of the program's desktop entry
    DdeCommand = 2,
    DdeApplication = 3,
    DdeTopic = 4,
    Executable = 5, // the program's full path
};

// One association string; empty when there is none (or for another kind).
std::string GetAssociation(const std::string& key, bool byExeName, int kind);

// The friendly program name of the file's extension.
std::string GetFriendlyAppName(const std::string& fileName);

// Opens a file path or URL: with an empty program by the association of its extension, otherwise
// with the program (an application id, or an executable name with byExeName). The program gets
// the file as one argument of its own; no shell ever reads the command. True when the program
// started; nothing is shown when it does not.
bool OpenWithProgram(const std::string& fileOrUrl, bool byExeName, const std::string& program);

// The opener: made for one open and freed after it.
class TFileOpenHandler {
  public:
    // Starts the program of the association key with the file; false when there is no
    // association or the program does not start.
    bool Open(const std::string& fileOrUrl, bool byExeName, const std::string& key);
};
