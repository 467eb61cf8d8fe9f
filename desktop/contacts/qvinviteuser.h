#pragma once

#include <string>

// Asks the discovery service whether an e-mail address (or user id) belongs to a member.
class TQVInviteUser {
  public:
    // The member's user id, or an empty text when no member uses the address. An exception is
    // logged ("Exception in TQVInviteUser.IsMember ") and raised again.
    std::string IsMember(const std::string& email);
};
