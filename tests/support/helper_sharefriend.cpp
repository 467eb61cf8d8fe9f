// Helper command for the windows that browse and search a friend's files: a friend who shares a
// folder of real files through the share engine.
//   share-folder-friend HOME USER FRIEND FRIENDKEY PLUGIN FOLDER: user USER (own key pair, made here)
//     whose peer server on 127.0.0.1 hands commands to the core's handler, and plug-in commands to
//     the plug-in library PLUGIN; his node cache knows FRIEND (on line, 127.0.0.1, public key
//     FRIENDKEY). He shares FOLDER and everything below it with FRIEND through the share engine
//     (rows, media properties and grants as the program makes them). Says
//     "ready <port> <public key>"; runs until its input ends.
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/userinfo.h"
#include "common/db/userstable.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "network/conversationcommands.h"
#include "network/conversationhandler.h"
#include "network/ipinfotable.h"
#include "network/nodeinformation.h"
#include "network/quorvelcoreservices.h"
#include "network/registeredmessages.h"
#include "platform/registry.h"
#include "sharing/fslocalutils.h"
#include "tests/support/helpercommands.h"
#include "tests/support/peerresponder.h"
#include "tests/support/peeruser.h"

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
    testsupport::AddOnlineFriend(argv[4], argv[5]);
    ShareDirectory(argv[7], {}, {argv[4]}, {}, {});
    return testsupport::ServeFilesUntilInputEnds({argv[6], {}, false}, publicKey);
});

} // namespace
