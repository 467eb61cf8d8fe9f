/*
 * Builds the paths of the user's data from one root and keeps a single shared object that holds
 * it. The first PathInfo call constructs that object, which works out the root and creates the
 * folders if the program is installed. The getters then append fixed names to the root; only the
 * thumbnails one may also touch the disk. The mutex guards making and dropping the shared object,
 * not the use of it afterwards.
 */
#include "common/base/pathinfo.h"

#include "common/base/debuglog.h"
#include "platform/exception.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/services.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace {

std::mutex g_pathInfoLock;
std::unique_ptr<TPathInfo> g_pathInfo;

} // namespace

bool IsInstalled() {
    return platform::Registry::KeyExists(platform::Hive::CurrentUser, "Software\\Quorvel");
}

TPathInfo::TPathInfo() {
    try {
        root_ = platform::DataHome() + "/Quorvel";
        // False means a folder could not be made. A user without an installation yields true, so
        // the object is still built and its paths can be asked for.
        if (!CreateDirectories())
            throw Exception("Cannot create the data folders below " + root_);
    } catch (const std::exception& e) {
        LogException("TPathInfo.Create", e);
        throw;
    }
}

bool TPathInfo::CreateDirectories() {
    try {
        // An object made before the installation does not create the folders later by itself:
        // CreateDirectories must run again, or the object must be made anew.
        if (!IsInstalled())
            return true;
        // Parents stand before their children, and the empty entry is the root itself. The first
        // failure ends the loop and leaves the folders made so far.
        static const char* const kFolders[] = {
            "",
            "/System",
            "/Web",
            "/System/Auditlog",
            "/Dropbox",
            "/System/LinkIcons",
            "/System/Temp",
            "/System/Profile",
            "/System/Profile/Invitations",
            "/System/Profile/Marketing",
            "/System/Profile/System",
            "/System/Profile/User",
            "/System/GUI",
        };
        for (const char* f : kFolders)
            if (!platform::ForceDirectories(root_ + f))
                return false;
        return true;
    } catch (const std::exception& e) {
        LogException("TPathInfo.CreateDirectories", e);
        throw;
    }
}

std::string TPathInfo::GetDBPath() const {
    return root_ + "/System/Quorvel.db";
}
std::string TPathInfo::GetCoreDBPath() const {
    return root_ + "/System/QuorvelCore.db";
}
std::string TPathInfo::GetIPDBPath() const {
    return root_ + "/System/QVIPInfo.db";
}
std::string TPathInfo::GetInfoDBPath() const {
    return root_ + "/System/QVInfo.db";
}
std::string TPathInfo::GetProfileDBPath() const {
    return root_ + "/System/QVProfile.db";
}
std::string TPathInfo::GetGUIPath() const {
    return root_ + "/System/GUI/Gui.ini";
}
std::string TPathInfo::GetUserFile() const {
    return root_ + "/System/Users.txt";
}
std::string TPathInfo::GetIconLinkPath() const {
    return root_ + "/System/LinkIcons";
}
std::string TPathInfo::GetTempPath() const {
    return root_ + "/System/Temp";
}
std::string TPathInfo::GetLogPath() const {
    return root_ + "/System/Auditlog";
}

std::string TPathInfo::GetThumbnailsPath() const {
    std::string path = root_ + "/System/Thumbs";
    struct stat st {};
    // A failed mkdir is not reported, so callers get the path whether or not the folder exists.
    if (stat(path.c_str(), &st) != 0)
        mkdir(path.c_str(), 0700); // one level: nothing when the parent is missing
    return path;
}

std::string TPathInfo::GetProfilePath() const {
    return root_ + "/System/Profile";
}
std::string TPathInfo::GetInvitationMessagePath() const {
    return GetProfilePath() + "/Invitations";
}
std::string TPathInfo::GetMarketingMessagePath() const {
    return GetProfilePath() + "/Marketing";
}
std::string TPathInfo::GetSystemMessagePath() const {
    return GetProfilePath() + "/System";
}
std::string TPathInfo::GetUserMessagePath() const {
    return GetProfilePath() + "/User";
}
std::string TPathInfo::GetDropboxPath() const {
    return root_ + "/Dropbox";
}
std::string TPathInfo::GetWebRoot() const {
    return root_ + "/Web";
}

TPathInfo& PathInfo() {
    std::lock_guard<std::mutex> g(g_pathInfoLock);
    if (!g_pathInfo) {
        try {
            // If the constructor throws, the pointer stays empty and the next call tries again.
            g_pathInfo = std::make_unique<TPathInfo>();
        } catch (const std::exception& e) {
            LogException("function PathInfo", e);
            throw;
        }
    }
    return *g_pathInfo;
}

// References handed out by PathInfo dangle after this, so nobody may still be using one.
void ResetPathInfo() {
    std::lock_guard<std::mutex> g(g_pathInfoLock);
    g_pathInfo.reset();
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closePathInfo(platform::TService::PathInfo, "PathInfo", &ResetPathInfo);
} // namespace
