#pragma once

#include <string>

class TShareManager;

// The shell extension's way of announcing new shares: it never speaks to the discovery service
// itself, but hands each announcement to the running program. One announcement at a time: the
// recipient and the text go into the block "FileInformation", then "NewTessalyNotification" is
// broadcast and the sender waits for the answers (at most the time-out); the program copies the
// block before it answers. With no program listening the announcement is lost, the share stays.
//
// Writers in several threads of this process, and in several processes, take the named mutex
// "FileInformation" from writing the block until their broadcast returned, so no write overtakes
// a read.
namespace shellext {

inline constexpr int kBroadcastTimeoutMs = 10000;
// How long a sender waits for another sender to finish with the block.
inline constexpr int kBlockWaitMs = 60000;

// Writes the block and broadcasts; the number of listeners that answered (0: lost).
int SendShareNotification(TShareManager& manager, const std::string& recipient, const std::string& text,
                          int timeoutMs = kBroadcastTimeoutMs);

// Makes the manager announce through SendShareNotification (the shell extension's build).
void InstallShareNotificationSender(TShareManager& manager, int timeoutMs = kBroadcastTimeoutMs);

} // namespace shellext
