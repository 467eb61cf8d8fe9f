#pragma once

#include <cstdint>
#include <string>

class TFileStream;
class TSQLiteDatabase;

// What a friend may reach through the file-serving plug-in. The requester of a command is the peer
// the host authenticated (the sole bound node of the conversation it arrived in), never a name the
// request writes about itself; an empty requester, or the local user, is nobody's and reaches
// nothing.

// The main database for the look-ups of this thread: a connection kept per thread with its
// prepared statements (opening one costs more than a look-up), opened again when the data root or
// the file changed (looked at once per request scope). The peer server serves a connection on one
// thread, so a friend's stream of block reads runs its grant checks on one kept connection. Not to
// be used inside a transaction of another connection of this thread.
TSQLiteDatabase& ShareDatabase();

// Whether the request's user is a friend of the local user (a row of table users); false for an
// empty name and for the local user's own id.
bool IsFriendRequester(const std::string& user);

// Whether the file is shared with the friend asking in conversation: an access grant of entry type
// 0 naming the friend or one of the friend's groups (in any conversation of his), or a temporary
// share offered in that very conversation, whose identity there is bound. False for anyone who is
// not a friend (IsFriendRequester).
bool IsFileSharedWith(std::int32_t fileId, const std::string& user, const std::string& conversation = {});
// Whether the folder is shared with the friend (a grant naming the friend or one of his groups).
bool IsFolderSharedWith(std::int32_t folderId, const std::string& user);

// The friend's canpush column; false when there is no such row. Logs "Exception in
// TTessalyServer.CanPush " and raises again on a database error.
bool CanPush(const std::string& user);

// ---- the drop box ----------------------------------------------------------------------------

// Whether a name a friend gave for a drop-box file is a plain file name: not empty, at most 255
// bytes, no separator, not "." or "..", no leading dot, no control characters.
bool IsPlainDropboxName(const std::string& name);

// Name, or name without its extension + "[n]" + the extension for the first n = 1, 2, ... such that
// neither folder/candidate nor its pending upload file exists.
std::string GetUniqueFilename(const std::string& folder, const std::string& name);

// The hidden file an upload is written to until it completes.
std::string PendingUploadPath(const std::string& folder, const std::string& name);

// Reserves a unique name in the drop box for an upload and creates its pending file (exclusive,
// read and write). name receives the final name; the stream is the pending file.
TFileStream* CreatePendingUpload(const std::string& folder, std::string& name);

// Deletes the pending files of uploads that were never completed (left by an earlier run).
void RemoveLeftoverUploads(const std::string& folder);

// Completes an upload: the pending file is flushed and given its final name without replacing any
// file that appeared meanwhile (then the next unique name is taken). Returns the final name.
std::string CompleteUpload(const std::string& folder, const std::string& name, const TFileStream& stream);
