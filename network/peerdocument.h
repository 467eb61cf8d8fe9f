#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The rules of the document names that the peer server's GET answers: files of its two served
// folders, friends' files streamed to a local program, and the LAN probe page.

// The document of a request target: the path without the query, percent escapes decoded, every
// leading "/" removed. False for a target that cannot be one (a bad escape, a zero byte).
bool PeerDocumentName(const std::string& target, std::string& document);

// Whether name can only mean a file directly inside a folder: not empty, no "/" or "\", not "."
// or "..", no zero byte.
bool IsConfinedName(const std::string& name);

// The path of the regular file name inside folder, only when name is confined and the file,
// with every link resolved, still lies inside the folder (with its links resolved).
bool ResolveInFolder(const std::string& folder, const std::string& name, std::string& path);

// A streamed friend's file: user id, "_", file id, "_", size, "_" and a free rest. The file id
// is a decimal number, the size a decimal number other than 0; the user id is not empty.
struct TStreamedName {
    std::string userId;
    std::int32_t fileId = 0;
    std::int64_t size = 0;
    std::string rest;
};
// A user id may hold "_": the first reading whose user id is a friend (isFriend; by default the
// contacts model) wins, else the one with the shortest id.
bool ParseStreamedName(const std::string& document, TStreamedName& name,
                       const std::function<bool(const std::string&)>& isFriend = {});

// The one maker of a streamed friend's file's URL: "http://" + server address + "/" + the name
// above with every byte but letters, digits and "-._~" percent-encoded, so that any file name
// ("#", "?", "%", spaces) reads back whole. With a conversation id (a chat's, in which the friend
// offered the file) the query "?conversation=" + that id follows, encoded the same way: the file
// is then read in that conversation.
std::string StreamedFileUrl(const std::string& serverAddress, const std::string& userId, std::int64_t fileId,
                            std::int64_t size, const std::string& fileName,
                            const std::string& conversationId = {});

// The conversation a streamed file's target names (its query's "conversation", decoded); empty
// when it names none. False for one that cannot be a conversation id: longer than 64 bytes, or
// holding anything but letters, digits, "-", "{" and "}", or named twice.
bool StreamedConversation(const std::string& target, std::string& conversationId);
