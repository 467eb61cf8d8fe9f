#include "platform/fileattributes.h"

#include <sys/stat.h>

namespace platform {

std::optional<FileInfo> FindFileInfo(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    FileInfo info;
    info.Attributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
    if ((st.st_mode & S_IWUSR) == 0)
        info.Attributes |= kFileAttributeReadOnly;
    std::string::size_type end = path.find_last_not_of('/');
    if (end != std::string::npos) {
        const std::string::size_type slash = path.rfind('/', end);
        const std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
        const std::string name = path.substr(start, end - start + 1);
        if (name.size() > 1 && name[0] == '.' && name != "..")
            info.Attributes |= kFileAttributeHidden;
    }
    info.LastWriteTime = static_cast<std::int64_t>(st.st_mtime);
    return info;
}

} // namespace platform
