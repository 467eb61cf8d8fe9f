/*
 * Brings people into a chat and takes them out again, keeping the participant list, the caption
 * and the window's callbacks in step. The first participant is reached by the start; later ones
 * are invited one at a time on the conversation's own queue, behind the start. Someone being
 * opened or invited is held before he enters the list, and the worker's result then either opens
 * his queues or drops what waited. Workers touch the controller only through Post, so its members
 * and callbacks are used on the GUI thread.
 */
#include "chat/chatformcontroller.h"

#include "chat/basechatutils.h"
#include "chat/chatformcontrollercore.h"
#include "chat/receiverids.h"
#include "common/base/debuglog.h"
#include "common/db/contactslist.h"
#include "network/conversationhandler.h"
#include "network/nodeinformation.h"

#include <set>

// The participants: the start, invitations, leaving and availability.

void TChatCore::MarkAvailable(const std::string& userId, bool took) {
    // The mark in utils is the last known state, so only a change is acted on: repeated failures
    // announce him unavailable once, and a success for someone unmarked does nothing.
    const bool marked = utils->IsParticipantUnavailable(userId);
    if (!took && !marked) {
        utils->SetParticipantUnavailable(userId, true);
        Post([userId](TChatFormController& c) {
            c.core_->participants.SetPresent(userId, false);
            if (c.OnUnavailable)
                c.OnUnavailable(userId);
        });
    } else if (took && marked) {
        utils->SetParticipantUnavailable(userId, false);
        Post([userId](TChatFormController& c) {
            c.core_->participants.SetPresent(userId, true);
            if (c.OnAvailable)
                c.OnAvailable(userId, true);
        });
    }
}

// The newcomer gets the list, the others get only his id; HandleJoin tells the two apart by the
// leading bar. With newcomer c and list {a, b}, c is sent "|a\r\nb\r\n" while a and b are each
// sent "c".
void TChatCore::SendJoinNotices(const std::string& newcomer, const std::vector<std::string>& list) {
    std::string others = "|";
    for (const std::string& id : list)
        others += id + "\r\n";
    for (const std::string& id : participants.GetList()) {
        const std::string text = id == newcomer ? others : newcomer;
        // Through each participant's own queue, so a notice keeps its place among his lines and
        // waits while he is held.
        Enqueue(id, [self = shared_from_this(), id, text] { self->utils->IMSendJoinMessage(id, text); });
    }
}

void TChatFormController::StartChatWith(const std::string& ownId, const std::string& userId) {
    // Set before anything else, because IncludeParticipant compares the id with it.
    core_->SetOwnId(ownId);
    // Nothing goes to him before he has answered the opening.
    const bool opening = core_->participants.Count() == 0 && IsPlausibleUserId(userId) && userId != ownId;
    // The count must be read before IncludeParticipant adds him. The id checks are the same ones
    // made there, so a Hold is placed only on someone who will really become the first
    // participant, the one RunStart opens or drops.
    if (opening)
        core_->Hold(userId);
    IncludeParticipant(userId, {});
    RunStart({}, opening);
    if (host_.ShowNormal)
        host_.ShowNormal();
}

void TChatFormController::StartChatWithList(const std::string& ownId, const std::string& userIds) {
    const std::vector<std::string> ids = Lines(userIds);
    if (ids.empty())
        return;
    core_->SetOwnId(ownId);
    const bool opening =
        core_->participants.Count() == 0 && IsPlausibleUserId(ids.front()) && ids.front() != ownId;
    if (opening)
        core_->Hold(ids.front());
    // Only the first is included here; the whole list goes to RunStart, which invites the rest
    // once the conversation exists.
    IncludeParticipant(ids.front(), {});
    RunStart(ids, opening);
    if (host_.ShowNormal)
        host_.ShowNormal();
}

void TChatFormController::OpenIncomingConversation(const std::string& ownId,
                                                   const std::string& conversationId,
                                                   const std::string& fromUserId) {
    // Makes the next line received raise OnFirstMessage. The window stays hidden until then:
    // PrepareWindowForIncoming shows it minimised, or closes it if he leaves without a word.
    firstMessage_ = true;
    if (host_.HideWindow)
        host_.HideWindow();
    if (OnStart)
        OnStart();
    core_->SetOwnId(ownId);
    core_->utils->SetConversationId(conversationId);
    core_->SetConversationId(conversationId);
    // He opened the conversation: what goes to him goes at once.
    IncludeParticipant(fromUserId, {});
    RunStart({}, false);
}

void TChatFormController::RunStart(std::vector<std::string> list, bool opening) {
    {
        // From here until Started, OfferFiles puts its work in afterStart instead of queueing it.
        const std::lock_guard<std::mutex> guard(core_->sendLock);
        core_->ready = false;
        core_->start = TChatCore::TStart::Starting;
    }
    // Taken now rather than in the task, since the list may have changed by the time a worker runs
    // it.
    const std::string first = core_->participants.GetId(0);
    core_->Enqueue("", [self = core_, first, opening, list = std::move(list)] {
        ClearLastPeerFailure();
        bool started = false;
        try {
            // An exception leaves started false and falls through to the failure path, so a held
            // participant is still dropped.
            started = self->utils->IMStartConversation(first, kChatPurpose);
        } catch (const std::exception& e) {
            LogException("TChatFormController.StartExecute", e);
        }
        // Must precede Started: a waiting offer reads this id and gives up on a regular file when
        // it is empty.
        self->SetConversationId(self->utils->GetConversationId());
        if (opening) {
            if (started)
                self->Open(first);
            else
                self->Drop(first);
        }
        if (started && list.size() > 1) {
            // The others are invited first: a line typed while the chat was starting reaches them
            // too, once each has taken up his invitation.
            self->Post([list](TChatFormController& c) {
                // Index 0 is already in. Each gets the full list, so with {a, b, c} the notice to
                // b names a and c, although c is not yet a participant.
                for (std::size_t i = 1; i < list.size(); ++i)
                    c.IncludeParticipant(list[i], list);
                // In the same GUI step as the loop, when each newcomer is already held.
                c.core_->Started(true);
            });
            return;
        }
        self->Started(started);
        if (!started) {
            // Read on this thread, which sent the opening.
            self->Post([reason = LastPeerFailure()](TChatFormController& c) {
                if (c.host_.ShowStartFailure)
                    c.host_.ShowStartFailure(reason);
                else if (c.host_.ShowChatError)
                    c.host_.ShowChatError(TChatError::CannotStartConversation);
                if (c.host_.CloseWindow)
                    c.host_.CloseWindow();
            });
            return;
        }
    });
}

void TChatFormController::IncludeParticipant(const std::string& userId,
                                             const std::vector<std::string>& others) {
    // An implausible, own or already present id is ignored without a message.
    if (!IsPlausibleUserId(userId) || userId == OwnId())
        return;
    // A participant already in the window is not invited again: the conversation model would
    // refuse him and the window would lose him.
    if (core_->participants.Contains(userId))
        return;
    // One who is invited hears nothing of the conversation before he has taken up his invitation.
    if (announce_ && !firstParticipant_)
        core_->Hold(userId);
    // Hold comes first because anyone in the list is sent lines and notices. Its condition must
    // match the one in AnnounceParticipant, where the invitation's Open or Drop ends it.
    AddParticipant(userId);
    AnnounceParticipant(userId, others);
}

void TChatFormController::AddParticipant(const std::string& userId) {
    TParticipantPresence presence;
    try {
        const TUserCollection contacts;
        presence = LookupParticipant(contacts, userId);
    } catch (const std::exception& e) {
        // Without the contacts he is still added, with default presence.
        LogException("TChatFormController.AddParticipant", e);
    }
    core_->participants.Add(userId, presence.Flags, presence.StatusText);
    UpdateCaption();
    if (OnParticipantAdded)
        OnParticipantAdded(userId, presence.StatusText, presence.Flags);
}

void TChatFormController::UpdateCaption() {
    if (!host_.SetCaption)
        return;
    // Counts the others, not oneself: two give "Chat with 2 Friends". At zero the last caption
    // stays.
    const int count = core_->participants.Count();
    if (count == 1)
        host_.SetCaption("Chat with " + DisplayName(core_->participants.GetId(0)));
    else if (count > 1)
        host_.SetCaption("Chat with " + std::to_string(count) + " Friends");
}

void TChatFormController::AnnounceParticipant(const std::string& userId,
                                              const std::vector<std::string>& others) {
    // Skipped for the first participant, whom the start reaches, and for those HandleJoin adds,
    // who are already in the conversation.
    if (announce_ && !firstParticipant_) {
        std::set<std::string> list(others.begin(), others.end());
        list.erase(userId);
        const std::string own = OwnId();
        for (const std::string& id : core_->participants.GetList())
            if (id != userId && id != own)
                list.insert(id);
        // The caller's list may contain one's own id, so it is removed after the merge.
        list.erase(own);
        core_->Enqueue("", [self = core_, userId, list = std::vector<std::string>(list.begin(), list.end())] {
            bool invited = false;
            try {
                invited = self->utils->IMInviteUser(userId, kChatPurpose);
            } catch (const std::exception& e) {
                LogException("TChatFormController.InviteExecute", e);
            }
            if (invited) {
                self->Open(userId);
                self->SendJoinNotices(userId, list);
            } else {
                // Discards what waited for him before the window is told to remove him.
                self->Drop(userId);
                self->Post([userId](TChatFormController& c) {
                    c.RemoveParticipant(userId);
                    if (c.host_.ShowChatError)
                        c.host_.ShowChatError(TChatError::CannotInviteUser);
                });
            }
        });
    }
    // Both flags serve one call: a join that cleared announce_ silences only its own participant.
    firstParticipant_ = false;
    announce_ = true;
}

// Changes only the list and the window; the conversation's node is left to ForgetParticipant.
void TChatFormController::RemoveParticipant(const std::string& userId) {
    core_->participants.Remove(userId);
    UpdateCaption();
    if (OnParticipantRemoved)
        OnParticipantRemoved(userId);
}

void TChatFormController::ForgetParticipant(const std::string& userId) {
    if (!core_->participants.Contains(userId))
        return;
    RemoveParticipant(userId);
    // His node goes too: whatever he still sends in this conversation is refused as from nobody
    // of it, and a conversation of nobody else ends.
    const std::string conversation = ConversationId();
    if (conversation.empty())
        return;
    try {
        TNodeInformation().RemoveNameFromConversation(conversation, userId);
    } catch (const std::exception& e) {
        LogException("TChatFormController.ForgetParticipant", e);
    }
}

void TChatFormController::RefreshParticipantStatus() {
    try {
        // One load of the contacts serves the whole pass; if it fails, the window keeps the states
        // it shows.
        const TUserCollection contacts;
        RefreshParticipants(
            core_->participants, contacts,
            [this](const std::string& id, bool typing, const std::string& status, std::int32_t flags) {
                if (OnParticipantState)
                    OnParticipantState(id, typing, status, flags);
            });
    } catch (const std::exception& e) {
        LogException("TChatFormController.RefreshParticipantStatus", e);
    }
}
