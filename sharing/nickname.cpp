#include "sharing/nickname.h"

#include "common/base/debuglog.h"
#include "sharing/profiletable.h"

std::string GetNickName(const std::string& userId) {
    if (userId.empty())
        return userId;
    try {
        TProfileTable profiles;
        std::string fullName, city, country, about, nickName, guid;
        if (profiles.GetRecord(userId, fullName, city, country, about, nickName, guid) && !nickName.empty())
            return nickName;
    } catch (const std::exception& e) {
        // A store that cannot be read shows the id: a name is never worth failing a window for.
        LogException("function GetNickName", e);
    }
    return userId;
}
