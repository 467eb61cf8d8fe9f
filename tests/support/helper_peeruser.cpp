// The second user that helper commands play in peer tests.
#include "tests/support/peeruser.h"

#include "common/lockbox.h"
#include "common/pathinfo.h"
#include "common/transportsettings.h"
#include "common/userinfo.h"
#include "common/vxsecurity.h"
#include "network/discoverylink.h"
#include "network/ipinfotable.h"
#include "network/nodeinformation.h"
#include "platform/files.h"
#include "tests/support/testhome.h"

namespace testsupport {

bool EnterPeerHome(const std::string& home, const std::string& userId, std::string& publicKey) {
    EnterHomeAt(home);
    MarkInstalled();
    PathInfo();
    CreateUserInfoTable();
    CreateIPInfoTable();
    CreateConversationTables();
    TTransportSettings::SetUserId(userId);
    SetDiscoveryConnectionCheck([] { return false; });

    std::string privateKey;
    if (!VXCreateKeyPair(privateKey, publicKey))
        return false;
    const std::string text = std::string("HASH\r\nMACHINE\r\nVALID\r\nSRV\r\n") + publicKey + "\r\n" +
                             privateKey + "\r\nK1\r\nK2\r\n0\r\n0\r\n";
    platform::AtomicWriteFile(PathInfo().GetUserFile(), VXInternalEncodeString(text));
    OpenLockbox();
    return true;
}

} // namespace testsupport
