// Helper commands for the network core's cross-process tests.
//   audit-start: maps the log settings, says "ready", and on the line "go" starts an audit log and
//     prints its file name; ends when its input ends.
//   lan-peer HOME USER LOCALIP HTTPPORT PORT: a second user with a home of his own (folder HOME)
//     whose LAN module broadcasts, every 100 ms, USER at LOCALIP and HTTPPORT to 127.255.255.255
//     port PORT and listens there; says "ready" and runs until its input ends.
#include "common/base/pathinfo.h"
#include "common/db/userinfo.h"
#include "common/settings/transportsettings.h"
#include "network/broadcastmodule.h"
#include "network/ipinfotable.h"
#include "network/logsettings.h"
#include "network/qvcorelog.h"
#include "platform/registry.h"
#include "tests/support/helpercommands.h"
#include "tests/support/testhome.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

using testsupport::Say;
using testsupport::WaitForInputEnd;

testsupport::HelperCommand auditStart("audit-start", [](int, char**) {
    TLogSettings::Open();
    Say("ready");
    std::string go;
    std::getline(std::cin, go);
    Say(QVCoreLog().FileName());
    WaitForInputEnd();
    FreeQVCoreLog();
    TLogSettings::Close();
    return 0;
});

testsupport::HelperCommand lanPeer("lan-peer", [](int argc, char** argv) {
    if (argc != 7)
        return 2;
    testsupport::EnterHomeAt(argv[2]);
    testsupport::MarkInstalled();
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
        WaitForInputEnd();
    }
    FreeLocalBroadcastMutex();
    TTransportSettings::Close();
    return 0;
});

} // namespace
