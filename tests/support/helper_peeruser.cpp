// The second user that helper commands play in peer tests.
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
#include "network/dmvexaline.h"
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

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace testsupport {

// Makes this process the user userId in the folder home. The home is entered before anything else,
// and the node, conversation and user info tables exist before a caller stores a friend. The
// public key goes back through publicKey, while the private key goes only into the user file.
// False means that no key pair could be made; by then the home and tables are set up but no user
// file is written and the lockbox is not opened.
bool EnterPeerHome(const std::string& home, const std::string& userId, std::string& publicKey) {
    EnterHomeAt(home);
    MarkInstalled();
    PathInfo();
    CreateUserInfoTable();
    CreateIPInfoTable();
    CreateConversationTables();
    TTransportSettings::SetUserId(userId);
    // Answers "no connection" to discovery; hostile-peer installs a check that answers true
    // afterwards when it is given a directory address.
    SetDiscoveryConnectionCheck([] { return false; });

    std::string privateKey;
    if (!VXCreateKeyPair(privateKey, publicKey))
        return false;
    WriteUserFileAndOpenLockbox("HASH", "MACHINE", publicKey, privateKey, "K1", "K2");
    return true;
}

// The user file is ten lines ended by CR LF, told apart by position alone: hash, machine, VALID,
// SRV, public key, private key, the two keys, the allowance and 0. Nothing is escaped, so a line
// break inside a value would shift all that follow. The text is encoded and saved before the
// lockbox opens.
void WriteUserFileAndOpenLockbox(const std::string& passwordHash, const std::string& machineId,
                                 const std::string& publicKey, const std::string& privateKey,
                                 const std::string& key1, const std::string& key2,
                                 const std::string& dataAllowance) {
    const std::string text = passwordHash + "\r\n" + machineId + "\r\nVALID\r\nSRV\r\n" + publicKey + "\r\n" +
                             privateKey + "\r\n" + key1 + "\r\n" + key2 + "\r\n" + dataAllowance +
                             "\r\n0\r\n";
    platform::AtomicWriteFile(PathInfo().GetUserFile(), VXInternalEncodeString(text));
    OpenLockbox();
}

// Counterpart of EnterPeerHome, for when servers and plug-ins are gone. ServeFilesUntilInputEnds
// calls it itself, so its callers must not.
void LeavePeerHome() {
    FreeRegisteredMessages();
    CloseLockbox();
    FreeLocalBroadcastMutex();
    TTransportSettings::Close();
}

// Fills the node cache only; the friend's row in the users table, which grants refer to, comes
// from AddOnlineFriend.
void KnowFriend(const std::string& friendName, const std::string& friendKey, int port,
                const std::string& ip) {
    TNodeCacheEntry friendEntry;
    friendEntry.Name = friendName;
    friendEntry.Ip = ip;
    friendEntry.Port = port;
    friendEntry.Puk = friendKey;
    friendEntry.Flags = kNodeFlagOnline;
    TTransportSettings::StoreNodeInfo(friendEntry);
}

PeerResponder::TServe ServeAsPeer() {
    return [](const std::string& pageType, const std::string& body) {
        return ServeDirectRequest(pageType, body,
                                  [](const std::string& g, const std::string& c, const std::string& m,
                                     const std::string& who, std::string& r) {
                                      return HandlePeerCommand(g, c, m, "127.0.0.1",
                                                               PeerResponder::RemoteAddress(), 80, who, r);
                                  });
    };
}

// Needs EnterPeerHome first, which creates the node cache table. Returns the id of the new users
// row, to be passed to GrantTo as userRow.
std::int32_t AddOnlineFriend(const std::string& friendName, const std::string& friendKey, int friendPort) {
    CreateUserTables();
    CreateFileTables();
    CreateSecurityTables();
    KnowFriend(friendName, friendKey, friendPort);
    TUser u;
    u.Name = friendName;
    u.Status = "Online";
    OpenTable<TUsersTable>()->InsertEntity(u);
    return u.Id;
}

// The new folder is granted to nobody: the caller passes the returned id to GrantTo.
std::int32_t AddSharedFolder(const std::string& home) {
    const std::string folderPath = home + "/Shared";
    std::filesystem::create_directories(folderPath);
    TDirectory d;
    d.FullPath = folderPath;
    d.DirectoryName = "Shared";
    d.SharePath = "Shared";
    d.ParentId = 1;
    OpenTable<TDirectoryTable>()->InsertEntity(d);
    return d.Id;
}

// A negative size stands for the content's length, so "nobody's" is recorded as 8 bytes and
// written. When the size differs from that length, only the table row is made: hostile-peer
// records big.bin as 3 GiB with empty content, then creates the file itself.
std::int32_t AddSharedFile(const std::string& folderPath, std::int32_t folder, const std::string& name,
                           const std::string& content, std::int64_t size) {
    if (size < 0)
        size = static_cast<std::int64_t>(content.size());
    TFile f;
    f.FileName = name;
    f.DirectoryId = folder;
    f.FileType = "general";
    f.FileSize = size;
    OpenTable<TFileTable>()->InsertEntity(f);
    if (size == static_cast<std::int64_t>(content.size()))
        std::ofstream(folderPath + "/" + name, std::ios::binary) << content;
    return f.Id;
}

// The entity is a folder id or a file id; callers grant the folder as well as the file in it. With
// IsGroup false, EntityId is the id of a users row.
void GrantTo(std::int32_t entity, std::int32_t userRow) {
    TSecurity s;
    s.FileDirId = entity;
    s.EntityId = userRow;
    s.IsGroup = false;
    OpenTable<TSecurityTable>()->InsertEntity(s);
}

// Blocks until input ends, then leaves the peer home whatever the outcome. Returns 0, or 5 when
// the program's server did not start.
int ServeFilesUntilInputEnds(const TFileServing& how, const std::string& publicKey,
                             const std::string& readyTail) {
    using platform::Hive;
    platform::Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged", "");
    platform::Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook\\Known Servers", "Files",
                                    how.PluginPath);
    // The hook outlives this call's frame only until it is taken away below.
    static std::map<std::string, int> delays;
    // Being static, the map can be used by the hook without a capture; each call replaces the
    // delays of the one before.
    delays = how.Delays;
    int result = 0;
    {
        // This scope releases the plug-in services before LeavePeerHome closes the lockbox and
        // settings.
        TComPtr<TQuorvelCoreServices> services = MakeComObject<TQuorvelCoreServices>();
        LoadPlugins(services.Get());
        SetPluginCommandHook([](const std::string& conversationId, const std::string& command,
                                const std::string& message, const std::string& localAddress,
                                const std::string& remoteAddress, std::int32_t port,
                                const std::string& requester, std::string& response) {
            // Holds back a listed command by its milliseconds before it is handled; others go
            // straight on.
            if (const auto delay = delays.find(command); delay != delays.end())
                std::this_thread::sleep_for(std::chrono::milliseconds(delay->second));
            return HandlePluginCommand(0, conversationId, command, message, localAddress, remoteAddress, port,
                                       requester, response);
        });
        // Called once a server is up, so "ready" names a port that can be used. The tail brings
        // its own leading blank, as in " 4 5" for two file ids.
        const auto serve = [&](int port) {
            Say("ready " + std::to_string(port) + " " + publicKey + readyTail);
            WaitForInputEnd();
        };
        if (how.ProgramServer) {
            TdmVexaline server;
            server.OnHandleCommand = [](std::uintptr_t, const std::string& conversationId,
                                        const std::string& command, const std::string& message,
                                        const std::string& localAddress, const std::string& remoteAddress,
                                        int port, const std::string& requester, std::string& response) {
                return HandlePeerCommand(conversationId, command, message, localAddress, remoteAddress, port,
                                         requester, response);
            };
            server.ExternalPort = 0;
            server.InternalPort = how.Port;
            // Ports() has the external port first and the internal one last, so back() is the one
            // how.Port asked for. On failure "ready" is never said, but the cleanup below still
            // runs.
            if (server.StartServer())
                serve(server.Ports().back());
            else
                result = 5;
        } else {
            PeerResponder server(ServeAsPeer());
            serve(server.Port());
        }
        // Taken away after the server's block has ended and while the services still exist.
        SetPluginCommandHook(nullptr);
    }
    LeavePeerHome();
    return result;
}

} // namespace testsupport
