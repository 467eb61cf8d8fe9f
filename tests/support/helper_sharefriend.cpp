// Helper command for the windows that browse and search a friend's files: a friend who shares a
// folder of real files through the share engine.
//   share-folder-friend HOME USER FRIEND FRIENDKEY PLUGIN FOLDER: user USER (own key pair, made here)
//     whose peer server on 127.0.0.1 hands commands to the core's handler, and plug-in commands to
//     the plug-in library PLUGIN; his node cache knows FRIEND (on line, 127.0.0.1, public key
//     FRIENDKEY). He shares FOLDER and everything below it with FRIEND through the share engine
//     (rows, media properties and grants as the program makes them). Says
//     "ready <port> <public key>"; runs until its input ends.
#include "tests/support/helpercommands.h"
#include "tests/support/peeruser.h"

#include "common/db/filetables.h"
#include "common/settings/lockbox.h"
#include "common/db/securitytables.h"
#include "common/settings/transportsettings.h"
#include "common/db/userinfo.h"
#include "common/db/userstable.h"
#include "network/conversationcommands.h"
#include "network/conversationhandler.h"
#include "network/ipinfotable.h"
#include "network/nodeinformation.h"
#include "network/quorvelcoreservices.h"
#include "network/registeredmessages.h"
#include "platform/registry.h"
#include "sharing/fslocalutils.h"
#include "tests/support/peerresponder.h"

#include <iostream>
#include <string>

namespace {

using testsupport::Say;

testsupport::HelperCommand shareFriend("share-folder-friend", [](int argc, char** argv) {
    if (argc != 8)
        return 2;
    std::string publicKey;
    if (!testsupport::EnterPeerHome(argv[2], argv[3], publicKey))
        return 3;
    CreateUserTables();
    CreateFileTables();
    CreateSecurityTables();

    TNodeCacheEntry friendEntry;
    friendEntry.Name = argv[4];
    friendEntry.Ip = "127.0.0.1";
    friendEntry.Port = 80;
    friendEntry.Puk = argv[5];
    friendEntry.Flags = kNodeFlagOnline;
    TTransportSettings::StoreNodeInfo(friendEntry);

    TUser u;
    u.Name = argv[4];
    u.Status = "Online";
    OpenTable<TUsersTable>()->InsertEntity(u);
    ShareDirectory(argv[7], {}, {argv[4]}, {}, {});

    using platform::Hive;
    platform::Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged", "");
    platform::Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook\\Known Servers", "Files",
                                    argv[6]);
    {
        TComPtr<TQuorvelCoreServices> services = MakeComObject<TQuorvelCoreServices>();
        LoadPlugins(services.Get());
        SetPluginCommandHook([](const std::string& conversationId, const std::string& command,
                                const std::string& message, const std::string& localAddress,
                                const std::string& remoteAddress, std::int32_t port,
                                const std::string& requester, std::string& response) {
            return HandlePluginCommand(0, conversationId, command, message, localAddress, remoteAddress, port,
                                       requester, response);
        });
        testsupport::PeerResponder server([](const std::string& pageType, const std::string& body) {
            return ServeDirectRequest(pageType, body,
                                      [](const std::string& g, const std::string& c, const std::string& m,
                                         const std::string& who, std::string& r) {
                                          return HandlePeerCommand(
                                              g, c, m, "127.0.0.1",
                                              testsupport::PeerResponder::RemoteAddress(), 80, who, r);
                                      });
        });
        Say("ready " + std::to_string(server.Port()) + " " + publicKey);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        SetPluginCommandHook(nullptr);
    }
    FreeRegisteredMessages();
    CloseLockbox();
    FreeLocalBroadcastMutex();
    TTransportSettings::Close();
    return 0;
});

} // namespace
