// Helper commands for the conversation tests: a second user with a home of his own.
//   core-peer HOME USER FRIEND FRIENDKEY [FRIENDADDRESS]: user USER (own key pair, made here) whose
//     peer server on 127.0.0.1 opens envelopes and hands commands to the core's handler; his node
//     cache knows FRIEND (on line, FRIENDADDRESS or else 127.0.0.1, public key FRIENDKEY). The plug-in hook
//     answers the command "XXEcho" with the message inside an echo element. Says "ready <port> <public key>",
//     then one line per event ("event <group> <code> <data>"); runs until its input ends.
//   core-user HOME DIRECTORYURL USER PASSWORD PORT MACHINE KEY1 KEY2 PLUGIN: user USER registered
//     on this machine (lock box with his password, machine id, discovery keys and a key pair made
//     here), the operator's services found through DIRECTORYURL, the configured port PORT and the
//     plug-in library PLUGIN. Says "key <public key>", waits for a line "go", makes the core
//     controller and logs on: "logon <result> <external port>"; at the end of its input logs off
//     ("off") and frees the core.
#include "common/base/pathinfo.h"
#include "common/crypto/vxsecurity.h"
#include "common/db/userinfo.h"
#include "common/services/urldirectory.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "network/conversationcommands.h"
#include "network/conversationhandler.h"
#include "network/discoverylink.h"
#include "network/ipinfotable.h"
#include "network/nodeinformation.h"
#include "network/pingmodule.h"
#include "network/quorvelcore.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/support/helpercommands.h"
#include "tests/support/peerresponder.h"
#include "tests/support/peeruser.h"
#include "tests/support/testhome.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

namespace {

using testsupport::Say;

// The second user's own home, installed.
void EnterHome(const std::string& home) {
    testsupport::EnterHomeAt(home);
    testsupport::MarkInstalled();
    PathInfo();
}

testsupport::HelperCommand corePeer("core-peer", [](int argc, char** argv) {
    if (argc != 6 && argc != 7)
        return 2;
    // No operator's service is reachable from this home: the discovery service answers nothing.
    std::string publicKey;
    if (!testsupport::EnterPeerHome(argv[2], argv[3], publicKey))
        return 3;
    testsupport::KnowFriend(argv[4], argv[5], 80, argc == 7 ? argv[6] : "127.0.0.1");

    SetPluginCommandHook([](const std::string&, const std::string& command, const std::string& message,
                            const std::string&, const std::string&, std::int32_t, const std::string&,
                            std::string& response) {
        if (command != "XXEcho")
            return false;
        response = "<VXMessageResponse><echo>" + message + "</echo></VXMessageResponse>";
        return true;
    });
    auto say = [](int group, int event, const std::string& data) {
        Say("event " + std::to_string(group) + " " + std::to_string(event) + " " + data);
    };
    SetAutomationNotifyHook(say);
    {
        testsupport::PeerResponder server(testsupport::ServeAsPeer());
        Say("ready " + std::to_string(server.Port()) + " " + publicKey);
        testsupport::WaitForInputEnd();
    }
    SetAutomationNotifyHook(nullptr);
    SetPluginCommandHook(nullptr);
    testsupport::LeavePeerHome();
    return 0;
});

testsupport::HelperCommand coreUser("core-user", [](int argc, char** argv) {
    if (argc != 11)
        return 2;
    EnterHome(argv[2]);
    using platform::Hive;
    platform::Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged", "");
    platform::Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Brain", argv[3]);
    platform::Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook\\Known Servers", "Files",
                                    argv[10]);
    TTransportSettings::Close();
    TTransportSettings::Open();
    InstallUrlDirectory();
    CreateUserInfoTable();
    CreateIPInfoTable();
    CreateConversationTables();
    const int port = std::atoi(argv[6]);
    TTransportSettings::SetPort(port);
    TTransportSettings::SetExternalPort(port);

    std::string privateKey, publicKey;
    if (!VXCreateKeyPair(privateKey, publicKey))
        return 3;
    testsupport::WriteUserFileAndOpenLockbox(PasswordHash(argv[4], argv[5], false), argv[7], publicKey,
                                             privateKey, argv[8], argv[9]);
    Say("key " + publicKey);
    std::string line;
    if (!std::getline(std::cin, line) || line != "go")
        return 4;
    {
        TQuorvelCoreOptions options;
        options.Broadcast.ListenAddress = "127.0.0.1";
        options.Broadcast.ListenPort = 0;
        options.Broadcast.BroadcastAddress = "127.0.0.1";
        options.Broadcast.Port = 9;
        TQuorvelCore core(options);
        const int result = core.LogOn(argv[4], argv[5]);
        Say("logon " + std::to_string(result) + " " + std::to_string(core.ExternalPort()));
        testsupport::WaitForInputEnd();
        core.LogOff();
        Say("off");
    }
    FreePingModule();
    FreeFPUserInfo();
    CloseLockbox();
    FreeLocalBroadcastMutex();
    SetUrlDirectoryRefreshHook(nullptr);
    TTransportSettings::Close();
    return 0;
});

} // namespace
