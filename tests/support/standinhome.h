#pragma once

#include "common/services/urldirectory.h"
#include "common/settings/transportsettings.h"
#include "platform/registry.h"
#include "tools/standin/standin.h"

namespace testsupport {

// Starts the stand-in of the operator's services and makes this test's home find every service
// through the stand-in's URL directory, as the program finds them: the machine's "Brain" entry
// names the directory, the transport block is read afresh, and the directory is installed.
inline void UseStandin(TStandin& standin) {
    standin.Start();
    platform::Registry::WriteString(platform::Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Brain",
                                    standin.BaseUrl() + TStandin::kDirectoryPath);
    TTransportSettings::Close();
    TTransportSettings::Open();
    InstallUrlDirectory();
}

} // namespace testsupport
