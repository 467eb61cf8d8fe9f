/*
 * Records which conversations friends have opened here and when each was last used, and admits new
 * ones within the limits. Two maps under one lock carry the state: entries by GUID and a count per
 * friend, which must change together. Idle entries are taken out of the record under the lock,
 * then ended in the database and announced after it is released.
 */
#include "network/incomingconversations.h"

#include "common/base/debuglog.h"
#include "network/conversationcommands.h"
#include "network/nodeinformation.h"
#include "platform/services.h"

namespace {

void CloseIncomingConversations() {
    IncomingConversations().Reset();
}

const platform::TServiceEntry closeIncomingConversations(platform::TService::IncomingConversations,
                                                         "IncomingConversations",
                                                         &CloseIncomingConversations);

} // namespace

TIncomingConversations& IncomingConversations() {
    static TIncomingConversations record;
    return record;
}

void TIncomingConversations::SetLimits(const TConversationLimits& limits) {
    std::lock_guard<std::mutex> guard(lock_);
    limits_ = limits;
}

TConversationLimits TIncomingConversations::Limits() const {
    std::lock_guard<std::mutex> guard(lock_);
    return limits_;
}

// Removes entries idle for the limit or longer and returns their GUID and user name, which the
// caller must pass to End once the lock is released.
std::vector<std::pair<std::string, std::string>>
TIncomingConversations::TakeIdleLocked(TClock::time_point now) {
    std::vector<std::pair<std::string, std::string>> idle;
    if (limits_.IdleMs <= 0)
        return idle;
    const auto limit = std::chrono::milliseconds(limits_.IdleMs);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (now - it->second.lastUse >= limit) {
            idle.emplace_back(it->first, it->second.userName);
            // Counters that reach zero are erased, so perFriend_ holds only friends with at least
            // one entry and does not grow with everyone who ever called.
            if (--perFriend_[it->second.userName] == 0)
                perFriend_.erase(it->second.userName);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return idle;
}

void TIncomingConversations::End(const std::vector<std::pair<std::string, std::string>>& ended) {
    for (const auto& [guid, userName] : ended) {
        // One try per conversation, so a failure does not keep the rest from being ended. The
        // failed one has already left the record and is not tried again from here.
        try {
            TNodeInformation nodes;
            nodes.DropConversation(guid);
            FireConversationRemoved(guid, userName);
        } catch (const std::exception& e) {
            LogException("TIncomingConversations.End", e);
        }
    }
}

TIncomingConversations::TAdmission TIncomingConversations::Admit(const std::string& guid,
                                                                 const std::string& userName) {
    std::vector<std::pair<std::string, std::string>> idle;
    TAdmission admission = TAdmission::Refused;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const TClock::time_point now = NowLocked();
        const auto known = entries_.find(guid);
        // A repeated opening only renews the time: it is accepted even at the limits, and the
        // entry stays with its first user name.
        if (known != entries_.end()) {
            // Counted already, for whoever opened it first.
            known->second.lastUse = now;
            admission = TAdmission::Known;
        } else {
            // Idle entries go before the count is looked up, since this can change or erase the
            // counter. A friend holding 32 of 32 with one idle drops to 31 and is admitted.
            idle = TakeIdleLocked(now);
            const auto count = perFriend_.find(userName);
            const std::size_t held = count == perFriend_.end() ? 0 : count->second;
            if (held < limits_.MaxPerFriend && entries_.size() < limits_.MaxTotal) {
                entries_[guid] = {userName, now};
                ++perFriend_[userName];
                admission = TAdmission::New;
            }
        }
    }
    // Runs on refusal too, because the idle entries are already out of the record.
    End(idle);
    return admission;
}

void TIncomingConversations::Touch(const std::string& guid) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = entries_.find(guid);
    if (it != entries_.end())
        it->second.lastUse = NowLocked();
}

void TIncomingConversations::Forget(const std::string& guid) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = entries_.find(guid);
    if (it == entries_.end())
        return;
    if (--perFriend_[it->second.userName] == 0)
        perFriend_.erase(it->second.userName);
    entries_.erase(it);
}

int TIncomingConversations::EndIdle() {
    std::vector<std::pair<std::string, std::string>> idle;
    {
        std::lock_guard<std::mutex> guard(lock_);
        idle = TakeIdleLocked(NowLocked());
    }
    End(idle);
    return static_cast<int>(idle.size());
}

std::size_t TIncomingConversations::Count(const std::string& userName) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = perFriend_.find(userName);
    return it == perFriend_.end() ? 0 : it->second;
}

TIncomingConversations::TClock::time_point TIncomingConversations::NowLocked() const {
    return TClock::now() + skew_;
}

void TIncomingConversations::AdvanceClock(std::chrono::milliseconds by) {
    std::lock_guard<std::mutex> guard(lock_);
    skew_ += by;
}

// Only empties the record: no rows are deleted and no events raised, unlike End.
void TIncomingConversations::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    skew_ = {};
    entries_.clear();
    perFriend_.clear();
    limits_ = {};
}
