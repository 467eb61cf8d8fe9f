#pragma once

#include "tests/support/peerresponder.h"

#include <cstdint>
#include <map>
#include <string>

namespace testsupport {

// Makes this helper process a second user, installed in a home of his own: the tables a peer
// needs, his user id, a fresh key pair in his lock box, and no operator's service (the discovery
// connection check answers "no connection"). False when no key pair could be made.
bool EnterPeerHome(const std::string& home, const std::string& userId, std::string& publicKey);
// Writes the user's file as the program stores it after a log-on (password hash, machine id, the
// key pair, the two discovery keys, the data allowance) and opens the lock box from it.
void WriteUserFileAndOpenLockbox(const std::string& passwordHash, const std::string& machineId,
                                 const std::string& publicKey, const std::string& privateKey,
                                 const std::string& key1, const std::string& key2,
                                 const std::string& dataAllowance = "0");
// What a peer user opened closes (the registered messages, the lock box, the broadcast mutex, the
// transport settings), in that order.
void LeavePeerHome();

// friendName on line at ip:port with public key friendKey in the node cache.
void KnowFriend(const std::string& friendName, const std::string& friendKey, int port = 80,
                const std::string& ip = "127.0.0.1");
// How a friend's program serves a peer request: the direct-request page opened and its command
// handed to the core's handler, from 127.0.0.1 (port 80) as the test responder sees the caller.
PeerResponder::TServe ServeAsPeer();

// The friend-who-shares of the file tests, after EnterPeerHome.
// The share tables made, and friendName known: on line at 127.0.0.1:friendPort (public key
// friendKey) in the node cache and a row of the users table, whose id is returned.
std::int32_t AddOnlineFriend(const std::string& friendName, const std::string& friendKey,
                             int friendPort = 80);
// The folder home/Shared made on disk and registered as a share below the root; its row id.
std::int32_t AddSharedFolder(const std::string& home);
// A file of the folder's row: its row (size bytes, the content's size when -1) and, when the
// content is that long, the file folderPath/name holding it; the row id.
std::int32_t AddSharedFile(const std::string& folderPath, std::int32_t folder, const std::string& name,
                           const std::string& content, std::int64_t size = -1);
// Grants the folder's or file's row to the user row.
void GrantTo(std::int32_t entity, std::int32_t userRow);

// How the friend serves: the file plug-in's library, commands that wait before they are handled
// (milliseconds by command), and whether the program's own peer server serves (one thread per
// connection) rather than the test responder.
struct TFileServing {
    std::string PluginPath;
    std::map<std::string, int> Delays;
    bool ProgramServer = false;
    int Port = 0; // the program's server's port on 127.0.0.1; 0: the kernel's choice
};
// Registers the plug-in, loads it, serves peer requests on 127.0.0.1 and says
// "ready <port> <publicKey><readyTail>"; serves until the input ends, then closes what the user
// opened. 0, or 5 when the server did not start.
int ServeFilesUntilInputEnds(const TFileServing& how, const std::string& publicKey,
                             const std::string& readyTail = "");

} // namespace testsupport
