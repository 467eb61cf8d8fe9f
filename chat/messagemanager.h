#pragma once

#include "chat/usermessage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One notification for the desktop's pop-up queue, fields in the queue's order. Kind 0 is a toast,
// 1 the invitation window.
struct TPopupRequest {
    std::string DisplayName;
    std::string Html;
    std::uint8_t Kind = 0;
    std::int32_t MessageType = 0;
    std::string InvitationGuid;
    std::string MessageId;
    std::string UserId;
    std::string Extra;
};

// The messages of one listing (owned), a read cursor and the folder listed.
class TMessageContainer {
  public:
    TMessageContainer() = default;
    TMessageContainer(const TMessageContainer&) = delete;
    TMessageContainer& operator=(const TMessageContainer&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    TUserMessage* Item(int index) const;
    void Add(std::unique_ptr<TUserMessage> message);
    void Clear();
    // The first message (cursor to 0), or nullptr when empty.
    TUserMessage* First();
    // The message after the cursor, or nullptr when the cursor is at the last one.
    TUserMessage* Next();

    const std::string& Folder() const { return folder_; }
    void SetFolder(const std::string& folder) { folder_ = folder; }

  private:
    std::vector<std::unique_ptr<TUserMessage>> items_;
    int cursor_ = 0;
    std::string folder_;
};

// Lists, reads, archives and deletes the stored server messages for the inbox and the message
// windows, and raises a pop-up for new ones. One per process (MessageManagerInstance).
//
// Message files are untrusted input: a file that cannot be read or parsed is skipped by a listing
// with a log line; ids given to the operations must name a file of their kind's folder (no
// separator, no ".."), others are ignored.
class TMessageManager {
  public:
    // Fired after a user message's pop-up was queued, on the thread that showed it.
    using TUserMessageEvent =
        std::function<void(TMessageManager& sender, int subtype, const std::string& messageId)>;
    // The desktop's pop-up queue (safe from any thread); without one, pop-ups are dropped.
    using TPopupQueue = std::function<void(const TPopupRequest& request)>;

    // Adds the stored messages of a kind to the container, sorted by file name; archived ones too
    // with includeArchived. subtype -1 takes all, another value only that subtype. The invitation
    // listing (kind 0) leaves out the accepted and rejected notices that share its prefix.
    void ListMessages(int kind, TMessageContainer& container, bool includeArchived, int subtype,
                      bool headersOnly);
    // One message by id (an archived id begins with "Archived_"); with includeArchived, the archived
    // copy when the message itself is gone. nullptr when there is none; EXML for a file that cannot
    // be parsed.
    std::unique_ptr<TUserMessage> GetUserMessage(const std::string& id, bool includeArchived);
    // Moves id.xml to Archived_id.xml in one rename; nothing for a missing or already archived id.
    void ArchiveMessage(const std::string& id);
    void DeleteMessage(const std::string& id);

    // Ids one a line; a message that fails is logged and the others still shown.
    void ShowMessagePopups(const std::string& ids);
    void ShowMessagePopup(const std::string& id);

    void SetOnUserMessage(TUserMessageEvent handler);
    void SetPopupQueue(TPopupQueue queue);

  private:
    std::mutex lock_; // guards the two handlers
    TUserMessageEvent onUserMessage_;
    TPopupQueue popupQueue_;
};

// The process's manager, made on first use.
TMessageManager& MessageManagerInstance();
// Frees it (module end; tests).
void ResetMessageManager();

// The resource texts of invitation answers shown in pop-ups.
namespace storedmessages {
constexpr const char* kAcceptedText = "Accepted Your Invitation";
constexpr const char* kRejectedText = "Rejected Your Invitation";
} // namespace storedmessages
