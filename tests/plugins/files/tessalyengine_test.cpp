// Pieces of the file-serving plug-in that need no host: number fields and drop-box names.

#include "plugins/files/fsrequest.h"
#include "plugins/files/tessalyaccess.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

// An empty optional stands for text that is no number, so a refused field cannot be taken for a
// real 0 or -1. The table sets each limit beside its neighbour: 2147483647 parses and 2147483648
// does not. Blanks around the digits and a leading sign are accepted; hex, fractions and trailing
// letters are not.
TEST(FSRequest, NumbersAreDecimal32BitIntegers) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {{"42", 42},         {" -7 ", -7},        {"+3", 3},   {"2147483647", 2147483647},
                 {"2147483648", {}}, {"-2147483649", {}}, {"abc", {}}, {"", {}},
                 {"12x", {}},        {"0x10", {}},        {"1.5", {}}, {"99999999999999999999", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseFSNumber(c.text), c.value);
    }
    // Offsets are 64-bit: 2 GiB and beyond keep their value.
    struct Case64 {
        const char* text;
        std::optional<std::int64_t> value;
    } cases64[] = {{"2147483648", 2147483648LL},
                   {"3221225472", 3221225472LL},
                   {"9223372036854775807", INT64_MAX},
                   {"-9223372036854775808", INT64_MIN},
                   {"9223372036854775808", {}},
                   {"99999999999999999999", {}},
                   {"1e9", {}}};
    for (const Case64& c : cases64) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseFSNumber64(c.text), c.value);
    }
    // Three kinds of field in one body: a negative id, a text that is no number, and an empty
    // element, which Has still counts as present.
    TFSRequest r("<VXMessage><fileid>-1</fileid><folder>x</folder><start/></VXMessage>");
    EXPECT_FALSE(r.Id("fileid")); // -1 is not a number for ids
    // "x" does not parse, so the default handed in comes back.
    EXPECT_EQ(r.Number("folder", 0), 0);
    EXPECT_TRUE(r.Has("start"));
    EXPECT_FALSE(r.Has("user"));
    // An absent id and a malformed one both give an empty optional; a caller that must tell them
    // apart has to ask Has as well.
    EXPECT_FALSE(r.Id("missing"));
}

// The messages our peers send are read without a DOM, every field as the DOM reads it; others, and
// the record of a field with attributes, through the DOM as before.
TEST(FSRequest, ReadsOurMessagesWithoutADomAsTheDomDoes) {
    // What sends a message to the DOM here is an attribute, a numeric reference such as &#98; or a
    // value of one blank. The named entity &amp;, repeated fields, line ends and raw UTF-8 bytes
    // stay flat.
    const struct {
        std::string text;
        bool flat;
    } cases[] = {
        {"<VXMessage><user>bob</user><fileid>3</fileid><start>0</start><blocksize>1</blocksize></VXMessage>",
         true},
        {"<VXMessage><fileid>-1</fileid><folder>x</folder><start/><handle></handle></VXMessage>", true},
        {"<VXMessage><user>a&amp;b</user><user>c</user><mode>\r\n 7 "
         "\n</mode><item>\xC3\xA9</item></VXMessage>",
         true},
        {"<Other><blocksize>99999999999</blocksize></Other>", true}, // the root's name is not looked at
        {"<VXMessage><user>bob</user><content bytesToWrite=\"3\" data=\"abc\"/></VXMessage>", false},
        {"<VXMessage><user>bob</user><content>abc</content></VXMessage>", true},
        {"<VXMessage><user>&#98;ob</user></VXMessage>", false},
        {"<VXMessage><user> </user></VXMessage>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same text is read twice, once by whichever way the constructor picks and once with
        // the DOM forced, so the DOM's answers serve as the expected values.
        const TFSRequest flat(c.text, "bob");
        const TFSRequest dom = TFSRequest::WithDom(c.text, "bob");
        EXPECT_EQ(flat.IsFlat(), c.flat);
        EXPECT_FALSE(dom.IsFlat());
        // The requester is the constructor's second argument, not the user field: it is bob even
        // where the field says a&amp;b or is missing.
        EXPECT_EQ(flat.Requester(), "bob");
        for (const char* field :
             {"user", "fileid", "folder", "start", "blocksize", "handle", "mode", "item"}) {
            SCOPED_TRACE(field);
            EXPECT_EQ(flat.Has(field), dom.Has(field));
            EXPECT_EQ(flat.Text(field), dom.Text(field));
            // The default 5 occurs as a value in none of the cases, so falling back to it cannot
            // pass for a parsed number.
            EXPECT_EQ(flat.Number(field, 5), dom.Number(field, 5));
            EXPECT_EQ(flat.Id(field), dom.Id(field));
        }
        // The record's XML is compared so that attributes count too. Messages without a content
        // field also pass here, so Field must return a record for an absent name.
        EXPECT_EQ(flat.Field("content")->GetXml(), dom.Field("content")->GetXml());
    }
    const TFSRequest read("<VXMessage><user>a&amp;b</user><user>c</user><mode>1\n2</mode></VXMessage>");
    EXPECT_EQ(read.Text("user"), "a&b"); // the first
    // A lone line feed inside a value comes out as carriage return and line feed.
    EXPECT_EQ(read.Text("mode"), "1\r\n2");
    EXPECT_THROW(TFSRequest("<VXMessage><user>a</VXMessage>"), EXML);
}

// The number goes before the extension and counts up from 1 until the name is free.
TEST(Dropbox, UniqueNamesSkipFilesAndPendingUploads) {
    const std::string folder = testsupport::TestHome() + "/box";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(GetUniqueFilename(folder, "report.doc"), "report.doc");
    std::ofstream(folder + "/report.doc") << "x";
    EXPECT_EQ(GetUniqueFilename(folder, "report.doc"), "report[1].doc");
    // Just the pending upload exists under this name, not the finished file, and that alone is
    // enough to move on to report[2].doc.
    std::ofstream(PendingUploadPath(folder, "report[1].doc")) << "";
    EXPECT_EQ(GetUniqueFilename(folder, "report.doc"), "report[2].doc");
    std::ofstream(folder + "/noext") << "x";
    EXPECT_EQ(GetUniqueFilename(folder, "noext"), "noext[1]");

    // Refused are names that could leave the folder (either slash, the dot names), any leading
    // dot, a line feed and the empty name.
    for (const char* bad : {"", ".", "..", "../a", "a/b", "a\\b", ".x", "a\nb"})
        EXPECT_FALSE(IsPlainDropboxName(bad)) << bad;
    EXPECT_TRUE(IsPlainDropboxName("photo.jpg"));
    EXPECT_FALSE(IsPlainDropboxName(std::string(256, 'a')));
}

// Uploads an earlier run left pending are removed; finished files and other hidden files stay.
TEST(Dropbox, LeftoverUploadsAreRemoved) {
    const std::string folder = testsupport::TestHome() + "/box";
    std::filesystem::create_directories(folder);
    const std::string left = PendingUploadPath(folder, "half.txt");
    std::ofstream(left) << "half";
    std::ofstream(folder + "/done.txt") << "whole";
    std::ofstream(folder + "/.qvpart") << "not an upload";
    std::ofstream(folder + "/.settings") << "kept";
    // A folder at a pending upload's path is no upload, so the clean-up has to leave it.
    std::filesystem::create_directory(PendingUploadPath(folder, "dir"));
    RemoveLeftoverUploads(folder);
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(folder + "/done.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/.qvpart"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/.settings"));
    EXPECT_TRUE(std::filesystem::exists(PendingUploadPath(folder, "dir")));
    RemoveLeftoverUploads(folder + "/missing"); // no drop box yet: nothing
}
