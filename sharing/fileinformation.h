#pragma once

#include "common/base/textutils.h"

#include <cstddef>
#include <string>

// The named block "FileInformation" through which the shell extension hands one share
// announcement to the running program: two length-prefixed short strings, the recipient's user id
// at offset 0 and the announcement text at offset 256. Each holds at most 255 bytes; a longer text
// is cut on a UTF-8 character boundary. Fixed layout shared between processes: never change it.
namespace fileinformation {

inline constexpr const char* kBlockName = "FileInformation";
inline constexpr std::size_t kBlockSize = 512;
inline constexpr std::size_t kRecipientOffset = 0;
inline constexpr std::size_t kTextOffset = 256;
inline constexpr std::size_t kMaxShortString = 255;
// The message that tells the program an announcement waits in the block.
inline constexpr const char* kMessageName = "NewTessalyNotification";

// The text cut to at most max bytes, never inside a UTF-8 character (common/base/textutils.h).
using ::CutUtf8;
// An XML-escaped text cut the same way and never inside an entity ("&amp;", "&#233;"): an entity
// that does not fit is left out whole. The announcement text is escaped before it is cut.
inline constexpr std::size_t kMaxEntity = 12;
std::string CutEscapedText(const std::string& text, std::size_t max);

// Writes both short strings into a block of kBlockSize bytes.
void Write(void* block, const std::string& recipient, const std::string& text);
// Copies both short strings out of a block of kBlockSize bytes.
void Read(const void* block, std::string& recipient, std::string& text);

} // namespace fileinformation
