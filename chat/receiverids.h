#pragma once

#include "common/base/datetime.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TUserCollection;

// Flags and status text of a participant who is not one of the user's contacts.
inline constexpr std::int32_t kStrangerFlags = 134;
inline constexpr const char* kStrangerStatus = "Available";
// A typing mark lasts this long after the last typing notice (more than this clears it).
inline constexpr std::int64_t kTypingExpiryMs = 3000;

// One other participant of a chat window: present, typing (a mark that expires by itself), and
// the presence flags and status text the contacts model last reported. Every field is read and
// written under the entry's own lock.
class TReceiverInfo {
  public:
    TReceiverInfo(std::int32_t flags, const std::string& statusText);
    TReceiverInfo(const TReceiverInfo&) = delete;
    TReceiverInfo& operator=(const TReceiverInfo&) = delete;

    // True also records the time (now, or the given local time).
    void SetTyping(bool value);
    void SetTyping(bool value, TDateTime now);
    bool IsTyping() const;
    TDateTime TypingSince() const;
    void SetFlags(std::int32_t value);
    std::int32_t GetFlags() const;
    void SetStatusText(const std::string& value);
    std::string GetStatusText() const;
    void SetPresent(bool value);
    bool IsPresent() const;
    // Clears the typing mark when more than 3000 whole milliseconds passed since it was set.
    void ExpireTyping();
    void ExpireTyping(TDateTime now);

  private:
    mutable std::mutex lock_;
    bool typing_ = false;
    TDateTime typingSince_ = 0;
    std::int32_t flags_;
    std::string statusText_;
    bool present_ = true;
};

// What a participant's entry holds, as a value.
struct TReceiverState {
    bool Typing = false;
    std::int32_t Flags = 0;
    std::string StatusText;
    bool Present = true;
};

// The other participants of one chat window, sorted by user id; the local user is never in it.
// The GUI thread changes the list while the controller's workers read the ids to send to, so
// every operation takes the list's lock; an entry's fields take the entry's lock after it (lock
// order: list, then entry).
class TReceiverIds {
  public:
    TReceiverIds() = default;
    TReceiverIds(const TReceiverIds&) = delete;
    TReceiverIds& operator=(const TReceiverIds&) = delete;

    // Makes a present entry; an id already in the list keeps its one entry.
    void Add(const std::string& userId, std::int32_t flags, const std::string& statusText);
    // Frees the entry; nothing when absent.
    void Remove(const std::string& userId);
    int Count() const;
    // Whether the list ever held more than one participant: a group chat stays one even when all
    // but one left (they still hold its keys).
    bool WasGroup() const;
    // Empty text / nullptr when index is out of range.
    std::string GetId(int index) const;
    // A copy of the entry's fields (an entry may go while a worker reads): none when the index
    // is out of range or the id unknown.
    std::optional<TReceiverState> GetInfo(int index) const;
    std::optional<TReceiverState> Find(const std::string& userId) const;
    // Change one entry; false for an unknown id.
    bool SetTyping(const std::string& userId, bool value);
    bool SetTyping(const std::string& userId, bool value, TDateTime now);
    bool SetState(const std::string& userId, std::int32_t flags, const std::string& statusText);
    bool Contains(const std::string& userId) const;
    // False for an unknown id.
    bool IsPresent(const std::string& userId) const;
    bool IsTyping(const std::string& userId) const;
    // No effect for an unknown id.
    void SetPresent(const std::string& userId, bool value);
    // Expires every entry's typing mark.
    void ExpireTyping();
    void ExpireTyping(TDateTime now);
    // A copy of the ids in order, taken under the lock: workers iterate their own copy, never
    // the live list.
    std::vector<std::string> GetList() const;

  private:
    // Ids are ordered and told apart without regard to ASCII case, as a sorted string list does.
    struct TIdLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    mutable std::mutex lock_;
    std::map<std::string, std::unique_ptr<TReceiverInfo>, TIdLess> entries_;
    bool wasGroup_ = false;
};

// Presence of a new participant from the contacts model: a contact gives its flags word and its
// displayed status ("Away" while the away bit is set); anyone else gets 134 and "Available".
struct TParticipantPresence {
    bool IsContact = false;
    std::int32_t Flags = kStrangerFlags;
    std::string StatusText = kStrangerStatus;
};
TParticipantPresence LookupParticipant(const TUserCollection& contacts, const std::string& userId);

// Called for each participant whose flags or status text changed: user id, typing, status, flags.
using TParticipantStateEvent = std::function<void(const std::string& userId, bool typing,
                                                  const std::string& statusText, std::int32_t flags)>;

// The status refresh after a presence poll: every participant who is a contact and whose flags
// word or status text differs from the contacts model takes both, and changed is told (outside
// every lock). Participants who are not contacts keep what they have. GUI thread.
void RefreshParticipants(TReceiverIds& participants, const TUserCollection& contacts,
                         const TParticipantStateEvent& changed);
