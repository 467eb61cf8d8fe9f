/*
 * Makes one lookup over a link that lives only for the call; an exception reaches the caller
 * instead of passing for an empty answer.
 */
#include "desktop/contacts/qvinviteuser.h"

#include "common/base/debuglog.h"
#include "network/discoverylink.h"

std::string TQVInviteUser::IsMember(const std::string& email) {
    try {
        TDiscoveryLink link;
        std::string userId;
        if (!link.IsMember(email, userId))
            return {};
        return userId;
    } catch (const std::exception& e) {
        LogException("TQVInviteUser.IsMember", e);
        throw;
    }
}
