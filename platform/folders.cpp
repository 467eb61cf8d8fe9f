/*
 * Finds a user's folders from the environment with fallbacks, creates folder paths and turns names
 * into file names. The three XDG lookups share EnvOr and build their fallback on HomeDir; they
 * only compute a path and create nothing. RuntimeDir does touch the disk: it makes its folder,
 * through ForceDirectories when a parent is missing, then checks type, owner and mode on every
 * call.
 */
#include "platform/folders.h"

#include "platform/exception.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // The XDG rules ignore relative paths.
    if (v != nullptr && v[0] == '/')
        return v;
    return fallback;
}

} // namespace

std::string HomeDir() {
    const char* h = std::getenv("HOME");
    if (h != nullptr && h[0] != '\0')
        return h;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/tmp";
}

std::string DataHome() {
    return EnvOr("XDG_DATA_HOME", HomeDir() + "/.local/share");
}
std::string ConfigHome() {
    return EnvOr("XDG_CONFIG_HOME", HomeDir() + "/.config");
}
std::string StateHome() {
    return EnvOr("XDG_STATE_HOME", HomeDir() + "/.local/state");
}

bool ForceDirectories(const std::string& path, unsigned mode) {
    if (path.empty())
        return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    std::string::size_type pos = 0;
    // Searching from pos + 1 skips a leading slash: "/a/b" makes "/a" here and "/a/b" after the
    // loop.
    while ((pos = path.find('/', pos + 1)) != std::string::npos) {
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return false;
    // EEXIST is also what mkdir answers for a plain file, so the type is checked once more.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string RuntimeDir() {
    std::string dir;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/')
        dir = std::string(xdg) + "/quorvel";
    else
        dir = "/tmp/quorvel-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (errno == ENOENT && ForceDirectories(dir))
            ;
        else
            throw Exception("Cannot create the runtime folder " + dir + ": " + std::strerror(errno));
    }
    struct stat st {};
    // lstat, not stat: a link at this path is refused even when it leads to a folder of this user.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        throw Exception("The runtime folder " + dir + " is not a folder of this user");
    // mkdir leaves the mode of an existing folder alone, so access for group and others is taken
    // away here.
    if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0)
        throw Exception("Cannot protect the runtime folder " + dir);
    return dir;
}

std::string EncodeObjectName(const std::string& prefix, const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = prefix;
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up.
    for (unsigned char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            // '%' is itself escaped, so different names never meet under one prefix: "a/b" gives
            // "a%2Fb", "a%2Fb" gives "a%252Fb".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace platform
