/*
 * Checks that a nickname lookup answers from the profile store and falls back to the id itself
 * when the store has no row or holds an empty nickname.
 */
#include "sharing/nickname.h"

#include "common/base/pathinfo.h"
#include "common/db/userinfo.h"
#include "sharing/profiletable.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(NickName, FromTheProfileStoreElseTheId) {
    testsupport::MarkInstalled();
    SetLocalUserId({"me"});
    // An empty id does not even open the store.
    EXPECT_EQ(GetNickName(""), "");
    EXPECT_FALSE(std::filesystem::exists(PathInfo().GetProfileDBPath()));
    {
        // The scope destroys this table object before the lookups run, so they have to find the
        // rows in the store itself.
        TProfileTable profiles;
        profiles.AddRecord("ann", "Ann Smith", "", "", "", "", "Annie", "{A}", false);
        profiles.AddRecord("o'hara", "", "", "", "", "", "Scarlett", "{O}", false);
        profiles.AddRecord("nonick", "No Nick", "", "", "", "", "", "{N}", false);
    }
    EXPECT_EQ(GetNickName("ann"), "Annie");
    EXPECT_EQ(GetNickName("o'hara"), "Scarlett");
    EXPECT_EQ(GetNickName("stranger"), "stranger");
    EXPECT_EQ(GetNickName("nonick"), "nonick"); // an empty nickname shows the id
}

} // namespace
