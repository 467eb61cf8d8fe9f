#pragma once

#include <string>

namespace testsupport {

// Makes this helper process a second user, installed in a home of his own: the tables a peer
// needs, his user id, a fresh key pair in his lock box, and no operator's service (the discovery
// connection check answers "no connection"). False when no key pair could be made.
bool EnterPeerHome(const std::string& home, const std::string& userId, std::string& publicKey);

} // namespace testsupport
