#pragma once

#include <string>

// Every test runs in a home of its own: HOME, the XDG folders, the runtime folder and the machine
// hive point into a fresh temporary folder, made before the test and removed after it. Installed
// for every test by the test main.
namespace testsupport {

// The current test's home folder.
const std::string& TestHome();

// Makes a fresh home and points the environment at it; drops what the process cached.
void EnterFreshHome();
// Points the environment at the given home folder (made when missing) and drops what the process
// cached: a helper process uses it to run as a second user beside the test's own.
void EnterHomeAt(const std::string& home);
void LeaveHome();

// Marks the program as installed for this user (HKEY_CURRENT_USER "Software\Quorvel").
void MarkInstalled();

// A QCoreApplication for tests that need an event loop; made once per process.
void EnsureCoreApp();

} // namespace testsupport
