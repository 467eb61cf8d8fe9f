/*
 * Small path queries, plus a clipboard reader that goes through a replaceable function pointer.
 */
#include "common/base/fileutils.h"

#include <sys/stat.h>

#include <atomic>

namespace {
std::atomic<ClipboardFilesProvider> g_provider{nullptr};
}

bool IsShortcut(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself and stat at what it points to, so both are needed.
    struct stat target {};
    // A link whose target is gone is no shortcut to anything.
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(path.c_str(), &target) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExtractFileExt(const std::string& fileName) {
    // Searching for the slash as well keeps a folder's dot out: "a.d/name" stops at "/" and gives
    // nothing, while "a.tar.gz" gives ".gz".
    const auto dot = fileName.find_last_of("./");
    if (dot == std::string::npos || fileName[dot] != '.')
        return {};
    return fileName.substr(dot);
}

void SetClipboardFilesProvider(ClipboardFilesProvider provider) {
    g_provider.store(provider);
}

void GetClipboardFiles(std::vector<std::string>& list) {
    // Loaded once, so the pointer tested is the pointer called.
    ClipboardFilesProvider p = g_provider.load();
    if (p == nullptr)
        return;
    for (auto& f : p())
        list.push_back(std::move(f));
}
