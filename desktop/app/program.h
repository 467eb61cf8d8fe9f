#pragma once

#include <string>
#include <vector>

// The program's command line.
struct TProgramOptions {
    bool Help = false;
    bool Version = false;
    bool DebugLog = false; // switch the debug log on (and keep it on)
    std::string Error;     // an argument that is not known
    // The minimum time of the splash (5000 ms unless QUORVEL_SPLASH_MS says otherwise: tests).
    int SplashMs = 5000;
};
TProgramOptions ParseProgramOptions(const std::vector<std::string>& args);
// The text of --help.
std::string ProgramUsage();

// The whole program: module initialisation, the single-instance test, the splash and the daily
// housekeeping, the service objects and windows in their order, the message loop, and the end in
// the reverse order. Returns the process's exit code.
int RunProgram(int argc, char** argv, const TProgramOptions& options);

// The first step of every start: the program marks itself installed for this user (the key that
// IsInstalled reads), so a first run makes its folders and tables, and stores its version as the
// installed one (TSplashFrm::WriteInstalledVersion).
void MarkProgramInstalled();
// Module initialisation: the data root, the tables, the named blocks, the lock box, the URL
// directory. Raises when the data folders cannot be made.
void InitialiseModules();
// Names the file-serving and chat plug-ins in the machine's plug-in list when it does not name them
// yet: the installed ones (lib/quorvel beside bin/) or, run from the build tree, the built ones.
void RegisterBundledPlugins(const std::string& programFolder);
