#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The names a friend's files get here, whichever window fetches them (Find, Browse, a chat).

// The friend's file name made safe as one file name here: separators, control characters, "."
// and ".." never make a path (they become "_"). A name longer than kMaxFileNameBytes is
// shortened (ShortenFileName).
std::string SafeFileName(const std::string& name);
// Room for the suffixes of a download's side files (".0", ".crash") within the 255 bytes of one
// path component, with some to spare.
constexpr std::size_t kMaxFileNameBytes = 200;
// A name cut to at most maxBytes of UTF-8: its extension (the last "." and what follows, when
// that is at most 16 bytes and half the room) stays, and the stem is cut before a whole character (a letter
// with its accents, an emoji with its joiners), never inside one.
std::string ShortenFileName(const std::string& name, std::size_t maxBytes);
// Where a friend's file is fetched to be opened: the temporary folder, user id + "_" + file id +
// "_" + the safe name. Empty when the user id cannot be part of a file name.
std::string RemoteTempFile(const std::string& userId, std::int32_t fileId, const std::string& name);
