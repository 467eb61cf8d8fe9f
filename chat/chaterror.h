#pragma once

// The errors a chat window shows, by name. The values are the system's own numbers of these
// errors (ShowGuiError's "ce" kind, and the order of the texts in desktop/dialogs/
// guierrormessages.cpp): they must not change.
enum class TChatError : int {
    CannotStartConversation = 0, // "Cannot Start Conversation - User Appears To Be Unavailable"
    NoOtherUsers = 1,            // "Cannot Send Message - No Other Users In Conversation"
    CannotInviteUser = 2,        // "Cannot Invite User - User Appears To Be Unavailable"
    CannotStopConversation = 3,
    UnsupportedDragAndDrop = 4,
    TooManyFiles = 5, // "You Are Trying To Send Too Many Files. Maximum Allowed : 10"
    CannotSendJoin = 6,
    CannotSendTyping = 7,
    CannotSendLeave = 8,
    TooManyChatWindows = 9,
    FileDownloadFailed = 10,
    ShareAFolderFirst = 11,
    TooManyPopups = 12,
};
