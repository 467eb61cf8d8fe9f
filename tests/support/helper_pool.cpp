// Helper command for the remote file-share tests: a friend who shares files.
//   pool-friend HOME USER FRIEND FRIENDKEY PLUGIN: user USER (own key pair, made here) whose peer
//     server on 127.0.0.1 hands commands to the core's handler, and plug-in commands to the
//     plug-in library PLUGIN loaded by the plug-in host; his node cache knows FRIEND (on line,
//     127.0.0.1, public key FRIENDKEY). He shares a folder "Shared" with "open.bin" (80000 bytes,
//     byte i is i % 251) granted to FRIEND and "private.txt" granted to nobody. Says
//     "ready <port> <public key> <open.bin id> <private.txt id>"; runs until its input ends. With
//     PORT after PLUGIN, the program's own peer server serves on 127.0.0.1:PORT (as a program
//     started again on the same port).
#include "common/base/pathinfo.h"
#include "common/crypto/vxsecurity.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/userinfo.h"
#include "common/db/userstable.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "network/conversationcommands.h"
#include "network/conversationhandler.h"
#include "network/discoverylink.h"
#include "network/ipinfotable.h"
#include "network/nodeinformation.h"
#include "network/quorvelcoreservices.h"
#include "network/registeredmessages.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/support/helpercommands.h"
#include "tests/support/peerresponder.h"
#include "tests/support/peeruser.h"
#include "tests/support/testhome.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using testsupport::Say;

testsupport::HelperCommand poolFriend("pool-friend", [](int argc, char** argv) {
    if (argc != 7 && argc != 8)
        return 2;
    std::string publicKey;
    if (!testsupport::EnterPeerHome(argv[2], argv[3], publicKey))
        return 3;
    // The shares: the friend in the users table, one folder, one file granted to him, one not.
    const std::int32_t friendRow = testsupport::AddOnlineFriend(argv[4], argv[5]);
    const std::int32_t folder = testsupport::AddSharedFolder(argv[2]);
    const std::string folderPath = std::string(argv[2]) + "/Shared";
    std::string content(80000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    const std::int32_t open = testsupport::AddSharedFile(folderPath, folder, "open.bin", content);
    const std::int32_t closed =
        testsupport::AddSharedFile(folderPath, folder, "private.txt", "not for friends");
    for (std::int32_t entity : {folder, open})
        testsupport::GrantTo(entity, friendRow);
    testsupport::TFileServing how{argv[6], {}, false};
    if (argc == 8) {
        how.ProgramServer = true;
        how.Port = std::atoi(argv[7]);
    }
    return testsupport::ServeFilesUntilInputEnds(how, publicKey,
                                                 " " + std::to_string(open) + " " + std::to_string(closed));
});

} // namespace
