// Texts in fixed block fields: cut on a character boundary, and never read past their field.
#include "common/settings/blockfields.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(BlockFields, CutOnACharacterBoundary) {
    const struct {
        std::string text;
        std::size_t max;
        std::string cut;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abcdef", 3, "abc"},
        {"ab\xC3\xA9", 3, "ab"}, // a two-byte character split: left out
        {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"}, // three-byte characters
        {"\xF0\x9F\x98\x80x", 3, ""},                    // a four-byte character
        {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
        {"abc", 0, ""},
        // Bytes that are not UTF-8 have no character to keep whole: cut at the limit, never
        // stepped back over (a run of continuation bytes once cut the whole text away).
        {std::string(300, '\x80'), 255, std::string(255, '\x80')},
        {"ab\x80\x80\x80\x80\x80", 4, "ab\x80\x80"},
        {"a\xC3\x80\x80\x80", 3, "a\xC3\x80"}, // a whole character, stray bytes after it
        {"a\xC3\xA9\x80\x80", 4, "a\xC3\xA9\x80"},
        {"\xE2\x82xyz", 1, ""}, // the cut falls inside a (short) three-byte character
    };
    for (const auto& c : cases)
        EXPECT_EQ(blockfields::CutUtf8(c.text, c.max), c.cut) << c.text << " " << c.max;
}

TEST(BlockFields, ShortStringsAndCharFields) {
    alignas(8) std::array<unsigned char, 32> block{};
    block.fill(0xEE);
    blockfields::WriteShortString(block.data(), 2, 10, "hello");
    EXPECT_EQ(block[2], 5);
    EXPECT_EQ(block[8], 0);     // the rest of the field is cleared
    EXPECT_EQ(block[13], 0xEE); // and nothing after it is touched
    EXPECT_EQ(blockfields::ReadShortString(block.data(), 2, 10), "hello");
    block[2] = 200; // a length beyond the field, as a fault or another process might leave it
    EXPECT_EQ(blockfields::ReadShortString(block.data(), 2, 10).size(), 10u);

    blockfields::WriteCharField(block.data(), 16, 6, "abcdefgh"); // at most 5 characters
    EXPECT_EQ(blockfields::ReadCharField(block.data(), 16, 6), "abcde");
    EXPECT_EQ(block[21], 0);
    EXPECT_EQ(block[22], 0xEE);
    block[21] = 'z'; // no terminator left in the field
    EXPECT_EQ(blockfields::ReadCharField(block.data(), 16, 6), "abcde");
}

} // namespace
