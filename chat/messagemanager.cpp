/*
 * Works on message files on disk: the kind, given or derived from the id, selects the folder, and
 * the id plus extension gives the file name. Listing collects matching names, loads each file and
 * hands the messages to a container that owns them; the single-message operations check the id
 * before any path is built. Showing a pop-up loads the message afresh, turns it into a request and
 * passes it to a queue handler, then tells an event handler about user messages. No messages are
 * cached, so the manager's own state is just the two handlers, shared between threads under a
 * lock.
 */
#include "chat/messagemanager.h"

#include "common/base/debuglog.h"
#include "common/settings/usersettings.h"
#include "common/xml/xmlutils.h"
#include "platform/services.h"
#include "sharing/profiletable.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    // The size test comes first because the unsigned subtraction after it would wrap for a text
    // shorter than the suffix.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The sender's profile nickname, else the sender address. The profile store is opened once per
// listing, on the first message that needs it.
class TDisplayNames {
  public:
    std::string Lookup(const std::string& address) {
        if (address.empty())
            return address;
        try {
            // If opening the store throws, profiles_ stays null and failed_ is set, so later
            // lookups go straight to the address instead of reopening and logging for each
            // message.
            if (!profiles_ && !failed_)
                profiles_ = std::make_unique<TProfileTable>();
            std::string fullName, city, country, about, nickName, guid;
            if (profiles_ && profiles_->GetRecord(address, fullName, city, country, about, nickName, guid) &&
                !nickName.empty())
                return nickName;
        } catch (const Exception& e) {
            // Without the profile store the messages still list, under their sender addresses.
            failed_ = true;
            LogException("TMessageManager.DisplayName", e);
        }
        return address;
    }

  private:
    std::unique_ptr<TProfileTable> profiles_;
    bool failed_ = false;
};

// The file names of a folder that start with the pattern's prefix and end with ".xml", sorted.
std::vector<std::string> MatchingFiles(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing or unreadable folder sets ec and gives an empty list; an error midway ends the
    // walk with the names found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // At least one character must stand between prefix and extension: with "INV_INT_" (8) a
        // name needs 13 characters or more.
        if (name.size() <= prefix.size() + 4 || !StartsWith(name, prefix) ||
            !EndsWith(name, storedmessages::kExtension))
            continue;
        // A separate error code, so that one file whose type cannot be read is skipped without
        // ending the loop, which tests ec.
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc))
            continue;
        names.push_back(name);
    }
    // Directory iteration has no defined order, so the sort is what makes listings repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Kind 0's prefix "INV_INT_" also begins the accepted and rejected notices; they belong to their
// own kinds.
bool BelongsToKind(const std::string& nameAfterArchive, int kind) {
    if (kind != mkInvitation)
        return true;
    return !StartsWith(nameAfterArchive, MessageKindPrefix(mkInvitationAccepted) + "_") &&
           !StartsWith(nameAfterArchive, MessageKindPrefix(mkInvitationRejected) + "_");
}

std::string HtmlText(const std::string& text) {
    return TextToHtml(text);
}

} // namespace

// --- TMessageContainer ---

TUserMessage* TMessageContainer::Item(int index) const {
    // The container keeps ownership: the returned pointer is valid until Clear or the container's
    // destruction.
    if (index < 0 || index >= Count())
        return nullptr;
    return items_[static_cast<std::size_t>(index)].get();
}

void TMessageContainer::Add(std::unique_ptr<TUserMessage> message) {
    if (message)
        items_.push_back(std::move(message));
}

void TMessageContainer::Clear() {
    // The folder name is kept; just the messages and the cursor are reset.
    items_.clear();
    cursor_ = 0;
}

TUserMessage* TMessageContainer::First() {
    cursor_ = 0;
    return Item(0);
}

TUserMessage* TMessageContainer::Next() {
    // Count() is signed, so an empty container compares 0 with -1 and returns nullptr. The cursor
    // starts on item 0, so calling Next without First skips that item.
    if (cursor_ >= Count() - 1)
        return nullptr;
    ++cursor_;
    return Item(cursor_);
}

// --- TMessageManager ---

void TMessageManager::ListMessages(int kind, TMessageContainer& container, bool includeArchived, int subtype,
                                   bool headersOnly) {
    const std::string prefix = MessageKindPrefix(kind);
    // An empty prefix means there is nothing to list for this kind; the container is left
    // untouched, folder included. Otherwise messages are appended, so a caller that reuses a
    // container must clear it first.
    if (prefix.empty())
        return;
    const std::string folder = MessageKindFolder(kind);
    container.SetFolder(folder);
    TDisplayNames names;
    auto listPass = [&](const std::string& filePrefix, bool archived) {
        // The archive prefix goes in front of the kind's prefix, so the two passes pick disjoint
        // sets of files. Each pass is sorted by itself, and the archived messages follow the
        // others.
        for (const std::string& name : MatchingFiles(folder, filePrefix + prefix + "_")) {
            // The archive prefix is cut off first, so archived invitations are told from archived
            // answers by the same test.
            if (!BelongsToKind(name.substr(filePrefix.size()), kind))
                continue;
            std::unique_ptr<TUserMessage> message;
            try {
                message = LoadUserMessage(folder + "/" + name, kind, headersOnly);
            } catch (const Exception& e) {
                // One damaged file must not hide the other messages.
                LogException("TMessageManager.ListMessages (" + name + ")", e);
                continue;
            }
            // A null result is skipped silently, whereas an exception above leaves a log line.
            if (!message)
                continue;
            message->DisplayName = names.Lookup(message->SenderAddress);
            message->Archived = archived;
            if (subtype == -1 || message->Subtype == subtype)
                container.Add(std::move(message));
        }
    };
    listPass("", false);
    if (includeArchived)
        listPass(storedmessages::kArchivedPrefix, true);
}

std::unique_ptr<TUserMessage> TMessageManager::GetUserMessage(const std::string& id, bool includeArchived) {
    const int kind = MessageKindOfId(id);
    // The id becomes part of a path, so this check has to stay ahead of every use of it.
    if (kind < 0 || !IsSafeMessageId(id))
        return nullptr;
    const std::string folder = MessageKindFolder(kind);
    // Exceptions from loading are not caught here and reach the caller, unlike in ListMessages.
    std::unique_ptr<TUserMessage> message =
        LoadUserMessage(folder + "/" + id + storedmessages::kExtension, kind, false);
    if (message) {
        // An archived id names its file directly, so it is found even without includeArchived and
        // is flagged by its prefix.
        message->Archived = StartsWith(id, storedmessages::kArchivedPrefix);
    } else if (includeArchived) {
        message = LoadUserMessage(
            folder + "/" + storedmessages::kArchivedPrefix + id + storedmessages::kExtension, kind, false);
        if (message)
            message->Archived = true;
    }
    if (message) {
        TDisplayNames names;
        message->DisplayName = names.Lookup(message->SenderAddress);
    }
    return message;
}

void TMessageManager::ArchiveMessage(const std::string& id) {
    const int kind = MessageKindOfId(id);
    // Archiving an archived id would rename it out of every listing.
    if (kind < 0 || !IsSafeMessageId(id) || StartsWith(id, storedmessages::kArchivedPrefix))
        return;
    const std::string folder = MessageKindFolder(kind);
    const std::string from = folder + "/" + id + storedmessages::kExtension;
    std::error_code ec;
    // A missing file ends the call without a log line. The rename below replaces an archived file
    // that already has the target name.
    if (!fs::is_regular_file(from, ec))
        return;
    // One rename in the same folder: a crash leaves the message under one name or the other.
    fs::rename(from, folder + "/" + storedmessages::kArchivedPrefix + id + storedmessages::kExtension, ec);
    if (ec)
        LogException("TMessageManager.ArchiveMessage", ec.message());
}

void TMessageManager::DeleteMessage(const std::string& id) {
    const int kind = MessageKindOfId(id);
    if (kind < 0 || !IsSafeMessageId(id))
        return;
    std::error_code ec;
    // The file with exactly this id is removed; there is no fallback to an archived copy as in
    // GetUserMessage.
    const std::string file = MessageKindFolder(kind) + "/" + id + storedmessages::kExtension;
    if (fs::is_regular_file(file, ec))
        fs::remove(file, ec);
    if (ec)
        LogException("TMessageManager.DeleteMessage", ec.message());
}

void TMessageManager::ShowMessagePopups(const std::string& ids) {
    std::size_t pos = 0;
    while (pos <= ids.size()) {
        std::size_t end = ids.find('\n', pos);
        if (end == std::string::npos)
            end = ids.size();
        std::string id = ids.substr(pos, end - pos);
        while (!id.empty() && (id.back() == '\r' || id.back() == ' '))
            id.pop_back();
        // Moving pos before the empty-line test keeps blank lines from looping forever. For "a" CR
        // LF "b", end is 2 and the id is trimmed to "a", then pos 3 gives "b" and pos 5 passes the
        // size of 4.
        pos = end + 1;
        if (id.empty())
            continue;
        try {
            ShowMessagePopup(id);
        } catch (const Exception& e) {
            LogException("TMessageManager.ShowMessagePopups", e);
        }
    }
}

void TMessageManager::ShowMessagePopup(const std::string& id) {
    std::unique_ptr<TUserMessage> m = GetUserMessage(id, false);
    if (!m || m->Kind == mkSystem)
        return;
    // While the user is idle a friend's message is dropped before the event too, so the handler
    // hears nothing of it. Other kinds are still shown.
    if (m->Kind == mkUser && TUserSettings::GetIdle())
        return;

    TPopupRequest request;
    request.UserId = m->SenderAddress;
    request.DisplayName = m->SenderName;
    request.InvitationGuid = m->InvitationGuid;
    request.MessageId = m->Id;
    request.Kind = 0;
    // Only an invitation changes Kind to 1; the other cases stay toasts. MessageType is a fixed
    // number per kind, except for user messages, which pass on their subtype.
    switch (m->Kind) {
    case mkInvitation:
        request.Kind = 1;
        request.MessageType = 2;
        request.Html = "<p>" + HtmlText(m->Subject) + "</p><p>" + HtmlText(m->Body) + "</p>";
        break;
    case mkInvitationAccepted:
        request.MessageType = 5;
        request.Html = std::string("<p>") + storedmessages::kAcceptedText + "</p>";
        break;
    case mkInvitationRejected:
        request.MessageType = 4;
        request.Html = std::string("<p>") + storedmessages::kRejectedText + "</p>";
        break;
    case mkExternalAccepted:
        request.MessageType = 6;
        request.Html = std::string("<p>") + storedmessages::kAcceptedText + "</p>";
        break;
    case mkMarketing:
        request.MessageType = 1;
        request.Html = "<p>" + HtmlText(m->Subject) + "</p><p>" + HtmlText(m->Body) + "</p>";
        break;
    case mkUser:
        // A friend's text is plain text: shown as typed, never as markup of the pop-up.
        request.MessageType = m->Subtype;
        if (m->Subtype == msPlain)
            request.Html = "<p>" + HtmlText(m->Subject) + "</p><p>" + HtmlText(m->Body) + "</p>";
        else
            request.Html = "<p>" + HtmlText(m->Subject) + "</p>";
        // Just this subtype fills Extra, with the message's creation value; elsewhere it stays
        // empty.
        if (m->Subtype == msNewFilesShared)
            request.Extra = m->Created;
        break;
    default:
        return;
    }

    // Copies are taken so that the lock is held briefly: std::mutex is not recursive, and a
    // handler calling SetPopupQueue would otherwise deadlock. A handler replaced meanwhile may
    // therefore still run once after its setter has returned, so what it captures must live that
    // long.
    TPopupQueue queue;
    TUserMessageEvent event;
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue = popupQueue_;
        event = onUserMessage_;
    }
    // The handlers run outside the lock: they may call back into the manager.
    if (queue)
        queue(request);
    // The event does not depend on the queue: it fires for a user message even when no queue is
    // set.
    if (m->Kind == mkUser && event)
        event(*this, m->Subtype, m->Id);
}

void TMessageManager::SetOnUserMessage(TUserMessageEvent handler) {
    // An empty handler switches the event off, because ShowMessagePopup tests it before the call.
    std::lock_guard<std::mutex> guard(lock_);
    onUserMessage_ = std::move(handler);
}

void TMessageManager::SetPopupQueue(TPopupQueue queue) {
    std::lock_guard<std::mutex> guard(lock_);
    popupQueue_ = std::move(queue);
}

namespace {
// Guards the pointer, not the manager behind it. A reference from MessageManagerInstance is used
// outside this lock, so ResetMessageManager must not run while anyone still holds one.
std::mutex instanceLock;
std::unique_ptr<TMessageManager> instance;
} // namespace

TMessageManager& MessageManagerInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    // After a reset the next call makes a new manager with no handlers, so both must be set again.
    if (!instance)
        instance = std::make_unique<TMessageManager>();
    return *instance;
}

void ResetMessageManager() {
    std::lock_guard<std::mutex> guard(instanceLock);
    instance.reset();
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeMessageManager(platform::TService::MessageManager, "MessageManager",
                                                  &ResetMessageManager);
} // namespace
