// The second user that helper commands play in peer tests.
#include "tests/support/peeruser.h"

#include "common/settings/lockbox.h"
#include "common/base/pathinfo.h"
#include "common/settings/transportsettings.h"
#include "common/db/userinfo.h"
#include "common/crypto/vxsecurity.h"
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
