#pragma once

#include <string>

// Whether a file or folder is shared, as the file manager asks for every item it shows: the file has
// a row of the file table in its folder's row (IsPathShared), or the folder has a row of the
// directory table (IsDirectoryShared). Paths compare exactly, as the share engine stores them.
//
// Cheap enough for every item: the answers are kept and dropped as soon as the main database
// changes (its file or its write-ahead log), and the database is read through one read-only
// connection that waits at most briefly for a writer. Any thread; one lock guards the cache and
// the connection.
namespace shellext {

enum class TShareAnswer { Shared, NotShared, Unknown };

// Unknown when the database exists but cannot be read now (locked, damaged): the caller shows
// nothing and asks again later. A missing database answers NotShared.
TShareAnswer IsItemShared(const std::string& path);

// The file's own row ("Exception in IsPathShared ..." is logged and the error raised again).
bool IsPathShared(const std::string& path);
// The folder's row.
bool IsFolderShared(const std::string& path);

// Forgets every answer and the connection (the home changed; tests).
void ResetShareLookup();

} // namespace shellext
