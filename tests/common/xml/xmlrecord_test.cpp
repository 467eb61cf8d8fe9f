/*
 * Exercises XML records, the handles through which callers read and change nodes of a parsed
 * document by path. A test parses a short text, works on it, then compares values or the text the
 * tree writes back, so an unwanted side effect shows up in the comparison. Find is the centre:
 * reads and writes take the same kind of path, and its mode decides whether a missing node raises,
 * gives a null record or gets built. Many tests keep a second record across a removal, rename or
 * move, because a record must go on reading its node after that node has left the tree.
 */
#include "common/xml/xmlrecord.h"

#include "common/base/binarytext.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

// Gives the record of the document element rather than of the document node, so paths in the tests
// start below the outermost tag: in "<r><a/></r>" the path "a" finds the child.
IXmlRecordPtr Doc(const std::string& text) {
    return TXmlDatabase::Create(text);
}

// Empty text does not raise. It gives a document whose element has the default name, and the
// parent of that element is an empty reference.
TEST(XmlRecord, EmptyTextIsAnEmptyXmlDatabase) {
    IXmlRecordPtr db = Doc("");
    EXPECT_EQ(db->GetName(), "XmlDatabase");
    EXPECT_EQ(db->GetXml(), "<XmlDatabase/>");
    EXPECT_TRUE(db->IsRoot());
    EXPECT_EQ(db->GetParent().get(), nullptr);
}

TEST(XmlRecord, ReadingPaths) {
    IXmlRecordPtr db = Doc("<r><a b=\"x\">t1<c>t2</c></a><n>42</n><n>7</n><item id='7' k=\"q\">seven</item>"
                           "<item id='8'>eight</item><m><x>1</x><y>2</y></m></r>");
    // A path and the text GetString must give for it on the document above.
    struct Case {
        const char* path;
        const char* text;
    };
    // Paths are relative to r's children. The case "c" reads as empty although a c exists inside
    // a, because a path step looks one level down unless told otherwise.
    const Case cases[] = {
        {"a/@b", "x"},
        {"a", "t1t2"}, // an element's text is all its descendants' text
        {"a/c", "t2"},
        {"c", ""},
        {"n", "42"}, // the first in document order
        {"item[@id='8']", "eight"},
        {"item[@id=\"7\"]/@k", "q"},
        {"item[@id='7'&&@k='q']", "seven"}, // "&&" reads as "and"
        {"item[@id='7' && @k='x']", ""},
        {"m[x=1]/y", "2"}, // a numeric comparison goes to the XPath engine
        {"m[x='1'&&y='2']/x", "1"},
        {"*[2]", "42"},
        {"./n", "42"},
        {"n[last()]", "7"},
        {"", "t1t2427seveneight12"}, // an empty path reads the node itself
    };
    for (const auto& c : cases)
        EXPECT_EQ(db->GetString(c.path), c.text) << c.path;
    // A missing node reads as zero here, just as it reads as empty text through GetString.
    EXPECT_EQ(db->GetInteger("c"), 0);
    EXPECT_EQ(db->GetInteger("n"), 42);
}

TEST(XmlRecord, InvalidPathsRaise) {
    IXmlRecordPtr db = Doc("<r/>");
    // A bad path raises, while a well-formed path that matches nothing merely reads as empty.
    // "count(a)" is correct XPath but yields a number and no nodes, so it counts as bad too, and
    // deep nesting must end in an error as well.
    for (const char* p : {"a[", "a/'", "///", "count(a)", "a[@x='1'", "((((((((((((((((((((((((((((((((((a"})
        EXPECT_THROW(db->GetString(p), EXML) << p;
    // The explicit length keeps the zero byte in the path. A plain literal would stop at "a",
    // which is a valid path that reads as empty and raises nothing.
    EXPECT_THROW(db->GetString(std::string("a\0b", 3)), EXML);
    EXPECT_THROW(db->Find("undefined:prefix"), EXML);
    // Namespace nodes would be copies owned by the engine's result: never handed out.
    EXPECT_TRUE(db->Find("namespace::*", kXmlFindNull)->IsNull());
}

TEST(XmlRecord, LineBreaksReadAsCrLf) {
    // A parser turns a literal CR LF into LF, but a CR written as &#13; survives parsing. Reading
    // must therefore widen a lone CR as well as a lone LF, without doubling either.
    IXmlRecordPtr db = Doc("<r a='x&#10;y'>one\ntwo\r\nthree&#13;four</r>");
    EXPECT_EQ(db->GetString(""), "one\r\ntwo\r\nthree\r\nfour");
    EXPECT_EQ(db->GetText(), "one\r\ntwo\r\nthree\r\nfour");
    EXPECT_EQ(db->GetString("@a"), "x\r\ny");
}

TEST(XmlRecord, SettingAttributesAndElements) {
    IXmlRecordPtr db = Doc("<r b='1'/>");
    // An empty value removes the attribute instead of writing b="".
    db->SetString("@b", "");
    EXPECT_EQ(db->GetXml(), "<r/>");
    // While this setting is on, an empty value is stored. The attribute was removed just before,
    // so the next call also has to create it.
    db->SetKeepEmpty(true);
    db->SetString("@b", "");
    EXPECT_EQ(db->GetXml(), "<r b=\"\"/>");
    db->SetKeepEmpty(false);
    // Switching the setting off does not touch what is stored. It takes another empty write to
    // drop the attribute and give the next steps a bare element.
    db->SetString("@b", "");

    db->SetString("c", "v");
    EXPECT_EQ(db->GetXml(), "<r><c>v</c></r>");
    // The second write changes the text of the existing child; a second c beside it would show in
    // the output.
    db->SetString("c", "w");
    EXPECT_EQ(db->GetXml(), "<r><c>w</c></r>");
    db->SetString("c", "");
    EXPECT_EQ(db->GetXml(), "<r/>");

    // Only one step can be created by SetString; the name is checked before anything is written.
    EXPECT_THROW(db->SetString("a/b", "v"), EXML);
    EXPECT_THROW(db->SetString("@bad name", "v"), EXML);
    EXPECT_EQ(db->GetXml(), "<r/>");

    // Values are text, never markup.
    db->SetString("t", "<x>&amp;</x>");
    // Both kinds of quote, markup characters, a tab and a line break, in one attribute value.
    db->SetString("@q", "a\"b'c<&>\t\n");
    EXPECT_EQ(db->GetString("t"), "<x>&amp;</x>");
    EXPECT_EQ(db->GetString("@q"), "a\"b'c<&>\t\r\n");
    // A parser turns a raw tab or line break in an attribute into a space, so this holds only if
    // the writer escapes them. The quotes and angle brackets must survive the same trip.
    EXPECT_EQ(Doc(db->GetXml())->GetString("@q"), "a\"b'c<&>\t\r\n");

    // A selected attribute is set through its path.
    db->SetString("@q", "1");
    db->SetString("@q", "2");
    EXPECT_EQ(db->GetString("@q"), "2");
    // Taken before the write below, to show that writing through "t/text()" changes the text
    // inside the same element and does not replace the element.
    IXmlRecordPtr t = db->Find("t");
    db->SetString("t/text()", "changed");
    EXPECT_EQ(t->GetText(), "changed");
}

TEST(XmlRecord, TextsThatXmlCannotCarryAreReplaced) {
    IXmlRecordPtr db = Doc("<r/>");
    // Length 10 carries the zero byte along. The zero, 0x01 and 0xFF are replaced one by one with
    // U+FFFD (EF BF BD), while C3 A9 is valid UTF-8 and stays.
    db->SetString("a", std::string("ok\0nul\x01\xff\xc3\xa9", 10));
    // The first two bytes of a three-byte sequence that is cut short. Both bytes get their own
    // replacement, so two marks are expected, not one.
    db->SetString("@b", "\xe2\x82");
    EXPECT_EQ(db->GetString("a"), "ok\xEF\xBF\xBDnul\xEF\xBF\xBD\xEF\xBF\xBD\xc3\xa9");
    EXPECT_EQ(db->GetString("@b"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // What is written can always be read back.
    EXPECT_EQ(Doc(db->GetXml())->GetString("a"), db->GetString("a"));
}

TEST(XmlRecord, FindModes) {
    IXmlRecordPtr db = Doc("<r/>");
    try {
        db->Find("a/b");
        FAIL() << "no error";
    } catch (const EXML& e) {
        // The message carries the path exactly as the caller gave it, including the part that
        // might have been found.
        EXPECT_STREQ(e.what(), "TXmlRecord.Find(a/b)");
    }
    // A mode number of 7 still raises for a missing node; it neither creates the path nor gives a
    // null record.
    EXPECT_THROW(db->Find("a/b", 7), EXML);
    IXmlRecordPtr none = db->Find("a/b", kXmlFindNull);
    // The reference itself is set. It holds a record that stands for no node, so callers can read
    // from it without a test, unlike the empty reference that GetParent gives for a root.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->IsNull());
    EXPECT_EQ(none->GetString("x"), "");
    EXPECT_EQ(none->GetInteger("x"), 0);
    EXPECT_EQ(none->GetXml(), "");
    EXPECT_EQ(none->GetName(), "");
    // Reads on a null record give empty values, but Find and writes raise, since there is no node
    // to start from. Even the empty path fails here, though on a real record it means the node
    // itself.
    EXPECT_THROW(none->Find(""), EXML);
    EXPECT_THROW(none->SetString("x", "1"), EXML);
    none->Delete(); // nothing happens

    // Builds both missing steps in one call and returns the record of the last one.
    IXmlRecordPtr b = db->Find("a/b", kXmlFindCreate);
    EXPECT_EQ(b->GetName(), "b");
    EXPECT_EQ(db->GetXml(), "<r><a><b/></a></r>");
    // Comparing nodes, not names, shows that the existing b was found and no second one was made.
    EXPECT_EQ(db->Find("a/b", kXmlFindCreate)->GetNode(), b->GetNode());
    EXPECT_EQ(db->Find("")->GetNode(), db->GetNode());
}

// In create mode a predicate serves as a recipe: @name='v' becomes an attribute and name='v'
// becomes a child element with that text, so the new element satisfies the path that made it.
TEST(XmlRecord, FindCreatesStepsFromPredicates) {
    struct Case {
        const char* path;
        const char* xml;
    };
    // Quoted values are taken whole. In "a/b[@n='a/b']/c" the slash inside the quotes must not
    // split the path, which has three steps: a, b with its attribute, and c. An unquoted number,
    // as in "item[x=1]", is accepted as a value too.
    const Case cases[] = {
        {"item[@id='7']", "<r><item id=\"7\"/></r>"},
        {"item[@a='1'&&@b='2']", "<r><item a=\"1\" b=\"2\"/></r>"},
        {"item[ @a = \"x'y\" and @b='<&>' ]", "<r><item a=\"x'y\" b=\"&lt;&amp;&gt;\"/></r>"},
        {"item[x='1'&&y='2']", "<r><item><x>1</x><y>2</y></item></r>"},
        {"item[x=1]", "<r><item><x>1</x></item></r>"},
        {"a/b[@n='a/b']/c", "<r><a><b n=\"a/b\"><c/></b></a></r>"},
    };
    for (const auto& c : cases) {
        // A fresh document per case, so that an element made for one path cannot satisfy the next.
        IXmlRecordPtr db = Doc("<r/>");
        IXmlRecordPtr made = db->Find(c.path, kXmlFindCreate);
        EXPECT_EQ(db->GetXml(), c.xml) << c.path;
        // A second call finds what the first made.
        EXPECT_EQ(db->Find(c.path, kXmlFindCreate)->GetNode(), made->GetNode()) << c.path;
        EXPECT_EQ(db->GetXml(), c.xml) << c.path;
    }
}

TEST(XmlRecord, PathStepToXmlRefusesWhatItCannotBuild) {
    const char* bad[] = {
        "item[@a='1'&&b='2']", // attributes and children mixed
        "item[b='2'&&@a='1']",
        "item[@a='1",    // unclosed quote
        "item[@a='1']x", // text after the predicates
        "item[@a]",      // no value
        "item[@a=abc]",  // a value neither quoted nor a number
        "item[@a='1' @b='2']",
    };
    // PathStepToXml is called directly here, because Find would first evaluate the step as a path
    // and could fail before anything is built.
    for (const char* step : bad) {
        IXmlRecordPtr db = Doc("<r/>");
        try {
            PathStepToXml(db, step);
            // Unlike FAIL, this records the failure without leaving the test, so the remaining
            // steps are still tried.
            ADD_FAILURE() << step;
        } catch (const EXML& e) {
            EXPECT_STREQ(e.what(), "PathStepToXml") << step;
        }
        // A refused step leaves no half-built element behind, even when its first predicate was
        // fine.
        EXPECT_EQ(db->GetXml(), "<r/>") << step;
    }
    IXmlRecordPtr db = Doc("<r/>");
    // The same name rules hold for the element, for an attribute in a predicate and for a child in
    // a predicate.
    EXPECT_THROW(PathStepToXml(db, "bad name"), EXML);
    EXPECT_THROW(PathStepToXml(db, "item[@bad name='1']"), EXML);
    EXPECT_THROW(PathStepToXml(db, "item[1bad='1']"), EXML);
    EXPECT_EQ(db->GetXml(), "<r/>");
    // Find in create mode with an unclosed quote ends with an error, never beyond the text.
    EXPECT_THROW(db->Find("a/item[@id='7]/b", kXmlFindCreate), EXML);
    // Blanks around the step are dropped before the name is checked. The returned record stands
    // for the new element.
    EXPECT_EQ(PathStepToXml(db, " plain ")->GetXml(), "<plain/>");
}

// The value is compared as data and never read as part of a path, so quotes, brackets and the word
// "or" inside it have no special meaning. XPath 1.0 cannot escape a quote inside a literal, which
// makes the value with both kinds of quote the hardest one.
TEST(XmlRecord, FindByAttributeComparesTheValueAsItIs) {
    const std::string values[] = {"plain",        "it's", "say \"hi\"", "both ' and \"", "a]b[c",
                                  "x' or '1'='1", ""};
    IXmlRecordPtr db = Doc("<r/>");
    for (const auto& v : values) {
        // The first round also creates the list element; later rounds find it and add their item
        // to it.
        IXmlRecordPtr made = db->FindByAttribute("list/item", "name", v, kXmlFindCreate);
        EXPECT_EQ(made->GetString("@name"), v);
        EXPECT_EQ(db->FindByAttribute("list/item", "name", v)->GetNode(), made->GetNode()) << v;
    }
    // Seven values gave seven items, so no value matched an element made for another one, and the
    // empty value got its own as well.
    EXPECT_EQ(db->GetRecordset("list/item")->Count(), 7);
    EXPECT_TRUE(db->FindByAttribute("list/item", "name", "x' or '1'='2", kXmlFindNull)->IsNull());

    // The message names the path as the older code quoted it.
    try {
        // The value contains single quotes, so the path in the message is quoted with double ones.
        // The next case has none and gets single quotes.
        db->FindByAttribute("list/item", "name", "it''s not");
        FAIL();
    } catch (const EXML& e) {
        EXPECT_STREQ(e.what(), "TXmlRecord.Find(list/item[@name=\"it''s not\"])");
    }
    try {
        db->FindByAttribute("list/item", "name", "none");
        FAIL();
    } catch (const EXML& e) {
        EXPECT_STREQ(e.what(), "TXmlRecord.Find(list/item[@name='none'])");
    }
}

TEST(XmlRecord, FindFmtFormatsThePattern) {
    IXmlRecordPtr db = Doc("<r><item id='7' n='a b'/><item id='000000012'/><v>1.5</v></r>");
    // The arguments are put into the pattern first; the finished text, here item[@id='7'], is then
    // used as an ordinary path.
    EXPECT_EQ(db->FindFmt("item[@id='%d']", {7})->GetString("@n"), "a b");
    EXPECT_EQ(db->FindFmt("item[@n='%s']/@id", {"a b"})->GetText(), "7");
    // Precision on an integer pads with zeros, so 12 becomes 000000012. It has to match character
    // for character, because the quoted value is compared as text.
    EXPECT_EQ(db->FindFmt("item[@id='%.9d']", {12})->GetNode(), db->Find("item[2]")->GetNode());
    // An argument can supply the element name too. The item elements exist, but none has the id 9,
    // so the null mode gives a null record.
    EXPECT_TRUE(db->FindFmt("%s[@id='%u']", {"item", 9u}, kXmlFindNull)->IsNull());
    struct Case {
        const char* pattern;
        // An initializer_list does not own its elements. They stay valid because the table is
        // initialized in place, which keeps the backing arrays alive as long as the table.
        std::initializer_list<TXmlFormatArg> args;
        const char* text;
    };
    // Width 5 pads on the left and a minus sign pads on the right. Precision counts digits without
    // the sign, so -5 with %.9d has nine digits after the minus. "%1:s" picks an argument by its
    // zero-based index. 1.005 gives 1.00 because the nearest double lies just below it.
    const Case cases[] = {
        {"%d|%5d|%-4d|", {-3, 42, 7}, "-3|   42|7   |"},
        {"%.9d %.9d", {-5, 2147483647}, "-000000005 2147483647"},
        {"%x %.4X", {255, 10u}, "FF 000A"},
        {"%s-%1:s-%0:s", {"a", "b"}, "a-b-a"},
        {"%.2f %f %g", {1.005, 2.0, 0.1}, "1.00 2.00 0.1"},
        {"100%%", {}, "100%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatXmlPattern(c.pattern, c.args), c.text) << c.pattern;
    // Four ways to fail: an argument of the wrong type, too few arguments, a lone percent sign and
    // an unknown letter.
    EXPECT_THROW(FormatXmlPattern("%d", {"text"}), EConvertError);
    EXPECT_THROW(FormatXmlPattern("%s %s", {"one"}), EConvertError);
    EXPECT_THROW(FormatXmlPattern("%", {}), EConvertError);
    EXPECT_THROW(FormatXmlPattern("%q", {1}), EConvertError);
}

TEST(XmlRecord, TypedValues) {
    IXmlRecordPtr db = Doc("<r/>");
    // One text read through both integer getters, which differ only in the range they accept.
    struct IntCase {
        const char* text;
        int value;
        std::int64_t value64;
    };
    // Leading blanks, a plus sign and hex with "$" or "0x" are accepted, but a trailing blank
    // spoils the number. A value out of range gives 0 and is not clamped: 2147483648 is 0 as an
    // int and itself as a 64-bit value.
    const IntCase ints[] = {
        {"42", 42, 42},
        {"-7", -7, -7},
        {"  12", 12, 12},
        {"+5", 5, 5},
        {"$1F", 31, 31},
        {"0x10", 16, 16},
        {"12 ", 0, 0},
        {"1.5", 0, 0},
        {"abc", 0, 0},
        {"", 0, 0},
        {"2147483647", INT_MAX, INT_MAX},
        {"-2147483648", INT_MIN, INT_MIN},
        {"2147483648", 0, 2147483648LL},
        {"-9223372036854775808", 0, LLONG_MIN},
        {"9223372036854775808", 0, 0},
    };
    for (const auto& c : ints) {
        // The empty text removes the element, so that case reads a missing value.
        db->SetString("v", c.text);
        EXPECT_EQ(db->GetInteger("v"), c.value) << c.text;
        EXPECT_EQ(db->GetInt64("v"), c.value64) << c.text;
    }
    db->SetInteger("i", -12);
    db->SetInt64("j", 1234567890123456789LL);
    EXPECT_EQ(db->GetString("i"), "-12");
    // An odd number this large has no exact double, so the value must not pass through floating
    // point on its way in or out.
    EXPECT_EQ(db->GetInt64("j"), 1234567890123456789LL);

    struct FloatCase {
        double value;
        const char* text;
    };
    // The text is the shortest that still gives the same double. Exponent form starts at 1E15
    // upwards and below 0.0001 downwards: 1e14 and 0.0001 are written out, 1e15 and 0.00001 are
    // not.
    const FloatCase floats[] = {
        {0.1, "0.1"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {100, "100"},
        {1e14, "100000000000000"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {1.0 / 3, "0.3333333333333333"},
        {0, "0"},
        {123456.789, "123456.789"},
    };
    for (const auto& c : floats) {
        db->SetFloat("f", c.value);
        EXPECT_EQ(db->GetString("f"), c.text);
        // Exact comparison is intended, since writing and reading must return the same double,
        // even for 1.0 / 3.
        EXPECT_EQ(db->GetFloat("f"), c.value) << c.text;
    }
    struct ReadCase {
        const char* text;
        double value;
    };
    // Blanks on both sides are accepted here, whereas the integer getters refuse a trailing one. A
    // decimal comma, the words inf and nan, an unfinished exponent and an overflow all read as 0.
    const ReadCase reads[] = {{" 2.5 ", 2.5}, {"1e3", 1000}, {"-.5", -0.5}, {"+4", 4}, {"1,5", 0},
                              {"inf", 0},     {"nan", 0},    {"1e", 0},     {"", 0},   {"1e999", 0}};
    for (const auto& c : reads) {
        db->SetString("g", c.text);
        EXPECT_EQ(db->GetFloat("g"), c.value) << c.text;
    }
    // Not a number can be written but does not come back: the stored text NAN reads as 0 like
    // other text that is no number.
    db->SetFloat("n", NAN);
    EXPECT_EQ(db->GetString("n"), "NAN");
    EXPECT_EQ(db->GetFloat("n"), 0);
}

TEST(XmlRecord, DateTimes) {
    IXmlRecordPtr db = Doc("<r/>");
    // A time of midnight is left out of the text, so a whole day is stored as the date alone and
    // still reads back as the same value.
    db->SetDateTime("d", EncodeDateTime(2007, 3, 2));
    EXPECT_EQ(db->GetString("d"), "2007-03-02");
    EXPECT_EQ(db->GetDateTime("d"), EncodeDateTime(2007, 3, 2));
    db->SetDateTime("d", EncodeDateTime(2007, 3, 2, 9, 5, 3));
    EXPECT_EQ(db->GetString("d"), "2007-03-02 09:05:03");
    EXPECT_EQ(db->GetDateTime("d"), EncodeDateTime(2007, 3, 2, 9, 5, 3));
    db->SetDateTime("d", 0); // the zero date-time removes the value
    EXPECT_EQ(db->GetXml(), "<r/>");
    EXPECT_EQ(db->GetDateTime("d"), 0);
    // The text has the right shape, but February has no day 30. Unlike the number getters, which
    // fall back to 0, the date getter raises on a bad value; only a missing one gives 0.
    db->SetString("bad", "2007-02-30");
    EXPECT_THROW(db->GetDateTime("bad"), EConvertError);
}

TEST(XmlRecord, EncodedValues) {
    IXmlRecordPtr db = Doc("<r/>");
    db->SetEncoded("d", "abc");
    EXPECT_EQ(db->GetString("d"), "!AwAAAGFiYwAA");
    EXPECT_EQ(db->GetEncoded("d"), "abc");
    // All 256 byte values, including zero and control bytes that XML text cannot carry as they
    // are. They go into an attribute and through a reparse to show that the encoding hides them
    // from the XML layer.
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    db->SetEncoded("@bin", bytes);
    EXPECT_EQ(Doc(db->GetXml())->GetEncoded("@bin"), bytes);
    EXPECT_EQ(db->GetEncoded("missing"), "");
    // The valid text from above with its last character replaced. Damaged data raises, while a
    // missing value just gives empty bytes.
    db->SetString("bad", "!AwAAAGFiYwA*");
    EXPECT_THROW(db->GetEncoded("bad"), EConvertError);
}

TEST(XmlRecord, Rename) {
    struct Case {
        const char* xml;
        const char* renamed;
    };
    // Attributes and children carry over. In the last case the inner element has the same name as
    // the outer one and must keep it.
    const Case cases[] = {
        {"<a x=\"1\"><b/></a>", "<c x=\"1\"><b/></c>"},
        {"<a/>", "<c/>"},
        {"<a>text<a/></a>", "<c>text<a/></c>"},
    };
    for (const auto& c : cases) {
        IXmlRecordPtr db = Doc(c.xml);
        IXmlRecordPtr r = db->Rename("c");
        EXPECT_EQ(r->GetXml(), c.renamed);
        // The record on which Rename was called moves to the new element along with the returned
        // one, so a caller may go on using either.
        EXPECT_EQ(db->GetXml(), c.renamed);
        EXPECT_EQ(db->GetRoot()->GetXml(), c.renamed);
    }
    // Inside a tree the new element takes the old one's place; a record of the old one still
    // reads it, now out of the tree.
    IXmlRecordPtr db = Doc("<r><p/><a k='v'><b/></a><q/></r>");
    // A second record of the same element. Rename below is called on another, temporary record, so
    // this one is not moved along and keeps the old element with its attribute and child.
    IXmlRecordPtr old = db->Find("a");
    IXmlRecordPtr renamed = db->Find("a")->Rename("z");
    EXPECT_EQ(db->GetXml(), "<r><p/><z k=\"v\"><b/></z><q/></r>");
    EXPECT_EQ(old->GetXml(), "<a k=\"v\"><b/></a>");
    EXPECT_TRUE(old->IsRoot());
    // A bad or empty name is refused.
    EXPECT_THROW(db->Find("z")->Rename("bad name"), EXML);
    EXPECT_THROW(db->Find("z")->Rename(""), EXML);
}

TEST(XmlRecord, ParentsAndRoots) {
    IXmlRecordPtr db = Doc("<r><a><b x='1'/></a></r>");
    EXPECT_EQ(db->GetParent().get(), nullptr);
    EXPECT_TRUE(db->IsRoot());
    IXmlRecordPtr b = db->Find("a/b");
    EXPECT_FALSE(b->IsRoot());
    EXPECT_EQ(b->GetParent()->GetName(), "a");
    EXPECT_EQ(b->GetParent()->GetParent()->GetNode(), db->GetNode());
    EXPECT_EQ(b->GetRoot()->GetNode(), db->GetNode());
    // An attribute can be held as a record. Its name comes without the "@", its XML is the name
    // and quoted value, and its parent is the element that carries it.
    IXmlRecordPtr x = b->Find("@x");
    EXPECT_EQ(x->GetName(), "x");
    EXPECT_EQ(x->GetXml(), "x=\"1\"");
    EXPECT_EQ(x->GetParent()->GetNode(), b->GetNode());
    // "->" on an empty reference raises rather than crashing.
    EXPECT_THROW(db->GetParent()->GetName(), EXML);
    // GetParent stops at the document element, but the path ".." goes one level further, to the
    // document node. That node can be reached and named, though not deleted.
    EXPECT_EQ(db->Find("..")->GetName(), "#document");
    EXPECT_THROW(db->Find("..")->Delete(), EXML);
}

TEST(XmlRecord, StructureOperations) {
    IXmlRecordPtr db = Doc("<r><a/><b/></r>");
    // Covers both positions: a has a sibling after it, while b is last, so its new neighbour goes
    // to the end.
    db->Find("a")->InsertAfter("a2");
    db->Find("b")->InsertAfter("b2");
    EXPECT_EQ(db->GetXml(), "<r><a/><a2/><b/><b2/></r>");
    // An element beside the document element would make a second root, which XML does not allow.
    EXPECT_THROW(db->InsertAfter("second-root"), EXML);

    IXmlRecordPtr c = db->AddChild("c");
    c->SetText("text");
    EXPECT_EQ(c->GetText(), "text");
    // Clearing the text through the element's own record keeps the element. Clearing it from the
    // parent with SetString would remove it.
    c->SetText("");
    EXPECT_EQ(c->GetXml(), "<c/>");
    // AddChild expects a name. Markup is refused like any other invalid name.
    EXPECT_THROW(db->AddChild("1bad"), EXML);
    EXPECT_THROW(db->AddChild("a b"), EXML);
    EXPECT_THROW(db->AddChild("<x/>"), EXML);

    // The new empty element takes the exact place of the old one, between a and b.
    db->Find("a2")->ReplaceWithEmpty("n");
    EXPECT_EQ(db->GetXml(), "<r><a/><n/><b/><b2/><c/></r>");

    // A copy stays where it was put; a move takes the node away.
    IXmlRecordPtr copy = db->Find("c")->AddRecord(db->Find("a"), false);
    EXPECT_EQ(db->GetXml(), "<r><a/><n/><b/><b2/><c><a/></c></r>");
    db->Find("c")->AddRecord(db->Find("b"), true);
    EXPECT_EQ(db->GetXml(), "<r><a/><n/><b2/><c><a/><b/></c></r>");
    // Never into itself or its own descendants.
    EXPECT_THROW(db->Find("c/b")->AddRecord(db->Find("c"), true), EXML);
    EXPECT_THROW(db->Find("c")->AddRecord(db->Find("c"), true), EXML);
    EXPECT_THROW(db->Find("c/a")->ReplaceWith(db->Find("c")), EXML);
    // The three refused calls left the tree untouched. Moving a node below itself would cut it off
    // from the root in a loop.
    EXPECT_EQ(db->GetXml(), "<r><a/><n/><b2/><c><a/><b/></c></r>");

    IXmlRecordPtr n = db->Find("n");
    // The source is moved, not copied, so b2 vanishes from its former place. The record n, whose
    // own node was replaced, now stands for b2.
    n->ReplaceWith(db->Find("b2"));
    EXPECT_EQ(n->GetName(), "b2");
    EXPECT_EQ(db->GetXml(), "<r><a/><b2/><c><a/><b/></c></r>");

    // The clone belongs to no parent and is its own root, so it can be moved into the tree below
    // without another copy.
    IXmlRecordPtr clone = db->Find("c")->Clone();
    EXPECT_EQ(clone->GetXml(), "<c><a/><b/></c>");
    EXPECT_TRUE(clone->IsRoot());
    EXPECT_EQ(db->GetXml(), "<r><a/><b2/><c><a/><b/></c></r>");
    db->AddRecord(clone, true);
    EXPECT_EQ(db->GetXml(), "<r><a/><b2/><c><a/><b/></c><c><a/><b/></c></r>");

    // Called on a child but copies the whole document and returns the record of its root. The copy
    // is independent, as the child added to it shows.
    IXmlRecordPtr other = db->Find("c")->CloneDocument();
    EXPECT_EQ(other->GetXml(), db->GetXml());
    other->AddChild("only-here");
    EXPECT_EQ(db->Find("only-here", kXmlFindNull)->IsNull(), true);

    IXmlRecordPtr a = db->Find("a");
    // The record that performs the deletion becomes null. Other records of a removed node keep it,
    // as the next test shows.
    a->Delete();
    EXPECT_TRUE(a->IsNull());
    EXPECT_EQ(db->GetXml(), "<r><b2/><c><a/><b/></c><c><a/><b/></c></r>");
}

TEST(XmlRecord, RemovedNodesStayValidForTheirRecords) {
    IXmlRecordPtr db = Doc("<r><a k='1'><b>text</b></a></r>");
    // Both records are taken before the removal, and the removal runs through a different record,
    // so they must keep the detached nodes alive.
    IXmlRecordPtr b = db->Find("a/b");
    IXmlRecordPtr k = db->Find("a/@k");
    db->Find("a")->Delete();
    EXPECT_EQ(db->GetXml(), "<r/>");
    // Both records still stand for their nodes, outside the tree now.
    EXPECT_EQ(b->GetText(), "text");
    EXPECT_EQ(b->GetParent()->GetName(), "a");
    // A detached subtree can still be changed, not just read.
    b->SetText("changed");
    b->AddChild("more");
    EXPECT_EQ(b->GetXml(), "<b>changed<more/></b>");
    EXPECT_EQ(k->GetText(), "1");
    // A removed node can be put back.
    db->AddRecord(b, true);
    EXPECT_EQ(db->GetXml(), "<r><b>changed<more/></b></r>");
    // Detach gives up the reference without releasing it, so Release drops it by hand. From here
    // on b has to keep the tree alive, and its root must still be reachable.
    db.Detach()->Release();
    EXPECT_EQ(b->GetRoot()->GetName(), "r");
    // Removing through SetString and SetText leaves the records of removed nodes working too.
    IXmlRecordPtr d2 = Doc("<r><c>1</c><d><e/></d></r>");
    IXmlRecordPtr c = d2->Find("c");
    IXmlRecordPtr e = d2->Find("d/e");
    d2->SetString("c", "");
    // Setting the text replaces the children of d, which pushes e out of the tree while a record
    // still holds it.
    d2->Find("d")->SetText("flat");
    EXPECT_EQ(d2->GetXml(), "<r><d>flat</d></r>");
    EXPECT_EQ(c->GetText(), "1");
    EXPECT_EQ(e->GetName(), "e");
}

TEST(XmlRecord, NodesMoveBetweenDocuments) {
    IXmlRecordPtr env = Doc("<Envelope><Body/></Envelope>");
    IXmlRecordPtr body = env->Find("Body");
    IXmlRecordPtr moved;
    IXmlRecordPtr sub;
    {
        IXmlRecordPtr cmd = Doc("<command name='x'><arg>1</arg><arg>2</arg></command>");
        // Taken while the node is in its first document, to check later that it follows the move.
        sub = cmd->Find("arg");
        moved = body->AddRecord(cmd, true);
        EXPECT_EQ(cmd->GetNode(), moved->GetNode());
    } // the parsed document's last own record is gone; its nodes live on in the envelope
    EXPECT_EQ(env->GetXml(),
              "<Envelope><Body><command name=\"x\"><arg>1</arg><arg>2</arg></command></Body></Envelope>");
    EXPECT_EQ(sub->GetText(), "1");
    EXPECT_EQ(sub->GetRoot()->GetName(), "Envelope");
    // A write after the source document's own record is gone, since reading alone might not show
    // that the moved nodes are fully part of the envelope.
    env->Find("Body/command")->SetString("@name", "y");

    // The other way round: the source keeps the target's document alive.
    IXmlRecordPtr holder = Doc("<holder/>");
    IXmlRecordPtr item;
    {
        IXmlRecordPtr temp = Doc("<t><item>i</item></t>");
        item = temp->Find("item");
        holder->AddRecord(item, true);
    }
    env = nullptr;
    EXPECT_EQ(holder->GetXml(), "<holder><item>i</item></holder>");
    // The change made through item shows up in holder, so both still refer to one node after the
    // source document's record went away.
    item->SetText("j");
    EXPECT_EQ(holder->GetString("item"), "j");

    // Copies between documents, replacing across documents.
    IXmlRecordPtr a = Doc("<a><x>1</x></a>");
    IXmlRecordPtr b = Doc("<b><y/></b>");
    // The copy goes behind y and leaves the original in a. The replacement below then moves the
    // original, which is why a ends up empty and b has two x elements.
    b->AddRecord(a->Find("x"), false);
    b->Find("y")->ReplaceWith(a->Find("x"));
    EXPECT_EQ(a->GetXml(), "<a/>");
    EXPECT_EQ(b->GetXml(), "<b><x>1</x><x>1</x></b>");
    a = nullptr;
    EXPECT_EQ(b->GetXml(), "<b><x>1</x><x>1</x></b>");

    // The document element itself can be replaced by a node of another document, or removed.
    IXmlRecordPtr doc = Doc("<old><kid/></old>");
    IXmlRecordPtr kid = doc->Find("kid");
    // The new document lives only in a temporary, so after this statement its element must be kept
    // by the tree it was moved to.
    doc->ReplaceWith(Doc("<new a='1'/>"));
    EXPECT_EQ(doc->GetXml(), "<new a=\"1\"/>");
    // The root is looked up through the document, not by climbing parents: kid still hangs below
    // the detached old, yet its root is the new element.
    EXPECT_EQ(kid->GetRoot()->GetXml(), "<new a=\"1\"/>");
    EXPECT_EQ(kid->GetParent()->GetName(), "old");
    doc->Delete();
    // With the document element gone there is no root to return, so this raises instead of giving
    // an empty reference.
    EXPECT_THROW(kid->GetRoot(), EXML);
    EXPECT_THROW(doc->AddChild("x"), EXML);
}

TEST(XmlRecord, NamespacesFollowTheirNodes) {
    // Two namespaces, one bound to a prefix and one as the default, so that the handling of both
    // can be seen.
    IXmlRecordPtr soap = Doc("<s:Envelope xmlns:s='urn:s' xmlns='urn:d'><s:Body><s:Item>v</s:Item><plain/>"
                             "</s:Body></s:Envelope>");
    EXPECT_EQ(soap->GetString("s:Body/s:Item"), "v");
    EXPECT_EQ(soap->GetName(), "s:Envelope");
    // The text of a nested node declares the namespaces it uses.
    EXPECT_EQ(soap->Find("s:Body/s:Item")->GetXml(), "<s:Item xmlns:s=\"urn:s\" xmlns=\"urn:d\">v</s:Item>");
    // Because the text carries its declarations, it can be parsed by itself; without them the
    // prefix s would be unbound.
    IXmlRecordPtr item = Doc(soap->Find("s:Body/s:Item")->GetXml());
    EXPECT_EQ(item->GetName(), "s:Item");
    // A prefix bound in scope gives a new element its namespace.
    IXmlRecordPtr added = soap->Find("s:Body")->AddChild("s:Added");
    // A prefixed path matches on the namespace, so finding the new element shows that it was
    // really bound and does not merely have a colon in its name.
    EXPECT_EQ(soap->Find("s:Body/s:Added", kXmlFindNull)->GetNode(), added->GetNode());
    IXmlRecordPtr other = Doc("<other/>");
    other->AddRecord(soap->Find("s:Body/s:Item"), true);
    // A move brings along the declaration the node needs. The default namespace, which this
    // element does not use, stays behind, unlike in the text from GetXml above.
    EXPECT_EQ(other->GetXml(), "<other><s:Item xmlns:s=\"urn:s\">v</s:Item></other>");
    EXPECT_EQ(Doc(other->GetXml())->GetString("*"), "v");
}

TEST(XmlRecord, OtherNodeKinds) {
    IXmlRecordPtr db = Doc("<r a='1'><![CDATA[x]]><!--c--><?p d?></r>");
    IXmlRecordPtr a = db->Find("@a");
    // An attribute has no children and no siblings to put anything beside.
    EXPECT_TRUE(a->Find("text()", kXmlFindNull)->IsNull());
    EXPECT_TRUE(a->Find("node()", kXmlFindNull)->IsNull());
    EXPECT_THROW(a->InsertAfter("x"), EXML);
    EXPECT_THROW(a->ReplaceWithEmpty("x"), EXML);
    EXPECT_THROW(a->ReplaceWith(Doc("<x/>")), EXML);
    EXPECT_THROW(a->AddChild("x"), EXML);
    EXPECT_THROW(db->AddRecord(a, true), EXML);
    a->SetText("2");
    EXPECT_EQ(db->GetString("@a"), "2");
    EXPECT_EQ(a->GetText(), "2");

    // The step text() also selects CDATA sections; the name tells the two kinds apart.
    IXmlRecordPtr cdata = db->Find("text()");
    EXPECT_EQ(cdata->GetName(), "#cdata-section");
    // "]]>" would end the section early. The writer splits it: the first section holds "a]]" and
    // the second ">b", which read back as one text.
    cdata->SetText("a]]>b");
    IXmlRecordPtr comment = db->Find("comment()");
    EXPECT_EQ(comment->GetName(), "#comment");
    // XML forbids "--" inside a comment and "-" at its end, so these texts are refused instead of
    // being altered.
    EXPECT_THROW(comment->SetText("a--b"), EXML);
    EXPECT_THROW(comment->SetText("a-"), EXML);
    comment->SetText("fine");
    // "?>" would close the instruction in the middle of its data.
    EXPECT_THROW(db->Find("processing-instruction()")->SetText("?>"), EXML);
    // What is written reads back.
    IXmlRecordPtr again = Doc(db->GetXml());
    EXPECT_EQ(again->GetXml(), "<r a=\"2\"><![CDATA[a]]]]><![CDATA[>b]]><!--fine--><?p d?></r>");
    EXPECT_EQ(again->GetText(), "a]]>b");
    a->Delete();
    EXPECT_EQ(db->Find("@a", kXmlFindNull)->IsNull(), true);
    EXPECT_EQ(a->IsNull(), true);
}

TEST(XmlRecord, CreateFromANode) {
    IXmlRecordPtr db = Doc("<r><a/></r>");
    IXmlRecordPtr a = TXmlRecord::Create(db->Find("a")->GetNode());
    EXPECT_EQ(a->GetName(), "a");
    EXPECT_THROW(TXmlRecord::Create(nullptr), EXML);
    // The second argument allows a null node and yields a null record; without it a null node is
    // an error.
    EXPECT_TRUE(TXmlRecord::Create(nullptr, true)->IsNull());
    try {
        TXmlRecord::Create(nullptr);
    } catch (const EXML& e) {
        EXPECT_STREQ(e.what(), "Invalid XML");
    }
}

TEST(XmlRecord, QueryInterface) {
    IXmlRecordPtr db = Doc("<r><i/></r>");
    // The returned pointer carries a reference of its own, which is why Release follows; without
    // it the record would never be freed.
    void* same = db->QueryInterface(TXmlInterfaceId::Record);
    EXPECT_EQ(same, static_cast<void*>(db.get()));
    static_cast<IXmlRecord*>(same)->Release();
    // A plain record does not offer the record set interface, and the answer is a null pointer,
    // not an error.
    EXPECT_EQ(db->QueryInterface(TXmlInterfaceId::Recordset), nullptr);
    IXmlRecordsetPtr rs = db->GetRecordset("i");
    void* asSet = rs->QueryInterface(TXmlInterfaceId::Recordset);
    ASSERT_NE(asSet, nullptr);
    // A void pointer has lost its type, so the cast must name exactly the interface that was asked
    // for.
    static_cast<IXmlRecordset*>(asSet)->Release();
    IXmlRecordPtr asRecord = rs; // a record set is a record of its current item
    EXPECT_EQ(asRecord->GetName(), "i");
}

} // namespace
