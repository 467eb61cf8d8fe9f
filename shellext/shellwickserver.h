#pragma once

#include "shellext/shellwickif.h"

#include <string>
#include <vector>

// The in-process server of the shell extension: the class factories of the three handlers (the
// context-menu verb " Quorvel", the property page "Quorvel", the overlay of shared items), the
// server's entry points that libshellwick.so exports, and the registration of the classes.
//
// Every handler acts only while the program is installed for the user (HKEY_CURRENT_USER
// "Software\Quorvel"), asked anew at each query. The handlers read the share tables themselves and
// never talk to a running program; the verb starts the share dialog (the program shellwick-share)
// with the selected paths. The file manager calls them on its own threads, several at once.
namespace shellext {

// The entry points (the library's exports call these).
HRESULT GetClassObject(const TGUID& clsid, const TGUID& iid, void** object) noexcept;
HRESULT CanUnloadNow() noexcept;
HRESULT RegisterServer() noexcept;
HRESULT UnregisterServer() noexcept;

// The objects of the server that are alive (handlers and factories).
int LiveObjects();

// The registry keys the registration writes (below HKEY_CURRENT_USER), one class each.
std::vector<std::string> RegistrationKeys();

// The share dialog's program: "shellwick-share" in the library's folder, else in the "bin" folder
// beside the library's install, else found on PATH; empty when there is none.
std::string ShareProgramPath();
// Starts the share dialog for the paths (the program gets them as its arguments; no shell reads
// them) and returns at once; false when it could not start.
bool LaunchShareDialog(const std::vector<std::string>& paths);

// The facts of the property page for the selection: who it is shared with.
std::vector<std::pair<std::string, std::string>> PropertyFacts(const std::vector<std::string>& paths);

} // namespace shellext
