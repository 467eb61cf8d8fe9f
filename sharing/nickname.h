#pragma once

#include <string>

// The nickname the profile store holds for a user; the user id itself when the id is empty, the
// store has no profile for it or the profile has no nickname. An empty id does not open the store.
std::string GetNickName(const std::string& userId);
