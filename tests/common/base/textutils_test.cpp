/*
 * Checks the small text and file helpers with tables of inputs and expected results: splitting,
 * fault messages, tails, size texts, trimming, case folding, shortcuts and clipboard files. Two
 * helpers work on the caller's own variables, which the tests rely on: ParseItem shortens the text
 * it is given, and GetClipboardFiles adds to the list it is given.
 */
#include "common/base/textutils.h"

#include "common/base/fileutils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(TextUtils, ParseItem) {
    struct Case {
        std::string text, separator, item, rest;
    };
    const Case cases[] = {
        {"a|b|c", "|", "a", "b|c"},
        {"abc", "|", "abc", ""},
        {"key::value::x", "::", "key", "value::x"},
        {"|lead", "|", "", "lead"},
        {"trail|", "|", "trail", ""},
        {"", "|", "", ""},
        {"no separator given", "", "no separator given", ""}, // an empty separator is never found
    };
    for (const auto& c : cases) {
        // The item starts as junk so that a call which leaves it alone is caught, as for the empty
        // text, where it must become empty. With "key::value::x" the cut is at the first "::"
        // only, leaving "value::x" in text.
        std::string text = c.text, item = "junk";
        ParseItem(text, c.separator, item);
        EXPECT_EQ(item, c.item) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
    // A loop over ParseItem ends even with an empty separator.
    std::string text = "x|y", item;
    int rounds = 0;
    // The cap of ten rounds turns an endless loop into a failed check. The first round takes all
    // of "x|y" and empties the text, hence exactly one.
    while (!text.empty() && rounds < 10) {
        ParseItem(text, "", item);
        ++rounds;
    }
    EXPECT_EQ(rounds, 1);
}

TEST(TextUtils, BuildErrorEscapesItsMessage) {
    EXPECT_EQ(BuildError(3, "No access"),
              "<fault><faultcode>3</faultcode><faultstring>No access</faultstring></fault>");
    EXPECT_EQ(BuildError(1, "a<b & c>d"),
              "<fault><faultcode>1</faultcode><faultstring>a&lt;b &amp; c&gt;d</faultstring></fault>");
    // A message holding a closing tag must not end the faultstring early and add elements of its
    // own, so no raw tag may survive.
    EXPECT_EQ(BuildError(-2, "</faultstring><x/>").find("<x/>"), std::string::npos);
}

TEST(TextUtils, TailAndByteSizes) {
    // Positions count from 1, so 3 starts at 'c'. Zero acts like 1, and a position past the end
    // gives an empty text.
    EXPECT_EQ(Tail("abcdef", 3), "cdef");
    EXPECT_EQ(Tail("abcdef", 1), "abcdef");
    EXPECT_EQ(Tail("abcdef", 0), "abcdef");
    EXPECT_EQ(Tail("abcdef", 7), "");
    struct Size {
        std::uint32_t bytes;
        const char* text;
    };
    // From 1 KB up three digits are shown, and the rest is cut, not rounded: 12595 / 1024 is
    // 12.2998 and gives 12.2, and the largest 32-bit size gives 3.99 GB, not 4.00.
    const Size sizes[] = {{0, "0 bytes"},          {532, "532 bytes"},   {1023, "1023 bytes"},
                          {1024, "1.00 KB"},       {1536, "1.50 KB"},    {12595, "12.2 KB"},
                          {123456, "120 KB"},      {1048576, "1.00 MB"}, {1073741824, "1.00 GB"},
                          {4294967295u, "3.99 GB"}};
    for (const auto& s : sizes)
        EXPECT_EQ(ByteSizeToText(s.bytes), s.text) << s.bytes;
}

// The folds and the trimming every layer shares: peers' and files' names fold as ASCII only (a
// UTF-8 character's bytes are never touched), the user's own text folds as Unicode says.
TEST(TextUtils, TrimAndFold) {
    // Trimming takes control characters such as \x01 as well as blanks, but leaves the UTF-8
    // no-break space C2 A0. Both folds are given the untrimmed input, so their columns keep the
    // outer blanks.
    struct {
        std::string in, trimmed, ascii, user;
    } cases[] = {
        {"  Name\t", "Name", "  name\t", "  name\t"},
        {"\r\n\v\f x y \x01", "x y", "\r\n\v\f x y \x01", "\r\n\v\f x y \x01"},
        {"", "", "", ""},
        {" \t ", "", " \t ", " \t "},
        {"\xC3\x84rger.TXT", "\xC3\x84rger.TXT", "\xC3\x84rger.txt", "\xC3\xA4rger.txt"}, // "Ärger.TXT"
        {"\xCE\xA3\xCE\xB1", "\xCE\xA3\xCE\xB1", "\xCE\xA3\xCE\xB1",
         "\xCF\x83\xCE\xB1"}, // Greek capital sigma
        {"\xC2\xA0nbsp\xC2\xA0", "\xC2\xA0nbsp\xC2\xA0", "\xC2\xA0nbsp\xC2\xA0", "\xC2\xA0nbsp\xC2\xA0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimText(c.in), c.trimmed) << c.in;
        EXPECT_EQ(TrimView(c.in), c.trimmed) << c.in;
        EXPECT_EQ(AsciiLower(c.in), c.ascii) << c.in;
        EXPECT_EQ(UserTextLower(c.in), c.user) << c.in;
    }
}

TEST(FileUtils, ShortcutsDirectoriesAndClipboard) {
    namespace fs = std::filesystem;
    const std::string home = std::getenv("HOME");
    const std::string file = home + "/file.txt";
    std::ofstream(file) << "x";
    fs::create_symlink(file, home + "/link");
    EXPECT_TRUE(IsShortcut(home + "/link"));
    EXPECT_FALSE(IsShortcut(file));
    EXPECT_FALSE(IsShortcut(home + "/missing"));
    // A link whose target is gone does not count as a shortcut, so a true answer also means that
    // the target exists.
    fs::create_symlink(home + "/gone", home + "/dangling");
    EXPECT_FALSE(IsShortcut(home + "/dangling"));
    EXPECT_TRUE(IsDirectory(home));
    EXPECT_FALSE(IsDirectory(file));
    EXPECT_FALSE(IsDirectory(home + "/missing"));

    // The entry already in the list shows that found files are appended and nothing is cleared.
    std::vector<std::string> files{"kept"};
    GetClipboardFiles(files); // no GUI application: nothing added
    EXPECT_EQ(files, std::vector<std::string>{"kept"});
    SetClipboardFilesProvider([] { return std::vector<std::string>{"/a", "/b"}; });
    GetClipboardFiles(files);
    // The provider is set for the whole process, so it is removed before the check to keep it from
    // reaching later tests.
    SetClipboardFilesProvider(nullptr);
    EXPECT_EQ(files, (std::vector<std::string>{"kept", "/a", "/b"}));
}

} // namespace
