#pragma once

#include <cstdint>
#include <string>

// The listings a friend asks for ("FSLdr", "FSLfl", "FSLff"): the child folders and the files of a
// folder that are shared with him, each written as one element of the reply while the database
// steps to its row (a large folder's files are looked up on disk in batches on a second thread,
// beside the database, and their rows completed in order). The text is the one the record API would serialise
// for the same elements and attributes (order, escaping, empty attributes left out), so a reply reads the
// same as one built as a document.
//
// A file element: directory, id, name, size (whole, in decimal), filetype, creationTime,
// accessTime, modifyTime, title, artist, album, year, duration, bitrate, samplerate, protected,
// width, height, resolution, bitdepth, author, then from the disk attribs and online (attribs 0,
// online 0 when the file is missing). A folder element: id, name, FolderType, then attribs,
// creationTime (the folder's last write) and online (attribs 16, no date, online 0 when missing).
//
// Nothing is listed for a request without a friend (IsFriendRequester). Database errors raise after
// "Exception in TTessalyServer.GetFileList" or "... GetDirectoryList" went to the debug log.

// "<files>" + the folder's file elements + "</files>", or "<files/>" when there are none, as a
// document writes them; the same with "folders" for its child folders.
std::string FileListElement(std::int32_t folderId, const std::string& user);
// The same appended to out (a reply being written), without copying the listing again.
void AppendFileListElement(std::string& out, std::int32_t folderId, const std::string& user);
void AppendDirectoryListElement(std::string& out, std::int32_t parentId, const std::string& user);
std::string DirectoryListElement(std::int32_t parentId, const std::string& user);

// The statement of a file listing: the folder's files granted to the user, with their folder's
// name and path.
std::string FileListQuery(std::int32_t folderId, const std::string& user);
