#pragma once

#include <cstdint>
#include <optional>
#include <string>

// File attributes as the system's records carry them: the attribute bits of the Windows file
// system, made from what the Linux file system has.
namespace platform {

inline constexpr std::uint32_t kFileAttributeReadOnly = 0x01;  // the owner may not write it
inline constexpr std::uint32_t kFileAttributeHidden = 0x02;    // the name starts with "."
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10; // a folder
inline constexpr std::uint32_t kFileAttributeArchive = 0x20;   // every other entry

struct FileInfo {
    std::uint32_t Attributes = 0;
    std::int64_t LastWriteTime = 0; // seconds since 1 January 1970, UTC
};

// The entry at the path (a symbolic link is followed); nothing when there is none.
std::optional<FileInfo> FindFileInfo(const std::string& path);

} // namespace platform
