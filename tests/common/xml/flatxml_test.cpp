#include "common/xml/flatxml.h"

#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// What the DOM reader gives for the fields; nothing when it refuses the text.
std::optional<std::vector<std::string>> ReadWithDom(const std::string& text,
                                                    std::initializer_list<std::string_view> fields) {
    try {
        const IXmlRecordPtr root = TXmlDatabase::Create(text);
        std::vector<std::string> values;
        for (const std::string_view name : fields)
            values.push_back(root->GetString(std::string(name)));
        return values;
    } catch (const EXML&) {
        return std::nullopt;
    }
}

std::string Message(const std::string& user, const std::string& text, const std::string& id) {
    return "<VXMessage><user>" + user + "</user><text>" + text + "</text><messageid>" + id +
           "</messageid></VXMessage>";
}

std::optional<std::vector<std::string>> ReadMessage(const std::string& text) {
    return ReadFlatXml(text, "VXMessage", {"user", "text", "messageid"});
}

TEST(FlatXml, ReadsItsOwnFormAsTheDomReaderDoes) {
    const std::string texts[] = {
        "plain words",
        "",
        "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;",
        "&amp;lt; stays an entity's text",
        "one\r\ntwo\nthree\rfour\r\n\r\nfive", // every line end is read as CR LF
        "  blanks around  \t",
        "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD", // é, €, an emoji, U+FFFD
        "\xC2\x80 and \x7F and \xED\x9F\xBF and \xEE\x80\x80",          // edges of the XML characters
        "x\"y'z",
        // Long runs are checked a block of 32 bytes at a time: whatever ends a run falls on and
        // across the blocks' edges.
        std::string(32, ' ') + "x",
        std::string(31, 'a') + "&amp;" + std::string(40, 'b') + "\xC3\xA9" + std::string(27, 'c') + "\r\n" +
            std::string(64, 'd'),
        std::string(100, '\t') + std::string(33, ' ') + "\x7F",
    };
    for (const std::string& text : texts) {
        const std::string message = Message("alice", text, "0|{GUID}");
        const auto flat = ReadMessage(message);
        ASSERT_TRUE(flat.has_value()) << text;
        EXPECT_EQ(flat, ReadWithDom(message, {"user", "text", "messageid"})) << text;
    }
}

TEST(FlatXml, LeavesEverythingElseToTheDom) {
    const std::string refused[] = {
        // another shape
        "<VXMessage><user>a</user><text>t</text></VXMessage>",                             // a field short
        "<VXMessage><text>t</text><user>a</user><messageid>1</messageid></VXMessage>",     // order
        "<VXMessage><user>a</user><text>t</text><messageid>1</messageid><x/></VXMessage>", // one more
        "<VXMessage><user>a</user><text/><messageid>1</messageid></VXMessage>",            // empty form
        "<VXMessage><user a=\"1\">a</user><text>t</text><messageid>1</messageid></VXMessage>", // attribute
        "<VXMessage> <user>a</user><text>t</text><messageid>1</messageid></VXMessage>", // blank between
        "<?xml version=\"1.0\"?>" + Message("a", "t", "1"),                             // declaration
        Message("a", "t", "1") + "\r\n",                                                // after the root
        "<Other><user>a</user><text>t</text><messageid>1</messageid></Other>",          // root
        Message("a", "<b>t</b>", "1"),                                                  // nested
        Message("a", "<!-- c -->", "1"),                                                // comment
        Message("a", "<![CDATA[t]]>", "1"),                                             // CDATA
        // values the DOM reads differently or refuses
        Message("a", "&#60;", "1"),                     // character reference
        Message("a", "&nbsp;", "1"),                    // unknown entity
        Message("a", "&amp", "1"),                      // unfinished entity
        Message("a", "x]]>y", "1"),                     // not allowed in text
        Message("a", "tab\x01", "1"),                   // control character
        Message("a", " \r\n\t", "1"),                   // blanks only: the DOM drops them
        Message("a", std::string(64, ' ') + "\t", "1"), // as many blanks, a block at a time
        Message("a", std::string(40, 'x') + "\x01" + std::string(40, 'x'), "1"), // inside a long run
        Message("a", std::string(32, 'x') + "]]>" + std::string(32, 'x'), "1"),
        Message("a", "\xC0\xAF", "1"),         // overlong
        Message("a", "\xED\xA0\x80", "1"),     // surrogate
        Message("a", "\xEF\xBF\xBE", "1"),     // U+FFFE
        Message("a", "\xF4\x90\x80\x80", "1"), // beyond U+10FFFF
        Message("a", "\xE2\x82", "1"),         // cut sequence
        Message("a", "\xFF", "1"),
        "<VXMessage><user>a</user><text>t</text><messageid>1</messageid></VXMessag", // cut
        "",
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(ReadMessage(text).has_value()) << text;
}

// The DOM refuses a text node of more than ten million bytes: a value that long is never read
// here, while one of the longest length read is read whole, as the DOM reads it.
TEST(FlatXml, LeavesHugeValuesToTheDom) {
    const std::string huge = Message("a", std::string(10'000'001, 'x'), "1");
    EXPECT_FALSE(ReadWithDom(huge, {"user", "text", "messageid"}).has_value());
    EXPECT_FALSE(ReadMessage(huge).has_value());
    const std::string longest = Message("a", std::string(flatxml::kMaxValue, 'x'), "1");
    const auto flat = ReadMessage(longest);
    ASSERT_TRUE(flat.has_value());
    EXPECT_EQ(flat, ReadWithDom(longest, {"user", "text", "messageid"}));
}

// Random texts, escaped as the senders escape them, read back exactly; random unescaped texts are
// either refused or read as the DOM reads them.
TEST(FlatXml, AgreesWithTheDomOnRandomTexts) {
    const std::string pieces[] = {"a",
                                  "Z",
                                  "0",
                                  " ",
                                  "\t",
                                  "\r",
                                  "\n",
                                  "&",
                                  "<",
                                  ">",
                                  "\"",
                                  "'",
                                  "]",
                                  ";",
                                  "#",
                                  "\xC3\xA9",
                                  "\xF0\x9F\x98\x80",
                                  "\x01",
                                  "\xFF",
                                  "&amp;",
                                  "&lt;",
                                  "&#38;",
                                  "<x>",
                                  "</text>"};
    std::mt19937 random(20261213);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), length(0, 12);
    int escapedRead = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (std::size_t i = length(random); i > 0; --i)
            text += pieces[pick(random)];
        const bool plain = text.find_first_of("\x01\xFF") == std::string::npos;
        const std::string escaped = Message("bob", XmlEscape(text), "2|{G}");
        if (const auto flat = ReadMessage(escaped)) {
            ++escapedRead;
            EXPECT_EQ(flat, ReadWithDom(escaped, {"user", "text", "messageid"})) << escaped;
        } else {
            // Only a control character, a byte that is no UTF-8 or blanks alone are refused.
            EXPECT_TRUE(!plain || text.find_first_not_of(" \t\r\n") == std::string::npos) << escaped;
        }
        const std::string raw = Message("bob", text, "2|{G}");
        if (const auto flat = ReadMessage(raw)) {
            EXPECT_EQ(flat, ReadWithDom(raw, {"user", "text", "messageid"})) << raw;
        }
    }
    EXPECT_GT(escapedRead, 1500); // most texts are read here, not left to the DOM
}

// A long value goes 64 (or 32) bytes at a time through the vector registers where the processor has them,
// up to the group holding a byte that needs a look of its own: wherever that byte falls (the
// group's first or last, a group after several, the very end), the answer is the DOM's, for an
// element's text and for an attribute's value alike.
TEST(FlatXml, LongValuesReadAsTheDomReadsThemWhereverTheirSpecialBytesFall) {
    const std::string specials[] = {"&amp;", "&lt;",     "<",  ">",  "\"", "\x01",
                                    "\xFF",  "\xC3\xA9", "\t", "\n", " "};
    for (const std::string& special : specials) {
        for (const std::size_t at : {0, 1, 31, 32, 33, 63, 64, 65, 95, 96, 127, 128, 191, 259}) {
            std::string value(260, 'Q');
            value.replace(at, 1, special);
            const std::string element = Message("bob", value, "2|{G}");
            if (const auto flat = ReadMessage(element))
                EXPECT_EQ(flat, ReadWithDom(element, {"user", "text", "messageid"}))
                    << special << " at " << at;
            else
                EXPECT_TRUE(special == "<" || special == ">" || special == "\x01" || special == "\xFF")
                    << special << " at " << at;
            const std::string attribute = "<r><content data=\"" + value + "\"/></r>";
            std::size_t pos = std::string_view("<r><content").size();
            std::string data;
            if (!flatxml::ReadAttribute(attribute, pos, "data", data))
                continue;
            if (special == "\"") {
                // The value ends at that quote, as the DOM would end it (then refusing what follows).
                EXPECT_EQ(data, value.substr(0, at)) << special << " at " << at;
                continue;
            }
            EXPECT_EQ(attribute.compare(pos, 2, "/>"), 0) << special << " at " << at;
            EXPECT_EQ(data, TXmlDatabase::Create(attribute)->Find("content")->GetString("@data"))
                << special << " at " << at;
        }
    }
    // Bytes that need a look of their own, a few bytes apart or a group and more apart (an escaped
    // document has one every few bytes): each, and the runs between them, read as the DOM reads them.
    const std::string looked[] = {"&amp;", "\t", "\xC3\xA9", "\n", "&quot;"};
    for (const std::string& first : looked)
        for (const std::string& second : looked)
            for (const std::size_t gap : {1, 4, 31, 33, 70, 130}) {
                std::string value(260, 'Q');
                value.replace(10 + gap, 1, second);
                value.replace(10, 1, first);
                const std::string element = Message("bob", value, "2|{G}");
                const auto flat = ReadMessage(element);
                ASSERT_TRUE(flat) << first << " then " << second << " " << gap << " apart";
                EXPECT_EQ(flat, ReadWithDom(element, {"user", "text", "messageid"}))
                    << first << " then " << second << " " << gap << " apart";
                if (first == "\t" || first == "\n" || second == "\t" || second == "\n")
                    continue; // an attribute's blanks other than the space are left to the DOM
                const std::string attribute = "<r><content data=\"" + value + "\"/></r>";
                std::size_t pos = std::string_view("<r><content").size();
                std::string data;
                ASSERT_TRUE(flatxml::ReadAttribute(attribute, pos, "data", data));
                EXPECT_EQ(data, TXmlDatabase::Create(attribute)->Find("content")->GetString("@data"))
                    << first << " then " << second << " " << gap << " apart";
            }
    // Blanks alone are left to the DOM in an element (it drops them), kept in an attribute.
    EXPECT_FALSE(ReadMessage(Message("bob", std::string(300, ' '), "2|{G}")));
    const std::string blanks = "<r><content data=\"" + std::string(300, ' ') + "\"/></r>";
    std::size_t pos = std::string_view("<r><content").size();
    std::string data;
    EXPECT_TRUE(flatxml::ReadAttribute(blanks, pos, "data", data));
    EXPECT_EQ(data, std::string(300, ' '));
}

} // namespace

namespace {

// Every field name in text's record, each once, for asking the DOM about them.
std::vector<std::string> FieldNames(const flatxml::TFlatRecord& record) {
    std::vector<std::string> names;
    for (const flatxml::TFlatField& field : record.Fields)
        if (std::find(names.begin(), names.end(), field.Name) == names.end())
            names.push_back(field.Name);
    return names;
}

// The record's XML and each field's text as GetString reads it, through the DOM.
void ExpectAsTheDom(const std::string& text, const flatxml::TFlatRecord& record) {
    const IXmlRecordPtr dom = TXmlDatabase::Create(text);
    EXPECT_EQ(record.Root, dom->GetName()) << text;
    EXPECT_EQ(flatxml::RecordXml(record), dom->GetXml()) << text;
    for (const std::string& name : FieldNames(record)) {
        const flatxml::TFlatField* field = record.Find(name);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(flatxml::CrLfText(field->Content), dom->GetString(name)) << text << " " << name;
        EXPECT_EQ(flatxml::CrLfText(field->Content), dom->Find(name)->GetText()) << text << " " << name;
    }
}

TEST(FlatXmlRecord, ReadsFieldsOfTextAsTheDomDoes) {
    const struct {
        std::string text;
        std::string xml; // what GetXml gives
    } cases[] = {
        {"<VXMessage><user>bob</user><fileid>3</fileid><start>0</start><blocksize>1</blocksize></VXMessage>",
         "<VXMessage><user>bob</user><fileid>3</fileid><start>0</start><blocksize>1</blocksize></VXMessage>"},
        // GetXml escapes only what a text node must: quotes come back bare, line ends as LF.
        {"<VXMessage><text>a &amp; &lt;b&gt; &quot;c&quot; &apos;d&apos;\r\ne\rf\ng</text></VXMessage>",
         "<VXMessage><text>a &amp; &lt;b&gt; \"c\" 'd'\ne\nf\ng</text></VXMessage>"},
        {"<VXMessage><start></start><blocksize/></VXMessage>", "<VXMessage><start/><blocksize/></VXMessage>"},
        {"<VXMessage></VXMessage>", "<VXMessage/>"},
        {"<VXMessage/>\r\n\r\n", "<VXMessage/>"},
        {"<VXMessage><name>alice</name><name>eve</name></VXMessage> \t", // the first counts
         "<VXMessage><name>alice</name><name>eve</name></VXMessage>"},
        {"<R><a_1.b-c>\xC3\xA9 \xF0\x9F\x98\x80</a_1.b-c><_x> x </_x></R>",
         "<R><a_1.b-c>\xC3\xA9 \xF0\x9F\x98\x80</a_1.b-c><_x> x </_x></R>"},
        {"<VXMessage><data>" + std::string(70, 'Q') + "&amp;" + std::string(40, 'q') + "</data></VXMessage>",
         "<VXMessage><data>" + std::string(70, 'Q') + "&amp;" + std::string(40, 'q') + "</data></VXMessage>"},
    };
    for (const auto& c : cases) {
        const auto record = flatxml::ReadRecord(c.text, {});
        ASSERT_TRUE(record.has_value()) << c.text;
        EXPECT_EQ(flatxml::RecordXml(*record), c.xml) << c.text;
        ExpectAsTheDom(c.text, *record);
    }
    EXPECT_TRUE(flatxml::ReadRecord("<VXMessage/>", "VXMessage").has_value());
    EXPECT_FALSE(flatxml::ReadRecord("<VXMessag/>", "VXMessage").has_value());
}

TEST(FlatXmlRecord, LeavesEveryOtherFormToTheDom) {
    const std::string refused[] = {
        "<?xml version=\"1.0\"?><VXMessage/>",                               // declaration
        " <VXMessage/>",                                                     // blank before
        "\xEF\xBB\xBF<VXMessage/>",                                          // byte-order mark
        "<VXMessage/><!-- c -->",                                            // comment after
        "<VXMessage/>x",                                                     // text after
        "<VXMessage a=\"1\"/>",                                              // attribute on the root
        "<VXMessage><content bytesToWrite=\"3\" data=\"abc\"/></VXMessage>", // on a field
        "<VXMessage><conversation id=\"g\"/><name>a</name></VXMessage>",
        "<VXMessage >x</VXMessage>",                     // blank in a tag
        "<VXMessage><a>x</a ></VXMessage>",              //
        "<VXMessage><a />x</VXMessage>",                 //
        "<VXMessage>text</VXMessage>",                   // text in the root
        "<VXMessage><a>x</a> <b>y</b></VXMessage>",      // blank between
        "<VXMessage><a>x</a>\r\n</VXMessage>",           //
        "<VXMessage><a><b>x</b></a></VXMessage>",        // nested
        "<VXMessage><a>x</b></VXMessage>",               // not closed as opened
        "<VXMessage><a>x</a></Other>",                   //
        "<VXMessage><a>x</a>",                           // cut
        "<VXMessage><a> \t\r\n</a></VXMessage>",         // blanks only: dropped
        "<VXMessage><a>&#60;</a></VXMessage>",           // character reference
        "<VXMessage><a>&nbsp;</a></VXMessage>",          // other entity
        "<VXMessage><a><![CDATA[x]]></a></VXMessage>",   // CDATA
        "<VXMessage><a>x<!-- c --></a></VXMessage>",     // comment inside
        "<VXMessage><a>x<?p?></a></VXMessage>",          // processing instruction
        "<VXMessage><a>x>y</a></VXMessage>",             // ">" bare
        "<VXMessage><a>\x01</a></VXMessage>",            // control character
        "<VXMessage><a>\xC0\xAF</a></VXMessage>",        // bad UTF-8
        "<VXMessage><p:a>x</p:a></VXMessage>",           // prefix
        "<VXMessage><1a>x</1a></VXMessage>",             // not a name
        "<VXMessage><-a>x</-a></VXMessage>",             //
        "<VXMessage><\xC3\xA9>x</\xC3\xA9></VXMessage>", // a name outside ASCII
        "<VXMessage><xmlns>x</xmlns></VXMessage>",       // reserved names
        "<XML><a>x</a></XML>",
        "<VXMessage><xMl-a/></VXMessage>",
        "<VXMessage><" + std::string(65, 'a') + "/></VXMessage>", // a name too long
        "<VXMessage><a>" + std::string(flatxml::kMaxValue + 1, 'x') + "</a></VXMessage>",
        "",
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(flatxml::ReadRecord(text, {}).has_value()) << text.substr(0, 200);
    // The longest name read is read.
    const std::string longest = "<VXMessage><" + std::string(64, 'a') + "/></VXMessage>";
    const auto record = flatxml::ReadRecord(longest, {});
    ASSERT_TRUE(record.has_value());
    ExpectAsTheDom(longest, *record);
}

// An attribute as the DOM reads it ("@name" through GetString): entities decoded; whatever the DOM
// would normalise (TAB, CR, LF, references) is left to it.
TEST(FlatXmlAttribute, ReadsWhatTheDomReadsAndNothingElse) {
    const struct {
        std::string value; // as written between the quotes
        bool read;
    } cases[] = {
        {"102400", true},
        {"", true},
        {"  ", true}, // an attribute of blanks keeps them
        {"a&amp;b&lt;c&gt;d&quot;e&apos;f'g", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {std::string(100, 'Z') + "+/=" + std::string(40, '9'), true},
        {"a\tb", false},
        {"a\nb", false},
        {"a\r\nb", false},
        {"&#10;", false},
        {"&#x41;", false},
        {"&nbsp;", false},
        {"&amp", false},
        {"a<b", false},
        {"a>b", false},
        {std::string(40, 'x') + ">" + std::string(40, 'x'), false},
        {"\x01", false},
        {"\xFF", false},
        {"\xED\xA0\x80", false},
    };
    for (const auto& c : cases) {
        const std::string text = "<r><content bytesRead=\"1\" data=\"" + c.value + "\"/></r>";
        std::size_t pos = std::string_view("<r><content").size();
        std::string count, data;
        const bool read = flatxml::ReadAttribute(text, pos, "bytesRead", count) &&
                          flatxml::ReadAttribute(text, pos, "data", data);
        EXPECT_EQ(read, c.read) << c.value;
        if (!read)
            continue;
        EXPECT_EQ(text.compare(pos, 2, "/>"), 0) << c.value;
        const IXmlRecordPtr content = TXmlDatabase::Create(text)->Find("content");
        EXPECT_EQ(count, content->GetString("@bytesRead"));
        EXPECT_EQ(data, content->GetString("@data")) << c.value;
    }
    // Only the name asked for, after one space, in double quotes, closed.
    for (const std::string text :
         {" data='x'", "  data=\"x\"", " dat=\"x\"", " data =\"x\"", " data=\"x", "data=\"x\""}) {
        std::size_t pos = 0;
        std::string value;
        EXPECT_FALSE(flatxml::ReadAttribute(text, pos, "data", value)) << text;
    }
}

} // namespace
