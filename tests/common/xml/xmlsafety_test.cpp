// Hostile input, limits, the direct path walk held against the XPath engine, and threads.
#include "common/base/binarytext.h"
#include "common/xml/xmlpath.h"
#include "common/xml/xmlrecord.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

// Parses text into a new document. A text that is refused throws EXML out of here, which ErrorOf
// and the EXPECT_THROW lines rely on.
IXmlRecordPtr Doc(const std::string& text) {
    return TXmlDatabase::Create(text);
}

// The innermost element sits at depth levels, the root being level 1: Nested(2) gives
// "<a><a></a></a>".
std::string Nested(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += "<a>";
    for (int i = 0; i < levels; ++i)
        s += "</a>";
    return s;
}

// Turns a refusal into its message so that tests can compare the wording. An exception other than
// EXML passes through and fails the test.
std::string ErrorOf(const std::string& text) {
    try {
        Doc(text);
    } catch (const EXML& e) {
        return e.what();
    }
    return "no error";
}

TEST(XmlSafety, NestingIsBounded) {
    IXmlRecordPtr ok = Doc(Nested(256));
    EXPECT_EQ(ok->GetRecordset("//a")->Count(), 256);
    EXPECT_EQ(ErrorOf(Nested(257)), "XML nested deeper than 256 levels is not accepted");
    // A depth far past the limit must end in the same message, not in an exhausted stack.
    EXPECT_EQ(ErrorOf(Nested(200000)), "XML nested deeper than 256 levels is not accepted");

    // Building is bounded the same way: by hand, by path and by moving subtrees.
    IXmlRecordPtr built = Doc("<a/>");
    // leaf starts at the root, level 1, and the loop adds 255 children, so it ends at level 256,
    // where one more element is too many.
    IXmlRecordPtr leaf = built;
    for (int i = 1; i < 256; ++i)
        leaf = leaf->AddChild("a");
    EXPECT_THROW(leaf->AddChild("a"), EXML);
    // Would create levels 257 and 258.
    EXPECT_THROW(leaf->Find("b/c", kXmlFindCreate), EXML);
    EXPECT_THROW(leaf->SetString("b", "x"), EXML);
    EXPECT_THROW(leaf->AddRecord(Doc("<b/>"), true), EXML);
    leaf->SetString("@ok", "attributes do not nest");
    // middle is level 3. The subtree offered to it starts at level 2 and is 255 levels tall, so
    // its copy would reach level 258.
    IXmlRecordPtr middle = built->Find("a/a");
    EXPECT_THROW(middle->AddRecord(built->Find("a"), false), EXML); // the copy would be too deep
    // The refused calls must have left nothing behind: a stray element at level 257 would make
    // this parse throw, and an extra "a" would change the count.
    EXPECT_EQ(Doc(built->GetXml())->GetRecordset("//a")->Count(), 256);
}

TEST(XmlSafety, DocumentTypesAndEntitiesAreRefused) {
    const std::string refused = "XML with a document type declaration is not accepted";
    const char* texts[] = {
        // Exponential expansion.
        "<!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
        "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d "
        "'&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>]><r>&d;</r>",
        // A local file and a network address.
        "<!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><r>&x;</r>",
        "<!DOCTYPE r SYSTEM 'http://127.0.0.1:9/evil.dtd'><r/>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM 'file:///etc/passwd'> %p;]><r/>",
        "<?xml version='1.0'?>\n<!DOCTYPE r><r/>",
    };
    // One message for the whole list shows that the declaration itself is refused, even the
    // harmless last one, which also stands behind an XML declaration and a line break.
    for (const char* t : texts)
        EXPECT_EQ(ErrorOf(t), refused) << t;
    // Entities that are not declared are an error; the predefined ones and character references
    // are plain text.
    EXPECT_NE(ErrorOf("<r>&x;</r>"), "no error");
    // Decimal 65 is A and hexadecimal 42 is B; the decoded "<" is part of the value and opens no
    // tag.
    EXPECT_EQ(Doc("<r a='&lt;&#65;&#x42;'>&amp;&quot;</r>")->GetString("@a"), "<AB");
    EXPECT_EQ(Doc("<r a='&lt;&#65;&#x42;'>&amp;&quot;</r>")->GetText(), "&\"");
}

TEST(XmlSafety, ParserReasons) {
    struct Case {
        const char* text;
        const char* reason; // start of the message
    };
    const Case cases[] = {
        {"<a><b></a>", "Opening and ending tag mismatch"},
        {"<r/><q/>", "Extra content at the end of the document"},
        {"   ", "Start tag expected"},
        {"<r>\xff</r>", "Input is not proper UTF-8"},
        {"<r a='1' a='2'/>", "Attribute a redefined"},
    };
    for (const auto& c : cases) {
        std::string e = ErrorOf(c.text);
        // rfind from position 0 can match just at the start, so the result is 0 when the message
        // begins with the reason; what follows the reason is left open.
        EXPECT_EQ(e.rfind(c.reason, 0), 0u) << e;
    }
    EXPECT_NE(ErrorOf("<a><b></a>").find("line 1"), std::string::npos);
    // The declared encoding is not believed: the text is UTF-8.
    EXPECT_EQ(Doc("<?xml version='1.0' encoding='ISO-8859-1'?><r>\xc3\xa9</r>")->GetText(), "\xc3\xa9");
    // The three bytes of the byte order mark are dropped and do not count as text before the root.
    EXPECT_EQ(Doc("\xEF\xBB\xBF<r>bom</r>")->GetText(), "bom");
}

TEST(XmlSafety, HugeValuesHitTheParserLimits) {
    // libxml2 stops at 10,000,000 bytes for one text or attribute value unless told to accept huge
    // input; 11 MiB is above that.
    std::string big(11 * 1024 * 1024, 'x');
    EXPECT_THROW(Doc("<r>" + big + "</r>"), EXML);
    EXPECT_THROW(Doc("<r a='" + big + "'/>"), EXML);
    // Names have a smaller limit of their own, 50,000 bytes in libxml2.
    std::string name(60000, 'n');
    EXPECT_THROW(Doc("<" + name + "/>"), EXML);
    // A file chunk of the system's size is well inside them.
    std::string chunk(102400, '\x5a');
    IXmlRecordPtr db = Doc("<r/>");
    db->SetEncoded("@data", chunk);
    EXPECT_EQ(Doc(db->GetXml())->GetEncoded("@data"), chunk);
}

TEST(XmlSafety, InvalidNamesAreRefusedEverywhere) {
    // The name with a null byte needs its length given: built from the bare literal it would end
    // at the null and become "a", a valid name.
    const std::string names[] = {"",   "1a",  "a b", "<a>", "a/b", "-a", "a>", std::string("a\0b", 3),
                                 "a'", "\xff"};
    IXmlRecordPtr db = Doc("<r><c/></r>");
    IXmlRecordsetPtr rs = db->GetRecordset("c");
    for (const auto& n : names) {
        EXPECT_THROW(db->AddChild(n), EXML) << n;
        EXPECT_THROW(db->SetString("@" + n, "v"), EXML) << n;
        EXPECT_THROW(db->Find("c")->InsertAfter(n), EXML) << n;
        EXPECT_THROW(db->Find("c")->Rename(n), EXML) << n;
        EXPECT_THROW(db->Find("c")->ReplaceWithEmpty(n), EXML) << n;
        // Append is not tried with the empty name or with "<a>", so this test says nothing about
        // those two.
        if (!n.empty() && n[0] != '<') {
            EXPECT_THROW(rs->Append(n), EXML) << n;
        }
        EXPECT_THROW(db->FindByAttribute("c", n, "v", kXmlFindCreate), EXML) << n;
    }
    // A name has to be checked before the tree is touched: a call that threw halfway, after
    // removing or adding a node, would show here.
    EXPECT_EQ(db->GetXml(), "<r><c/></r>");
}

TEST(XmlSafety, RandomInputNeverHurts) {
    // The fixed seed repeats the same run of random numbers, so a failure can be met again.
    std::mt19937 rng(20261212);
    const std::string seed =
        "<Envelope><Body a='1' b=\"x&amp;y\"><id>7</id><VXMessage data='!AwAAAGFiYwAA'>"
        "<![CDATA[c<d]]><!--c--><item n='2'/><item n='1'/></VXMessage></Body></Envelope>";
    int parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string t = seed;
        int edits = 1 + static_cast<int>(rng() % 6);
        // Erasing can empty the text, and the remainder by its size would then divide by zero.
        for (int k = 0; k < edits && !t.empty(); ++k) {
            std::size_t at = rng() % t.size();
            switch (rng() % 4) {
            case 0:
                t[at] = static_cast<char>(rng());
                break;
            case 1:
                t.erase(at, 1 + rng() % 8);
                break;
            case 2:
                // The literal has 13 characters, so the index 0 to 12 stays clear of its closing
                // null.
                t.insert(at, 1, "<>&'\"/=![]-?x"[rng() % 13]);
                break;
            default:
                // Copies a piece of 1 to 20 characters to another place, which can double tags and
                // attributes.
                t.insert(at, t.substr(rng() % t.size(), 1 + rng() % 20));
            }
        }
        IXmlRecordPtr db;
        // Being refused is a fine outcome, but with EXML alone; another exception ends the test as
        // a failure.
        try {
            db = Doc(t);
        } catch (const EXML&) {
            continue;
        }
        ++parsed;
        std::string xml = db->GetXml();
        EXPECT_EQ(Doc(xml)->GetXml(), xml); // what we write we can read back
        db->GetFormattedXml();
        for (const char* path : {"Body/id", "Body/@a", "Body/VXMessage/@data", "//item[@n='1']", "*/*"}) {
            // An edit may have removed the path, in which case kXmlFindNull gives a null record
            // and GetText must still answer.
            IXmlRecordPtr r = db->Find(path, kXmlFindNull);
            std::string v = r->GetText();
            try {
                DecodeData(v);
            } catch (const EConvertError&) {
            }
        }
        // The edits may have left no item, or an @n that is no number; sorting must cope with
        // both.
        IXmlRecordsetPtr rs = db->GetRecordset("//item");
        rs->SortByNumber("@n");
        rs->GetRecNo();
    }
    // Guards the test itself: if nearly all texts were refused, the calls above would hardly run.
    EXPECT_GT(parsed, 50);

    // DecodeData on random texts after "!": an error or a value, never a read beyond the text.
    for (int round = 0; round < 20000; ++round) {
        std::string t = "!";
        std::size_t len = rng() % 40;
        for (std::size_t i = 0; i < len; ++i)
            t += "AB/+9az!=\x80"[rng() % 10];
        // About a quarter of the longer texts get the eight characters after "!" from a real
        // encoding, so a believable start meets a random rest. The size check keeps the replaced
        // range inside the text.
        if (rng() % 4 == 0 && t.size() >= 9)
            t.replace(1, 8, EncodeData(std::string(rng() % 30, 'q')).substr(1, 8));
        try {
            std::string v = DecodeData(t);
            EXPECT_LE(v.size(), t.size());
        } catch (const EConvertError&) {
        }
    }
}

// ---- the direct walk and the engine agree ----

TEST(XmlPath, DirectWalkMatchesTheEngine) {
    // Elements named "a" occur without a namespace, in urn:p and in the default urn:d, so a walk
    // that compares local names alone can be caught. In the last "a", " one " keeps its blanks
    // while "o<i/>ne" has the string value "one", so b='one' matches through the second b.
    IXmlRecordPtr db = Doc("<r xmlns:p='urn:p'><a id='1' k='x'><b>one</b><b>two</b></a>"
                           "<a id='2'><b>three</b><c>t</c></a><p:a p:id='3' id='4'><b>four</b></p:a>"
                           "<d xmlns='urn:d'><a id='5'/></d><e><f><g v=\"q'\"/></f></e>"
                           "<a id='6'><b> one </b><b>o<i/>ne</b></a></r>");
    xmlNodePtr root = db->GetNode();
    const char* paths[] = {
        "a",
        "a/b",
        "a/@id",
        "*",
        "*/b",
        "./a/./b",
        "p:a",
        "p:a/@p:id",
        "p:a/@id",
        "a[@id='2']",
        "a[@id=\"2\"]",
        "a[@id='2']/c",
        "a[b='two']/@id",
        "a[b='three' and c='t']/@id",
        "a[@id='1'&&@k='x']",
        "a[@k='y']",
        "d/a",
        "e/f/g[@v=\"q'\"]",
        "a[b='one']/@id",
        "a[b=' one ']/@id",
        "a[ @id = '6' ]",
        "a[@id='6'][b='one']",
        "*[@id='4']",
        "e/*/*",
        "a[@p:id='3']",
        "p:a[@p:id='3']/b",
        "missing",
        "a/b/@none",
    };
    for (const char* p : paths) {
        // Checked first, because a path that is not direct would go to the engine and the
        // comparison would hold the engine against itself.
        EXPECT_TRUE(xmlpath::IsDirectPath(root, p)) << p;
        // Compares node pointers, so both must find the very same node, or both none.
        EXPECT_EQ(xmlpath::SelectSingle(root, p), xmlpath::SelectSingleXPath(root, p)) << p;
        std::vector<xmlNodePtr> direct, engine;
        xmlpath::SelectAll(root, p, direct);
        xmlpath::SelectAllXPath(root, p, engine);
        // Vector equality covers the order and the number of nodes too.
        EXPECT_EQ(direct, engine) << p;
    }
    // What the walk does not take goes to the engine.
    for (const char* p : {"a[1]", "//b", "../r", "a/text()", "a[@id=2]", "@*", "child::a", "a | e",
                          "a/@id/..", "a/b[.='two']", "xml:x", "a[ b = 'one' or @id = '2' ]"})
        EXPECT_FALSE(xmlpath::IsDirectPath(root, p)) << p;
    // Without quotes the 2 is a number, so the engine converts @id; the second "a" matches and its
    // first b is "three".
    EXPECT_EQ(db->GetString("a[@id=2]/b"), "three");
    // Prefixes are resolved at the record's node.
    EXPECT_THROW(db->Find("d")->GetString("p:none"), EXML);
    // p is declared on the root and so is in scope at d, whereas q is declared nowhere; both calls
    // must throw.
    EXPECT_THROW(db->GetString("q:a"), EXML);
}

TEST(XmlPath, StepsSplitOutsideQuotesAndBrackets) {
    using V = std::vector<std::string>;
    EXPECT_EQ(xmlpath::SplitSteps("a/b"), (V{"a", "b"}));
    // A slash inside quotes stays in its step, and blanks around a step are trimmed.
    EXPECT_EQ(xmlpath::SplitSteps(" a / b[@x='1/2'] /c[d=\"e/f\"]"), (V{"a", "b[@x='1/2']", "c[d=\"e/f\"]"}));
    EXPECT_EQ(xmlpath::SplitSteps("a[b/c='1']/d"), (V{"a[b/c='1']", "d"}));
    // A leading slash shows as an empty first step.
    EXPECT_EQ(xmlpath::SplitSteps("/a"), (V{"", "a"}));
    // The open quote would swallow the rest of the path, so it is an error, not one long step.
    EXPECT_THROW(xmlpath::SplitSteps("a/b[@x='1]/c"), EXML);
    // "&&" becomes " and " outside quotes, also at the end of the text, and stays as it is inside
    // either kind of quotes.
    EXPECT_EQ(xmlpath::Translate("a[@x='&&'&&@y=\"&&\"]&&"), "a[@x='&&' and @y=\"&&\"] and ");
}

// ---- threads ----

TEST(XmlThreads, SeparateDocumentsOnSeveralThreads) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it; failures can be a reference since the
        // threads are joined before it goes.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 150; ++i) {
                IXmlRecordPtr db = TXmlDatabase::Create("<Envelope><Body/></Envelope>");
                IXmlRecordPtr body = db->Find("Body");
                // The value's length is t * 10 + k, from 30 to 34 on thread 3, so data leaking
                // between threads would have the wrong length.
                for (int k = 0; k < 5; ++k)
                    body->FindByAttribute("item", "n", std::to_string(k), kXmlFindCreate)
                        ->SetEncoded("@v", std::string(static_cast<std::size_t>(t * 10 + k), 'z'));
                IXmlRecordPtr again = TXmlDatabase::Create(db->GetXml());
                IXmlRecordsetPtr rs = again->GetRecordset("Body/item");
                rs->SortByDescending("@n");
                // The sort moves the record set's order and not the document's: its first record
                // has n 4, and last() finds 4 too because the items were created from 0 to 4.
                bool ok = rs->Count() == 5 && rs->GetString("@n") == "4" &&
                          rs->GetEncoded("@v") == std::string(static_cast<std::size_t>(t * 10 + 4), 'z') &&
                          again->GetString("Body/item[last()]/@n") == "4" && // through the engine
                          again->FindFmt("Body/item[@n='%d']", {2})->GetEncoded("@v").size() ==
                              static_cast<std::size_t>(t * 10 + 2);
                IXmlRecordPtr moved = TXmlDatabase::Create("<x/>");
                moved->AddRecord(again->Find("Body"), true);
                ok = ok && moved->GetRecordset("Body/item")->Count() == 5;
                if (!ok)
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(XmlThreads, RecordsReleasedOnAnotherThread) {
    std::vector<IXmlRecordPtr> records;
    for (int i = 0; i < 200; ++i) {
        IXmlRecordPtr db = TXmlDatabase::Create("<r><a>" + std::to_string(i) + "</a></r>");
        // db goes at the end of the round, so the record for "a" must keep its document alive by
        // itself.
        records.push_back(db->Find("a"));
        if (i % 2)
            records.back()->Delete();
    }
    std::thread other([&records] {
        int sum = 0;
        for (auto& r : records)
            sum += r->IsNull() ? 0 : r->GetInteger("");
        // 0 + 2 + ... + 198 is 9900; the odd records were deleted and read as null.
        EXPECT_EQ(sum, 9900); // the even ones
        // Drops the last references here, so the documents are freed on a thread that did not
        // create them.
        records.clear();
    });
    other.join();
    EXPECT_TRUE(records.empty());
}

} // namespace
