/*
 * Checks XML files and the text helpers around them. Records are formatted, saved, loaded again
 * and compared both as documents and as exact file bytes, including what stays on disk when
 * loading or saving fails. The helper tests run escaping and date texts in both directions, so one
 * table of cases covers writer and reader, while the HTML and URL forms are checked one way only.
 */
#include "common/xml/xmlfile.h"

#include "common/base/binarytext.h"
#include "common/base/datetime.h"
#include "common/xml/xmlutils.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Binary mode keeps line ends as they are on disk, so the comparisons are exact. A file that can't
// be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held; the stream closes on return, so the content can be read back at
// once.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary);
    f << content;
}

TEST(XmlFormatted, IndentsElementsByTheirDepthInTheDocument) {
    IXmlRecordPtr db = TXmlDatabase::Create("<r><a>x</a><b><c/></b></r>");
    // Each level adds four spaces after a line break, the first line included: b at depth 1 gets
    // four, c at depth 2 gets eight.
    EXPECT_EQ(db->GetFormattedXml(), "\n<r>\n    <a>x</a>\n    <b>\n        <c/>\n    </b>\n</r>");
    // A nested record is indented as deep as it sits in the whole document.
    EXPECT_EQ(db->Find("b")->GetFormattedXml(), "\n    <b>\n        <c/>\n    </b>");

    struct Case {
        const char* xml;
        const char* formatted;
    };
    // Text alone in its element is trimmed and its blank runs become one space. Beside child
    // elements it keeps its edge blanks, so " tail" shows five spaces: four of indent and its own.
    // Processing instructions are dropped, and blank text goes even under xml:space='preserve'.
    const Case cases[] = {
        {"<a k='v&amp;&quot;'>  some\n  spaced   text </a>", "\n<a k=\"v&amp;&quot;\">some spaced text</a>"},
        {"<a>x<![CDATA[ <y> ]]>z</a>", "\n<a>x &lt;y&gt; z</a>"},
        {"<a><b>  </b><c xml:space='preserve'>  </c></a>",
         "\n<a>\n    <b/>\n    <c xml:space=\"preserve\"/>\n</a>"},
        {"<a>mixed <b>bold</b> tail</a>", "\n<a>\n    mixed \n    <b>bold</b>\n     tail\n</a>"},
        {"<a><!--note--><b/><?pi data?></a>", "\n<a>\n    <!--note-->\n    <b/>\n</a>"},
        {"<a>t<!--c--></a>", "\n<a>t\n    <!--c--></a>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TXmlDatabase::Create(c.xml)->GetFormattedXml(), c.formatted) << c.xml;

    // Formatted text parses back to the same document.
    IXmlRecordPtr deep = TXmlDatabase::Create("<a><b><c><d x='1'>v</d></c></b><e/></a>");
    EXPECT_EQ(TXmlDatabase::Create(deep->GetFormattedXml())->GetXml(), deep->GetXml());
}

TEST(XmlFile, CreateReadsOrStartsEmpty) {
    const std::string path = testsupport::TestHome() + "/message.xml";
    TXmlFilePtr fresh = TXmlFile::Create(path);
    EXPECT_EQ(fresh->GetFileName(), path);
    EXPECT_EQ(fresh->GetXml(), "<XmlDatabase/>");
    EXPECT_FALSE(std::filesystem::exists(path)); // nothing written until Save

    fresh->SetString("subject", "Hello & welcome");
    fresh->SetDateTime("date", EncodeDateTime(2007, 3, 2, 9, 5, 3));
    // True writes the indented form; false, used further down, writes everything on one line with
    // no leading line break.
    fresh->Save(true);
    EXPECT_EQ(
        ReadFile(path),
        "\n<XmlDatabase>\n    <subject>Hello &amp; welcome</subject>\n    <date>2007-03-02 09:05:03</date>\n"
        "</XmlDatabase>");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask strips the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TXmlFilePtr again = TXmlFile::Create(path);
    EXPECT_EQ(again->GetString("subject"), "Hello & welcome");
    EXPECT_EQ(again->GetXml(), fresh->GetXml()); // indentation does not come back as text
    again->SetString("subject", "Changed");
    again->Save(false);
    EXPECT_EQ(ReadFile(path),
              "<XmlDatabase><subject>Changed</subject><date>2007-03-02 09:05:03</date></XmlDatabase>");
    // No temporary file is left beside it.
    int files = 0;
    // rfind from position 0 is a prefix test, so a leftover named message.xml plus a suffix would
    // be counted too.
    for (auto& e : std::filesystem::directory_iterator(testsupport::TestHome()))
        files += e.path().filename().string().rfind("message.xml", 0) == 0;
    EXPECT_EQ(files, 1);

    // An empty file reads as the empty document.
    WriteFile(path, "");
    EXPECT_EQ(TXmlFile::Create(path)->GetName(), "XmlDatabase");
}

TEST(XmlFile, ErrorsLeaveTheFileAlone) {
    const std::string path = testsupport::TestHome() + "/bad.xml";
    WriteFile(path, "<a><b></a>");
    EXPECT_THROW(TXmlFile::Create(path), EXML);
    EXPECT_THROW(TXmlFile::Create(testsupport::TestHome()), Exception); // a folder

    const std::string good = testsupport::TestHome() + "/good.xml";
    WriteFile(good, "<keep/>");
    TXmlFilePtr file = TXmlFile::Create(good);
    file->Delete();
    EXPECT_THROW(file->Save(false), EXML); // a null record never empties the file
    EXPECT_EQ(ReadFile(good), "<keep/>");

    // Create accepts a path whose folder is missing, since it writes nothing; the error comes from
    // Save.
    TXmlFilePtr nowhere = TXmlFile::Create(testsupport::TestHome() + "/no/such/folder/x.xml");
    EXPECT_THROW(nowhere->Save(false), Exception);
}

TEST(XmlUtils, Escaping) {
    struct Case {
        std::string text, escaped;
    };
    const Case cases[] = {
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
        {"&lt;", "&amp;lt;"},
        {"plain | pipe", "plain | pipe"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XmlEscape(c.text), c.escaped);
        EXPECT_EQ(XmlUnescape(c.escaped), c.text);
    }
    EXPECT_EQ(XmlEscapeWithPipe("a|b&c"), "a&pipe;b&amp;c");
    EXPECT_EQ(XmlUnescapeWithPipe("a&pipe;b&amp;c"), "a|b&c");
    // Without the pipe variant, &pipe; is an unknown entity and stays as written.
    EXPECT_EQ(XmlUnescape("a&pipe;b"), "a&pipe;b");
    // Decoding is a single pass: &amp; gives "&", and the "&pipe;" formed that way is not decoded
    // again into "|".
    EXPECT_EQ(XmlUnescapeWithPipe("&amp;pipe;"), "&pipe;");
    EXPECT_EQ(XmlUnescape("&amp;amp;&bogus;&"), "&amp;&bogus;&");
    EXPECT_EQ(XmlUnescape("one\ntwo\r\nthree\rfour"), "one\r\ntwo\r\nthree\r\nfour");
    // Escaping then unescaping gives the text back (line breaks made CR LF).
    std::string all;
    // CR and LF are left out because unescaping turns each lone one into CR LF, which would break
    // the equality.
    for (int i = 1; i < 128; ++i)
        if (i != '\r' && i != '\n')
            all += static_cast<char>(i);
    EXPECT_EQ(XmlUnescapeWithPipe(XmlEscapeWithPipe(all)), all);
    EXPECT_EQ(XmlUnescape(XmlEscape(all)), all);
}

TEST(XmlUtils, HtmlAndUrls) {
    EXPECT_EQ(TextToHtml("a<b> & \"q\" 'x'\r\nnext\nlast\tend"),
              "a&lt;b&gt; &amp; &quot;q&quot; 'x'<br>next<br>last&nbsp;&nbsp;end");
    // A lone CR followed by a CR LF pair makes two breaks, not three.
    EXPECT_EQ(TextToHtml("\r\r\n"), "<br><br>");
    EXPECT_EQ(UrlEscape("a b/c%d"), "a+b%2Fc%25d");
    // A space is written as "+", so a real plus must become %2B to stay distinct.
    EXPECT_EQ(UrlEscape("x\\y&z+w"), "x%5Cy%26z%2Bw");
    // "#" and "?" would cut a name into a fragment or a query.
    EXPECT_EQ(UrlEscape("caf\xc3\xa9 ?=#1"), "caf\xc3\xa9+%3F=%231");
}

TEST(XmlUtils, DateTexts) {
    struct Case {
        TDateTime value;
        const char* ymd;
        const char* dmy;
    };
    // Midnight is written without a time. 29 December 1899 lies before day zero of TDateTime, so
    // its value is negative and its time part needs care. Zero itself stands for no date: it gives
    // an empty text, and an empty text reads back as 0.
    const Case cases[] = {
        {EncodeDateTime(2007, 3, 2), "2007-03-02", "02/03/2007"},
        {EncodeDateTime(2007, 3, 2, 9, 5, 3), "2007-03-02 09:05:03", "02/03/2007 09:05:03"},
        {EncodeDateTime(1899, 12, 29, 23, 59, 59), "1899-12-29 23:59:59", "29/12/1899 23:59:59"},
        {EncodeDateTime(2000, 2, 29, 0, 0, 1), "2000-02-29 00:00:01", "29/02/2000 00:00:01"},
        {0, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeToYMDText(c.value), c.ymd);
        EXPECT_EQ(DateTimeToDMYText(c.value), c.dmy);
        EXPECT_EQ(YMDTextToDateTime(c.ymd), c.value) << c.ymd;
        EXPECT_EQ(DMYTextToDateTime(c.dmy), c.value) << c.dmy;
    }
    // Only positions count; a field that is not a number reads as 0.
    EXPECT_EQ(YMDTextToDateTime("2007x03y02T09.05.03"), EncodeDateTime(2007, 3, 2, 9, 5, 3));
    EXPECT_EQ(YMDTextToDateTime("2007-03-02 xx:05:03"), EncodeDateTime(2007, 3, 2, 0, 5, 3));
    // A day the month doesn't have is refused, not carried over into March.
    EXPECT_THROW(YMDTextToDateTime("2007-02-30"), EConvertError);
    EXPECT_THROW(YMDTextToDateTime("garbage"), EConvertError);
    EXPECT_THROW(DMYTextToDateTime("31/04/2007"), EConvertError);
}

} // namespace
