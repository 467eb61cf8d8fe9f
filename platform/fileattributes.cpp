#include "platform/fileattributes.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {

// The attributes of what stat found for an entry whose last path component is name.
FileInfo InfoOf(const struct stat& st, std::string_view name) {
    FileInfo info;
    info.Attributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
    if ((st.st_mode & S_IWUSR) == 0)
        info.Attributes |= kFileAttributeReadOnly;
    if (name.size() > 1 && name[0] == '.' && name != "..")
        info.Attributes |= kFileAttributeHidden;
    info.LastWriteTime = static_cast<std::int64_t>(st.st_mtime);
    return info;
}

} // namespace

std::optional<FileInfo> FindFileInfo(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    std::string_view name;
    std::string::size_type end = path.find_last_not_of('/');
    if (end != std::string::npos) {
        const std::string::size_type slash = path.rfind('/', end);
        const std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
        name = std::string_view(path).substr(start, end - start + 1);
    }
    return InfoOf(st, name);
}

std::optional<FileInfo> FindFileInfoAt(int folderFd, const std::string& name) {
    // Only what the attributes need, and no trip to a network file system's server for it.
    struct statx sx {};
    if (name.empty() ||
        ::statx(folderFd, name.c_str(), AT_STATX_DONT_SYNC, STATX_TYPE | STATX_MODE | STATX_MTIME, &sx) != 0)
        return std::nullopt;
    struct stat st {};
    st.st_mode = sx.stx_mode;
    st.st_mtime = static_cast<time_t>(sx.stx_mtime.tv_sec);
    return InfoOf(st, name);
}

} // namespace platform
