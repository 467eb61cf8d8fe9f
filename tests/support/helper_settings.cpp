// Helper commands for the settings blocks' cross-process tests. "settings" maps the transport,
// user settings and lock box blocks and answers one command per input line until its input ends:
//   external-port | set-external-port N | local-ip | set-local-ip TEXT | version | discovery
//   find NAME | store NAME IP PORT | logged-on | status | flags | password | data-remaining
// "lockbox-churn" rewrites the lock box file without pause until it is killed; "flag-churn BIT N"
// toggles one bit of the user settings flags N times (ending set) once the test says "go", and
// counts the times its bit did not read as it had just set it.
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "tests/support/helpercommands.h"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using testsupport::Say;

std::string Answer(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "external-port")
        return std::to_string(TTransportSettings::GetExternalPort());
    if (cmd == "set-external-port") {
        int n = 0;
        in >> n;
        TTransportSettings::SetExternalPort(n);
        return "ok";
    }
    if (cmd == "local-ip")
        return TTransportSettings::GetLocalIp();
    if (cmd == "set-local-ip") {
        std::string ip;
        in >> ip;
        TTransportSettings::SetLocalIp(ip);
        return "ok";
    }
    if (cmd == "version")
        return TTransportSettings::GetVersion();
    if (cmd == "discovery")
        return TTransportSettings::ReadUrlField(TTransportUrl::Discovery);
    if (cmd == "find") {
        TNodeCacheEntry e;
        in >> e.Name;
        if (!TTransportSettings::FindNodeInfo(e))
            return "none";
        return e.Ip + " " + std::to_string(e.Port) + " " + e.Puk;
    }
    if (cmd == "store") {
        TNodeCacheEntry e;
        in >> e.Name >> e.Ip >> e.Port;
        TTransportSettings::StoreNodeInfo(e);
        return "ok";
    }
    if (cmd == "logged-on")
        return TUserSettings::GetLoggedOn() ? "1" : "0";
    if (cmd == "status")
        return TUserSettings::GetStatus();
    if (cmd == "flags")
        return std::to_string(TUserSettings::GetFlags());
    if (cmd == "password")
        return Lockbox().GetPassword();
    if (cmd == "data-remaining")
        return std::to_string(Lockbox().GetDataRemaining());
    return "unknown command";
}

testsupport::HelperCommand settings("settings", [](int, char**) {
    TTransportSettings::Open();
    TUserSettings::Open();
    OpenLockbox();
    Say("ready");
    std::string line;
    while (std::getline(std::cin, line))
        Say(Answer(line));
    return 0;
});

testsupport::HelperCommand lockboxChurn("lockbox-churn", [](int, char**) {
    OpenLockbox();
    Lockbox().SetDataRemaining(1);
    Say("running");
    for (std::int32_t i = 2;; ++i)
        Lockbox().SetDataRemaining(i);
    return 0;
});

// Toggles one bit through its setter, as the windows, the idle monitor and the log-on path do.
testsupport::HelperCommand flagChurn("flag-churn", [](int argc, char** argv) {
    if (argc != 4)
        return 2;
    const int bit = std::atoi(argv[2]);
    const long count = std::atol(argv[3]);
    TUserSettings::Open();
    Say("ready");
    std::string go;
    std::getline(std::cin, go);
    // Only this process changes its bit: after each change the word must show it as set, whatever
    // the others do to their bits meanwhile.
    long lost = 0;
    for (long i = 0; i < count; ++i) {
        const bool on = i % 2 == 1 || i == count - 1;
        if (bit == userflags::kShareProfile)
            TUserSettings::SetShareProfile(on);
        else
            TUserSettings::SetIdle(on);
        if (((TUserSettings::GetFlags() & bit) != 0) != on)
            ++lost;
    }
    Say(lost == 0 ? "done" : "lost " + std::to_string(lost));
    std::string rest;
    while (std::getline(std::cin, rest)) {
    }
    return 0;
});

} // namespace
