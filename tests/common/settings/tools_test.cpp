/*
 * Checks the password generator, the string list helpers and the writer of encoded ini values.
 * Generated texts are random, so those tests repeat many rounds and check the form of each text
 * and that keys do not recur, not fixed results. The list tests look at matching, at ownership and
 * at null entries. The ini tests write to the settings file of the test's own home and compare it
 * whole, so a change to any neighbouring line shows up.
 */
#include "common/settings/tools.h"

#include "common/base/pathinfo.h"
#include "common/crypto/bkpwdgen.h"
#include "common/crypto/vxsecurity.h"
#include "platform/files.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

// Ten characters, the doubled backslash being one. A special character the generator used outside
// this set would not be counted below.
const std::string kSpecial = "*.:()/\\%&+";

bool IsSpecial(char c) {
    return kSpecial.find(c) != std::string::npos;
}

TEST(PwdGen, LengthBounds) {
    TBKPwdGen gen;
    EXPECT_EQ(gen.Length(), 6);
    EXPECT_TRUE(gen.Digits);
    EXPECT_FALSE(gen.Special);
    EXPECT_TRUE(gen.SmallLetters);
    for (int ok : {3, 65}) {
        gen.SetLength(ok);
        EXPECT_EQ(gen.Length(), ok);
    }
    // A refused length raises and leaves the old one in place. That is 65 here, the last value the
    // loop above set.
    for (int bad : {2, 66, 0, -1}) {
        EXPECT_THROW(gen.SetLength(bad), EWrongLength);
        EXPECT_EQ(gen.Length(), 65);
    }
}

TEST(PwdGen, TextsFollowTheirOptions) {
    // Length 3 with digits and a special character is the tightest case: the leading capital and
    // the one special character leave a single place, which has to be the digit.
    struct Case {
        int length;
        bool digits, special, small;
    };
    const Case cases[] = {
        {64, true, true, true},   // discovery and conversation keys
        {12, false, false, true}, // generated passwords
        {3, false, true, true},   // special without digits: no digit position at all
        {10, false, true, false}, {3, true, true, false}, {6, true, false, true},
    };
    for (const auto& c : cases) {
        TBKPwdGen gen;
        gen.SetLength(c.length);
        gen.Digits = c.digits;
        gen.Special = c.special;
        gen.SmallLetters = c.small;
        for (int round = 0; round < 300; ++round) {
            gen.Generate();
            const std::string& t = gen.Password();
            ASSERT_EQ(t.size(), static_cast<std::size_t>(c.length));
            EXPECT_TRUE(t[0] >= 'A' && t[0] <= 'Z') << t;
            int specials = 0, digits = 0, small = 0;
            for (std::size_t i = 0; i < t.size(); ++i) {
                specials += IsSpecial(t[i]);
                digits += t[i] >= '0' && t[i] <= '9';
                small += t[i] >= 'a' && t[i] <= 'z';
                EXPECT_NE(t[i], ' ') << t;
                // Equal neighbours are ruled out only when small letters are on. The first
                // character has none before it to compare with.
                if (c.small && i > 0) {
                    EXPECT_NE(t[i], t[i - 1]) << t;
                }
            }
            EXPECT_EQ(specials, c.special ? 1 : 0) << t;
            if (c.digits) {
                EXPECT_GE(digits, 1) << t;
            } else {
                EXPECT_EQ(digits, 0) << t;
            }
            if (!c.small) {
                EXPECT_EQ(small, 0) << t;
            }
        }
    }
}

TEST(PwdGen, DiscoveryKeysMadeBackToBackDiffer) {
    TBKPwdGen gen;
    gen.SetLength(64);
    gen.Special = true;
    std::set<std::string> keys;
    // The set drops duplicates, so 100 entries at the end mean that no key came twice, even from
    // calls this close together.
    for (int i = 0; i < 100; ++i) {
        gen.Generate();
        keys.insert(gen.Password());
    }
    EXPECT_EQ(keys.size(), 100u);
    // Two separate generators, as the lock box and a conversation use them.
    TBKPwdGen a, b;
    a.SetLength(64);
    b.SetLength(64);
    a.Generate();
    b.Generate();
    EXPECT_NE(a.Password(), b.Password());
}

// The keys the discovery service and every conversation hold: the 64-character form with a
// digit, one special character and small letters, a new one each time.
TEST(PwdGen, GeneratedKeysHaveTheKeysForm) {
    std::set<std::string> keys;
    for (int i = 0; i < 200; ++i) {
        const std::string key = GenerateKey();
        // Stops the test on a wrong size, so the first character is not read from an empty key.
        ASSERT_EQ(key.size(), 64u) << key;
        EXPECT_TRUE(key[0] >= 'A' && key[0] <= 'Z') << key;
        EXPECT_EQ(std::count_if(key.begin(), key.end(), IsSpecial), 1) << key;
        EXPECT_TRUE(std::any_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) << key;
        EXPECT_TRUE(std::any_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << key;
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 200u);
}

// Case is ignored and the first match wins: "bob" gives 1 although "BOB" stands at 2. An empty
// text is found only where the list has an empty entry, otherwise the result is -1.
TEST(Tools, IndexOfText) {
    const TStringList list = {"alice", "Bob", "BOB", "carol"};
    struct Case {
        const char* text;
        int index;
    };
    const Case cases[] = {{"ALICE", 0}, {"bob", 1}, {"Carol", 3}, {"dave", -1}, {"", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(Tools::IndexOfText(c.text, list), c.index) << c.text;
    EXPECT_EQ(Tools::IndexOfText("", {"x", ""}), 1);
}

TEST(Tools, ListsOfStringLists) {
    TStringLists source;
    source.push_back(std::make_unique<TStringList>(TStringList{"a", "b"}));
    source.push_back(nullptr);
    source.push_back(std::make_unique<TStringList>(TStringList{"c"}));
    TStringLists target;
    target.push_back(std::make_unique<TStringList>(TStringList{"kept"}));
    // Appends to what the target already holds: one list kept and three added make four. The null
    // entry arrives as an empty list, so positions still line up and the copy can be dereferenced.
    Tools::CopyStringLists(source, target);
    ASSERT_EQ(target.size(), 4u);
    EXPECT_EQ(*target[0], TStringList{"kept"});
    EXPECT_EQ(*target[1], (TStringList{"a", "b"}));
    EXPECT_TRUE(target[2]->empty());
    EXPECT_EQ(*target[3], TStringList{"c"});
    // Copies, not shared lists.
    source[0]->push_back("z");
    EXPECT_EQ(target[1]->size(), 2u);

    // Empties the lists but keeps the entries themselves, and passes over the null one.
    Tools::ClearEach(source);
    EXPECT_TRUE(source[0]->empty());
    EXPECT_EQ(source[1], nullptr);
    EXPECT_TRUE(source[2]->empty());

    auto owned = std::make_unique<TStringLists>(std::move(target));
    owned->push_back(nullptr);
    // Resets the caller's pointer after freeing. A null item inside the list and, below, a null
    // list are both accepted.
    Tools::FreeListAndItems(owned);
    EXPECT_EQ(owned, nullptr);
    std::unique_ptr<TStringLists> none;
    Tools::FreeListAndItems(none);
}

// An existing key is replaced where it stands and takes the caller's spelling, while the section
// header keeps its own. A new key goes behind the last line of its section, before the blank line,
// and a new section goes to the end of the file.
TEST(Tools, WriteEncodedIniString) {
    testsupport::MarkInstalled();
    // Drops the cached paths, so that they are worked out again for the installed home.
    ResetPathInfo();
    const std::string path = PathInfo().GetGUIPath();
    // Names compare without regard to case; other sections and lines are kept.
    platform::AtomicWriteFile(path, "; settings of the windows\r\n[Window]\r\nLeft=10\r\n\r\n[settings]\r\n"
                                    "qvversion=old\r\n\r\n[Last]\r\nX=1\r\n");
    Tools::WriteEncodedIniString("SETTINGS", "QVVersion", "1.23");
    Tools::WriteEncodedIniString("SETTINGS", "Other", "x");
    Tools::WriteEncodedIniString("New", "Key", "y");
    std::string file;
    ASSERT_TRUE(platform::ReadWholeFile(path, file));
    EXPECT_EQ(file, "; settings of the windows\r\n[Window]\r\nLeft=10\r\n\r\n[settings]\r\nQVVersion=" +
                        VXInternalEncodeString("1.23") + "\r\nOther=" + VXInternalEncodeString("x") +
                        "\r\n\r\n[Last]\r\nX=1\r\n\r\n[New]\r\nKey=" + VXInternalEncodeString("y") + "\r\n");

    // A new file.
    std::filesystem::remove(path);
    Tools::WriteEncodedIniString("SETTINGS", "QVVersion", "1.24");
    ASSERT_TRUE(platform::ReadWholeFile(path, file));
    // With no file to follow, the lines end in LF alone, whereas the lines added to the CR LF file
    // above took its line ends.
    EXPECT_EQ(file, "[SETTINGS]\nQVVersion=" + VXInternalEncodeString("1.24") + "\n");
}

TEST(Tools, WriteEncodedIniStringReportsAFileItCannotWrite) {
    // Not installed: the data folders do not exist.
    EXPECT_THROW(Tools::WriteEncodedIniString("SETTINGS", "QVVersion", "1.23"), Exception);
}

} // namespace
