#pragma once

#include "common/services/urlif.h"

#include <cstdint>
#include <string>
#include <vector>

// The URL directory client: where each operator service lives, asked of the directory at the
// transport block's URL index at most once a day, stored in the block's URL fields and cached
// in "uC.txt" of the profile folder for the times the directory cannot be reached.
//
// "uC.txt": 15 lines, each VXInternalEncodeString of one value and ended by CR LF, in the order
// of kUrlCacheOrder (PORT in decimal). CONNECT TEST and FIRST RUN are not cached.

extern const char kUrlCacheFileName[]; // "uC.txt"
extern const char* const kUrlCacheOrder[15];

// Runs before every URL read of the transport block (installed as its refresh hook), with the
// mutex "TransportSettings" held by the calling thread. When NextUrlRefresh has passed it asks
// the directory with that mutex given up for the call (a directory that is down would otherwise
// hold every URL and node-cache reader of every process for the client's time-out), takes the
// mutex back and then stores the answer: a non-empty answer sets the fields, NextUrlRefresh to
// now + 24 hours and rewrites "uC.txt"; a failure or empty answer loads "uC.txt" when present.
// Threads of one process ask one at a time; one that waited finds the fresh answer and asks no
// more. Never raises for the directory's failures.
void RefreshUrlDirectory();

// Installs RefreshUrlDirectory as the transport block's refresh hook. Each deliverable calls
// it once at start-up (before the first URL read); tests call it in their set-up.
void InstallUrlDirectory();

// The parts, public for tests and for callers that hold an answer already.
// Stores one answer in the block (under the caller's mutex): known ids, trimmed, compared
// case-sensitively; URLs trimmed and cut to 255 bytes on a UTF-8 character boundary; PORT
// as a number in 1..65535, else 80. Later entries overwrite earlier ones.
void StoreUrlDirectoryAnswer(const ArrayOfUrlsType& urls);
// The 15-line cache text of the block's values, and loading such a text into the block.
std::string BuildUrlCache();
void LoadUrlCache(const std::string& content);
// The directory's PORT value as a port: 80 when not a decimal number in 1..65535.
std::int32_t DirectoryPortValue(const std::string& text);
