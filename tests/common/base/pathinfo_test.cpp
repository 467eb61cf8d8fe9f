/*
 * Checks the folder layout below $XDG_DATA_HOME/Quorvel: which path each getter answers and at
 * what moment the folders appear on disk. PathInfo() touches nothing before the install mark,
 * builds the tree once MarkInstalled() has run, and throws when a folder cannot be made. The tests
 * look at the disk through a root they work out themselves, so an error in the class's own root
 * cannot hide.
 */
#include "common/base/pathinfo.h"

#include "platform/registry.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Reads the environment anew on each call. XDG_DATA_HOME must be set, since a std::string cannot
// be built from a null pointer.
std::string Root() {
    return std::string(std::getenv("XDG_DATA_HOME")) + "/Quorvel";
}

TEST(PathInfoTest, GettersAnswerPathsBelowTheDataRoot) {
    struct Case {
        // Pointers to const members let one loop cover the table; a getter that loses its const or
        // returns another type stops compiling here.
        std::string (TPathInfo::*getter)() const;
        const char* suffix;
    };
    const Case cases[] = {
        {&TPathInfo::GetDBPath, "/System/Quorvel.db"},
        {&TPathInfo::GetCoreDBPath, "/System/QuorvelCore.db"},
        {&TPathInfo::GetIPDBPath, "/System/QVIPInfo.db"},
        {&TPathInfo::GetInfoDBPath, "/System/QVInfo.db"},
        {&TPathInfo::GetProfileDBPath, "/System/QVProfile.db"},
        {&TPathInfo::GetGUIPath, "/System/GUI/Gui.ini"},
        {&TPathInfo::GetUserFile, "/System/Users.txt"},
        {&TPathInfo::GetIconLinkPath, "/System/LinkIcons"},
        {&TPathInfo::GetTempPath, "/System/Temp"},
        {&TPathInfo::GetLogPath, "/System/Auditlog"},
        {&TPathInfo::GetThumbnailsPath, "/System/Thumbs"},
        {&TPathInfo::GetProfilePath, "/System/Profile"},
        {&TPathInfo::GetInvitationMessagePath, "/System/Profile/Invitations"},
        {&TPathInfo::GetMarketingMessagePath, "/System/Profile/Marketing"},
        {&TPathInfo::GetSystemMessagePath, "/System/Profile/System"},
        {&TPathInfo::GetUserMessagePath, "/System/Profile/User"},
        {&TPathInfo::GetDropboxPath, "/Dropbox"},
        {&TPathInfo::GetWebRoot, "/Web"},
    };
    TPathInfo& p = PathInfo();
    EXPECT_EQ(p.Root(), Root());
    for (const auto& c : cases)
        EXPECT_EQ((p.*c.getter)(), Root() + c.suffix);
}

TEST(PathInfoTest, NothingIsCreatedUntilInstalled) {
    EXPECT_FALSE(IsInstalled());
    TPathInfo& p = PathInfo();
    // Looked at before the getter runs, so a folder made by PathInfo() itself is told apart from
    // one made by GetThumbnailsPath().
    EXPECT_FALSE(fs::exists(Root()));
    // The thumbnails folder is made one level only: without its parent, nothing.
    p.GetThumbnailsPath();
    EXPECT_FALSE(fs::exists(Root()));
}

TEST(PathInfoTest, InstalledUserGetsEveryFolder) {
    // The mark has to come before PathInfo(), whose call is what makes the folders checked below.
    testsupport::MarkInstalled();
    EXPECT_TRUE(IsInstalled());
    TPathInfo& p = PathInfo();
    for (const char* f :
         {"", "/System", "/Web", "/System/Auditlog", "/Dropbox", "/System/LinkIcons", "/System/Temp",
          "/System/Profile", "/System/Profile/Invitations", "/System/Profile/Marketing",
          "/System/Profile/System", "/System/Profile/User", "/System/GUI"})
        EXPECT_TRUE(fs::is_directory(Root() + f)) << f;
    // The thumbnails folder is left to its getter: absent after PathInfo(), present once
    // GetThumbnailsPath() has been called.
    EXPECT_FALSE(fs::exists(Root() + "/System/Thumbs"));
    EXPECT_TRUE(fs::is_directory(p.GetThumbnailsPath()));
}

TEST(PathInfoTest, AFolderThatCannotBeMadeIsRaisedToTheCaller) {
    testsupport::MarkInstalled();
    // A file where the data root should be.
    fs::create_directories(std::getenv("XDG_DATA_HOME"));
    { std::ofstream(Root()) << "in the way"; }
    EXPECT_THROW(PathInfo(), std::exception);
    fs::remove(Root());
    EXPECT_NO_THROW(PathInfo()); // a later call tries again
}

} // namespace
