#pragma once

#include <string>

class TNodeInformation;

// Who a chat event of a conversation came from. A friend writes his own name into what he sends;
// that name is a claim, never shown as it stands. The sender is the conversation's peer instead:
// in a conversation with one other node, that node; in a group chat, where every participant
// holds the conversation's keys, the named participant only when he is a node of it (a group chat
// cannot prove which participant wrote a line). Empty: the event is not taken.
//
// One place decides it, so that the authenticated requester of the peer layer can take its place.
// The nodes are read with one query through nodes (a chat object keeps one for its events, so no
// connection is lent and no name list is written and parsed for every line heard); the form
// without it makes a node object of its own.
std::string ConversationSender(TNodeInformation& nodes, const std::string& conversationId,
                               const std::string& claimedName);
std::string ConversationSender(const std::string& conversationId, const std::string& claimedName);
