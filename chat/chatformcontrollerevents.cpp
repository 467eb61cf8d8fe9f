#include "chat/chatformcontroller.h"

#include "chat/basechatutils.h"
#include "chat/chatformcontrollercore.h"
#include "chat/chathtml.h"
#include "chat/receiverids.h"
#include "chat/wavfiles.h"
#include "common/xml/xmlutils.h"

#include <optional>

// Events of the conversation: a friend's lines, joins, leaving and typing.

namespace {

constexpr int kMaxJoinLines = 50;

// The sender's own heading ('<span class="name">' name + " says: " or " shares: " '</span>'):
// its verb, and the rest of the message after it. The name in it is the sender's claim.
std::string StripSenderHeading(const std::string& html, std::string& verb) {
    verb = "says";
    static const std::string open = "<span class=\"name\">";
    const auto start = html.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || html.compare(start, open.size(), open) != 0)
        return html;
    const auto close = html.find("</span>", start);
    if (close == std::string::npos)
        return html;
    const std::string heading = html.substr(start + open.size(), close - start - open.size());
    if (heading.find('<') != std::string::npos)
        return html;
    if (heading.find(" shares:") != std::string::npos)
        verb = "shares";
    return html.substr(close + 7);
}

} // namespace

void TChatFormController::HandleMessage(const std::string& from, const std::string& text) {
    if (!core_->participants.Contains(from))
        return;
    // The line he was typing has arrived: his typing mark goes with it, not a tick later.
    if (core_->participants.IsTyping(from) && core_->participants.SetTyping(from, false, MarkTime())) {
        const std::optional<TReceiverState> state = core_->participants.Find(from);
        if (state && OnParticipantState)
            OnParticipantState(from, false, state->StatusText, state->Flags);
    }
    // The text is the sender's id, a space and the HTML; the id there is a claim and not used.
    const auto space = text.find(' ');
    const std::string raw = space == std::string::npos ? std::string() : text.substr(space + 1);
    std::string verb;
    currentSender_ = from;
    const std::string body = SanitizeChatHtml(StripSenderHeading(raw, verb),
                                              [this](const std::string& alt) { return ItemPicture(alt); });
    currentSender_.clear();
    const std::string html =
        "<span class=\"name\">" + HtmlEscape(DisplayName(from)) + " " + verb + ": </span>" + body;
    InsertHtml(html);
    WavFiles::PlayWav("wav_im_received");
    const bool active = host_.IsActive && host_.IsActive();
    if (!active && host_.Flash)
        host_.Flash();
    if (firstMessage_) {
        firstMessage_ = false;
        if (OnFirstMessage)
            OnFirstMessage(from, html);
    }
}

void TChatFormController::HandleJoin(const std::string& text) {
    if (!text.empty() && text.front() == '|') {
        std::vector<std::string> ids;
        for (const std::string& line : Lines(text.substr(1))) {
            if (IsPlausibleUserId(line) && line != OwnId() && ids.size() < kMaxJoinLines)
                ids.push_back(line);
        }
        // Accepting a node may ask the discovery service: on the conversation's queue.
        core_->Enqueue("", [self = core_, ids] {
            for (const std::string& id : ids) {
                if (self->utils->IMInsertNameInConversation(id)) {
                    self->Post([id](TChatFormController& c) {
                        c.announce_ = false;
                        c.IncludeParticipant(id, {});
                    });
                }
            }
        });
        return;
    }
    if (!IsPlausibleUserId(text) || text == OwnId() || core_->participants.Contains(text))
        return;
    core_->Enqueue("", [self = core_, text] {
        if (!self->utils->IMInsertNameInConversation(text))
            return;
        self->Post([text](TChatFormController& c) {
            c.InsertHtml("<p><span class=\"join\">" + HtmlEscape(DisplayName(text)) +
                         " has joined the conversation</span></p>");
            c.announce_ = false;
            c.IncludeParticipant(text, {});
        });
    });
}

void TChatFormController::HandleNodeRemoved(const std::string& userId) {
    if (userId == OwnId() || !core_->participants.Contains(userId))
        return;
    InsertHtml("<p><span class=\"join\">" + HtmlEscape(DisplayName(userId)) +
                   " has left the conversation</span></p>",
               true);
    RemoveParticipant(userId);
}

void TChatFormController::HandleTyping(const std::string& userId) {
    if (!core_->participants.SetTyping(userId, true, MarkTime()))
        return;
    const std::optional<TReceiverState> state = core_->participants.Find(userId);
    if (state && OnParticipantState)
        OnParticipantState(userId, true, state->StatusText, state->Flags);
}

void TChatFormController::HandleUserBack(const std::string& userId, bool flag) {
    if (!core_->participants.Contains(userId))
        return;
    core_->participants.SetPresent(userId, true);
    if (OnAvailable)
        OnAvailable(userId, flag);
}

void TChatFormController::InsertHtml(const std::string& html, bool leftLine) {
    // Posted, as a worker would: the line shows after what is already on its way.
    core_->Post([html, leftLine](TChatFormController& c) {
        if (c.PrepareWindowForIncoming(leftLine) && c.OnInsertHtml)
            c.OnInsertHtml(1, c.TimeStampHtml() + html);
    });
}

bool TChatFormController::PrepareWindowForIncoming(bool leftLine) {
    if (host_.IsVisible && host_.IsVisible())
        return true;
    if (leftLine) {
        // A hidden window whose friend left before saying anything closes instead of appearing.
        if (host_.CloseWindow)
            host_.CloseWindow();
        return false;
    }
    if (host_.ShowMinimised)
        host_.ShowMinimised();
    return true;
}
