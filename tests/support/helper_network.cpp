// Helper commands for the network core's cross-process tests.
//   audit-start: maps the log settings, says "ready", and on the line "go" starts an audit log and
//     prints its file name; ends when its input ends.
//   lan-peer HOME USER LOCALIP HTTPPORT PORT: a second user with a home of his own (folder HOME)
//     whose LAN module broadcasts, every 100 ms, USER at LOCALIP and HTTPPORT to 127.255.255.255
//     port PORT and listens there; says "ready" and runs until its input ends.
#include "tests/support/helpercommands.h"

#include "common/pathinfo.h"
#include "common/transportsettings.h"
#include "common/userinfo.h"
#include "network/broadcastmodule.h"
#include "network/ipinfotable.h"
#include "network/logsettings.h"
#include "network/qvcorelog.h"
#include "platform/registry.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

void Say(const std::string& line) {
    std::cout << line << std::endl;
}

void WaitForEndOfInput() {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

testsupport::HelperCommand auditStart("audit-start", [](int, char**) {
    TLogSettings::Open();
    Say("ready");
    std::string go;
    std::getline(std::cin, go);
    Say(QVCoreLog().FileName());
    WaitForEndOfInput();
    FreeQVCoreLog();
    TLogSettings::Close();
    return 0;
});

testsupport::HelperCommand lanPeer("lan-peer", [](int argc, char** argv) {
    if (argc != 7)
        return 2;
    const std::string home = argv[2];
    namespace fs = std::filesystem;
    for (const char* sub : {"home", "data", "config", "state", "run"})
        fs::create_directories(home + "/" + sub);
    fs::permissions(home + "/run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", (home + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    setenv("QUORVEL_MACHINE_HIVE", (home + "/machine/HKEY_LOCAL_MACHINE.reg").c_str(), 1);
    platform::Registry::ResetCache();
    platform::Registry::CreateKey(platform::Hive::CurrentUser, "Software\\Quorvel");
    ResetPathInfo();
    PathInfo();
    CreateUserInfoTable();
    TTransportSettings::SetUserId(argv[3]);
    TTransportSettings::SetLocalIp(argv[4]);
    TTransportSettings::SetExternalPort(std::atoi(argv[5]));
    {
        TBroadcastOptions options;
        options.BroadcastAddress = "127.255.255.255";
        options.ListenAddress = "127.255.255.255";
        options.Port = static_cast<std::uint16_t>(std::atoi(argv[6]));
        options.ListenPort = options.Port;
        options.FirstIntervalMs = 10;
        options.IntervalMs = 100;
        TBroadcastModule module(options);
        module.StartBroadcast();
        Say("ready");
        WaitForEndOfInput();
    }
    FreeLocalBroadcastMutex();
    TTransportSettings::Close();
    return 0;
});

} // namespace
