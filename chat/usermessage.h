#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Stored server messages: what reaches the user through the discovery service rather than from a
// peer. The presence poller stores each as one XML file in its kind's folder, named id + ".xml";
// an archived message is "Archived_" + id + ".xml" in the same folder.

// Message kinds; the codes are those of every interface (the inbox, pop-ups): keep the values.
enum TMessageKind : int {
    mkInvitation = 0,         // "INV_INT"
    mkInvitationAccepted = 1, // "INV_INT_ACCEPT"
    mkInvitationRejected = 2, // "INV_INT_REJECT"
    mkExternalAccepted = 3,   // "INV_EXT_ACCEPT": an invitation sent by e-mail was accepted
    mkSystem = 4,             // "SYS"
    mkMarketing = 5,          // "MKT"
    mkUser = 6,               // "USR": a friend's offline message or new-files notice
};
constexpr int kMessageKindCount = 7;

// Subtypes of user messages, shown by the inbox and the pop-ups: keep the values.
enum TMessageSubtype : int {
    msPlain = 0,
    msNewFilesShared = 7,
    msOfflineMessage = 8,
};

namespace storedmessages {
// The body markers of user messages (compared whole).
constexpr const char* kNewFilesShared = "NEW_FILES_SHARED";
constexpr const char* kOfflineMessage = "OFFLINE_MESSAGE";
constexpr const char* kArchivedPrefix = "Archived_";
constexpr const char* kExtension = ".xml";
// An offline message longer than this many characters is cut for its subject.
constexpr std::size_t kOfflineSubjectLength = 100;
// At most this many shared-file names are listed in a new-files body.
constexpr int kNewFilesShown = 5;
// A message file larger than this is no message of the service.
constexpr std::size_t kMaxFileBytes = 16u * 1024 * 1024;
} // namespace storedmessages

// The file name prefix of a kind ("" for a code outside 0-6).
std::string MessageKindPrefix(int kind);
// The folder of a kind's files ("" for a code outside 0-6).
std::string MessageKindFolder(int kind);
// The kind whose prefix occurs in the id, the longer invitation prefixes first; -1 when none.
int MessageKindOfId(const std::string& id);
// Whether an id can name a file of a message folder: not empty, no path separator, no "..", no NUL.
bool IsSafeMessageId(const std::string& id);

// One message read from a file.
class TUserMessage {
  public:
    std::string RecipientName;
    std::string RecipientAddress;
    std::string SenderName;
    std::string SenderAddress; // the sender's user id
    int Kind = mkInvitation;
    std::string Created; // as delivered
    std::string ContentType;
    std::string InvitationGuid;
    std::string Id; // the file name without ".xml" ("Archived_" included when archived)
    std::string InvitationType;
    std::string Subject;
    std::string Body;
    int Subtype = msPlain;
    std::string DisplayName; // the sender's profile nickname, else the sender address
    bool Archived = false;
    std::string SharedFiles; // one name a line (CR LF between)
};

// The message of a message file's text: nullptr for an empty text. When the text is not well
// formed, the text between "<subject>" and "</subject>" is XML-escaped and it is parsed once more;
// a second failure raises EXML. With headersOnly only the sender address and created are read (the
// kind and id are set either way).
std::unique_ptr<TUserMessage> ParseUserMessage(const std::string& text, const std::string& id, int kind,
                                               bool headersOnly);
// Reads a message file (nullptr when it is missing or empty); the id is the file name without its
// extension. Raises Exception for a file that cannot be read or is too large, EXML as above.
std::unique_ptr<TUserMessage> LoadUserMessage(const std::string& fileName, int kind, bool headersOnly);
