#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// The same for the entry of that name in an open folder (a descriptor opened with O_PATH or for
// reading): FindFileInfo of the folder's path, a slash and the name, without walking the path for
// each entry of a listing. The name is one entry: no '/', no NUL, not empty.
std::optional<FileInfo> FindFileInfoAt(int folderFd, const std::string& name);

} // namespace platform
