/*
 * Keeps the other participants of one chat window in a map sorted by id, and copies contact flags
 * and status texts into their entries. Callers name an id or a position; the list finds the entry
 * under its own lock and then calls the entry's methods, which take the entry's lock. Readers get
 * value copies, so nothing they hold depends on an entry staying in the map. RefreshParticipants
 * ties the list to the contacts model: it compares, stores the differences and reports them after
 * its pass.
 */
#include "chat/receiverids.h"

#include "common/db/contactslist.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// Whole milliseconds between two local times in day units, as a 64-bit count (rounded, so that
// the day fractions of exact millisecond steps never lose one).
std::int64_t MilliSecondsBetween(TDateTime a, TDateTime b) {
    // The absolute value makes the order of a and b irrelevant, so a clock set back counts as
    // elapsed time too. A difference of 0.00003472222 days comes to 2999.9998 ms, which rounds to
    // 3000 where truncation would give 2999.
    return std::llround(std::fabs(a - b) * 86400000.0);
}

} // namespace

bool TReceiverIds::TIdLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // tolower is undefined for negative values other than EOF, and a plain char above 127 may
        // be negative, hence the casts. "Anna" and "anna" are neither less than the other, so the
        // map treats them as one key.
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

TReceiverInfo::TReceiverInfo(std::int32_t flags, const std::string& statusText)
    : flags_(flags), statusText_(statusText) {}

void TReceiverInfo::SetTyping(bool value) {
    SetTyping(value, Now());
}

void TReceiverInfo::SetTyping(bool value, TDateTime now) {
    const std::lock_guard<std::mutex> guard(lock_);
    typing_ = value;
    // A repeated notice moves the start forward and so prolongs the mark. Clearing leaves the old
    // time in place, which does no harm because ExpireTyping looks at it only while typing_ is
    // set.
    if (value)
        typingSince_ = now;
}

bool TReceiverInfo::IsTyping() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return typing_;
}

TDateTime TReceiverInfo::TypingSince() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return typingSince_;
}

void TReceiverInfo::SetFlags(std::int32_t value) {
    const std::lock_guard<std::mutex> guard(lock_);
    flags_ = value;
}

std::int32_t TReceiverInfo::GetFlags() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return flags_;
}

void TReceiverInfo::SetStatusText(const std::string& value) {
    const std::lock_guard<std::mutex> guard(lock_);
    statusText_ = value;
}

std::string TReceiverInfo::GetStatusText() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return statusText_;
}

void TReceiverInfo::SetPresent(bool value) {
    const std::lock_guard<std::mutex> guard(lock_);
    present_ = value;
}

bool TReceiverInfo::IsPresent() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return present_;
}

void TReceiverInfo::ExpireTyping() {
    ExpireTyping(Now());
}

void TReceiverInfo::ExpireTyping(TDateTime now) {
    const std::lock_guard<std::mutex> guard(lock_);
    // At exactly 3000 ms the mark stays; at 3001 ms it goes.
    if (typing_ && MilliSecondsBetween(now, typingSince_) > kTypingExpiryMs)
        typing_ = false;
}

void TReceiverIds::Add(const std::string& userId, std::int32_t flags, const std::string& statusText) {
    const std::lock_guard<std::mutex> guard(lock_);
    // An existing entry is left alone: adding "ANNA" after "anna" keeps the first spelling, flags
    // and status text, and the newly made TReceiverInfo is dropped.
    entries_.try_emplace(userId, std::make_unique<TReceiverInfo>(flags, statusText));
    // Once true this stays true, as Remove does not touch it. Adding the same id twice leaves the
    // size at 1 and so does not make a group.
    wasGroup_ = wasGroup_ || entries_.size() > 1;
}

void TReceiverIds::Remove(const std::string& userId) {
    // Declared before the guard so that it is destroyed after it: the list's lock is released
    // first and the entry is freed outside it.
    std::unique_ptr<TReceiverInfo> gone;
    const std::lock_guard<std::mutex> guard(lock_);
    const auto it = entries_.find(userId);
    if (it == entries_.end())
        return;
    gone = std::move(it->second);
    entries_.erase(it);
}

int TReceiverIds::Count() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(entries_.size());
}

bool TReceiverIds::WasGroup() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return wasGroup_;
}

std::string TReceiverIds::GetId(int index) const {
    const std::lock_guard<std::mutex> guard(lock_);
    if (index < 0 || index >= static_cast<int>(entries_.size()))
        return {};
    // The map has no random access, so this walks index steps from the start. A position holds
    // only until the list changes: with "anna" and "carl", adding "ben" moves "carl" from 1 to 2.
    return std::next(entries_.begin(), index)->first;
}

namespace {
// Each getter takes the entry's lock separately. The four values belong together only because the
// callers hold the list's lock, which the list's setters hold as well.
TReceiverState StateOf(const TReceiverInfo& info) {
    return {info.IsTyping(), info.GetFlags(), info.GetStatusText(), info.IsPresent()};
}
} // namespace

std::optional<TReceiverState> TReceiverIds::GetInfo(int index) const {
    const std::lock_guard<std::mutex> guard(lock_);
    if (index < 0 || index >= static_cast<int>(entries_.size()))
        return std::nullopt;
    return StateOf(*std::next(entries_.begin(), index)->second);
}

std::optional<TReceiverState> TReceiverIds::Find(const std::string& userId) const {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto it = entries_.find(userId);
    if (it == entries_.end())
        return std::nullopt;
    return StateOf(*it->second);
}

bool TReceiverIds::SetTyping(const std::string& userId, bool value) {
    return SetTyping(userId, value, Now());
}

bool TReceiverIds::SetTyping(const std::string& userId, bool value, TDateTime now) {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto it = entries_.find(userId);
    if (it == entries_.end())
        return false;
    it->second->SetTyping(value, now);
    return true;
}

bool TReceiverIds::SetState(const std::string& userId, std::int32_t flags, const std::string& statusText) {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto it = entries_.find(userId);
    if (it == entries_.end())
        return false;
    // Both fields change under one hold of the list's lock, so GetInfo and Find cannot return the
    // new flags with the old text.
    it->second->SetFlags(flags);
    it->second->SetStatusText(statusText);
    return true;
}

bool TReceiverIds::Contains(const std::string& userId) const {
    const std::lock_guard<std::mutex> guard(lock_);
    return entries_.count(userId) != 0;
}

bool TReceiverIds::IsPresent(const std::string& userId) const {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto it = entries_.find(userId);
    return it != entries_.end() && it->second->IsPresent();
}

bool TReceiverIds::IsTyping(const std::string& userId) const {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto it = entries_.find(userId);
    return it != entries_.end() && it->second->IsTyping();
}

void TReceiverIds::SetPresent(const std::string& userId, bool value) {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto it = entries_.find(userId);
    if (it != entries_.end())
        it->second->SetPresent(value);
}

void TReceiverIds::ExpireTyping() {
    // The time is read once, so every entry is measured against the same moment.
    ExpireTyping(Now());
}

void TReceiverIds::ExpireTyping(TDateTime now) {
    const std::lock_guard<std::mutex> guard(lock_);
    for (auto& entry : entries_)
        entry.second->ExpireTyping(now);
}

std::vector<std::string> TReceiverIds::GetList() const {
    const std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> ids;
    ids.reserve(entries_.size());
    for (const auto& entry : entries_)
        ids.push_back(entry.first);
    return ids;
}

TParticipantPresence LookupParticipant(const TUserCollection& contacts, const std::string& userId) {
    TParticipantPresence presence;
    const int position = contacts.IndexOfName(userId);
    // An id missing from the contacts returns the defaults, with IsContact false.
    if (position < 0)
        return presence;
    const TUserItem& item = contacts.GetItem(position);
    presence.IsContact = true;
    presence.Flags = item.GetFlags();
    presence.StatusText = item.GetStatus();
    return presence;
}

void RefreshParticipants(TReceiverIds& participants, const TUserCollection& contacts,
                         const TParticipantStateEvent& changed) {
    // Changes are gathered first and reported after the loop, so a callback that adds or removes
    // participants cannot shift the positions the loop is using.
    struct TChange {
        std::string UserId;
        bool Typing;
        std::string StatusText;
        std::int32_t Flags;
    };
    std::vector<TChange> changes;
    for (int i = 0; i < participants.Count(); ++i) {
        const std::string userId = participants.GetId(i);
        const std::optional<TReceiverState> info = participants.GetInfo(i);
        // No entry at this position means the list became shorter after Count was read, so nothing
        // further is left to visit.
        if (!info)
            break;
        const TParticipantPresence presence = LookupParticipant(contacts, userId);
        if (!presence.IsContact)
            continue;
        if (info->Flags == presence.Flags && info->StatusText == presence.StatusText)
            continue;
        participants.SetState(userId, presence.Flags, presence.StatusText);
        changes.push_back({userId, info->Typing, presence.StatusText, presence.Flags});
    }
    if (!changed)
        return;
    for (const TChange& change : changes)
        changed(change.UserId, change.Typing, change.StatusText, change.Flags);
}
