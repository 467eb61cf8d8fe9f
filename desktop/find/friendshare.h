#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A friend's shared folders and files as his file-serving plug-in lists them ("FSLff"), read
// through the remote file-share pool. Everything here blocks on the network: call it on a worker.
// The replies are the friend's: counts are capped, names are kept as plain text and never used as
// local paths.

struct TRemoteFolder {
    std::int32_t Id = 0;
    std::string Name;
    std::string FolderType; // the kind most of its files have ("general" when none)
    bool Online = false;    // the folder is on the friend's disk
};

struct TRemoteFile {
    std::int32_t Id = 0;
    std::string Name;
    std::string Directory; // the name of the folder that holds it
    std::int64_t Size = 0; // -1: the friend's listing gave no size that can be read
    std::string FileType;  // "audio", "video", "image", "officedoc", "general", ...
    std::string Modified;  // "yyyy-mm-dd hh:mm:ss" as the friend wrote it
    std::string Title;
    std::string Artist;
    std::int32_t Duration = 0;
    std::int32_t BitRate = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    bool Online = false;
};

struct TRemoteListing {
    bool Ok = false; // the friend answered with a listing
    // When not Ok: why, in words for the user (LastPeerFailure's: "bob could not be reached");
    // empty when no request failed (the friend was not found, or his answer was no listing).
    std::string Failure;
    std::vector<TRemoteFolder> Folders;
    std::vector<TRemoteFile> Files;
};

namespace friendshare {
// The top of a friend's share trees: folders shared at top level hang below it.
constexpr std::int32_t kRootFolder = 1;
// A listing never holds more entries than this (the rest of a larger reply is dropped).
constexpr std::size_t kMaxEntries = 20000;
// The deepest sub-path the browse window walks.
constexpr std::size_t kMaxDepth = 64;
} // namespace friendshare

// The size of a file as a listing writes it: the whole 64-bit count as our peers write it, or
// the low 32 bits written as a signed number as older peers do (read back unsigned); -1 for
// anything else (no number, a count that does not fit).
std::int64_t ParseListedSize(const std::string& text);

// The listing of an "FSLff" reply; not Ok for a fault or a reply that is no listing.
TRemoteListing ParseFolderListing(const std::string& reply);

// The friend's folders and files in one of his folders (kRootFolder for the top), through the pool.
TRemoteListing ListFriendFolder(const std::string& userId, std::int32_t folderId);

// A browse path "\" + user id + "\" + folder names, separated by "\" or "/": the user id and the
// folder names. False for an empty user id, a "." or ".." step, or a path deeper than kMaxDepth.
bool SplitBrowsePath(const std::string& subPath, std::string& userId, std::vector<std::string>& folders);

// Walks the folder names down from the top of the friend's share (names compared without regard
// to case): the chain of folder ids walked (the top first) with the listing of the last one. The
// walk stops at the first name the friend does not list; found tells whether every name was.
struct TBrowseWalk {
    std::vector<std::int32_t> FolderIds;
    std::vector<std::string> FolderNames; // the names as the friend lists them
    TRemoteListing Listing;
    bool Found = false;
};
TBrowseWalk WalkFriendFolders(const std::string& userId, const std::vector<std::string>& folders);
