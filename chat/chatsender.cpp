/*
 * Names the sender of a chat event from the nodes of its conversation; the claimed name only
 * chooses among several nodes.
 */
#include "chat/chatsender.h"

#include "network/nodeinformation.h"

#include <algorithm>
#include <vector>

std::string ConversationSender(TNodeInformation& nodes, const std::string& conversationId,
                               const std::string& claimedName) {
    if (conversationId.empty())
        return {};
    // Every node of the conversation, direct and passive alike.
    const std::vector<std::string> names = nodes.NodeNames(conversationId);
    // With a single node the claim is not even compared, so a differing name does not lose the
    // event.
    if (names.size() == 1)
        return names.front();
    if (std::find(names.begin(), names.end(), claimedName) != names.end())
        return claimedName;
    // Reached with no nodes, or with several when none bears the claimed name.
    return {};
}

std::string ConversationSender(const std::string& conversationId, const std::string& claimedName) {
    if (conversationId.empty())
        return {};
    TNodeInformation nodes;
    return ConversationSender(nodes, conversationId, claimedName);
}
