/*
 * Checks that the flat readers, which build no DOM, take the exact text forms the peers write and
 * give the same values as the DOM reader. Tables of texts go through a flat reader; where it
 * returns a value, that value is compared with the expected one and with the DOM's. An empty
 * optional means the form is left to the DOM, not that the text is bad. The combined readers,
 * ReadIncomingEnvelope and ReadPlainMessage, are checked too, since they must give the DOM's
 * result, or its EXML, for texts the flat path refuses.
 */
#include "network/peerenvelope.h"

#include "common/xml/xmlrecord.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The flat readers match this spelling only: the same declaration with an encoding or in single
// quotes is expected to be refused below.
const std::string kDeclaration = "<?xml version=\"1.0\"?>";
// Holds no markup character and no line end, so it can stand between tags unescaped and must come
// back unchanged.
const std::string kCipher = "++11Ik-9hiksNlu0PycnP726vqAj3okk6ba5fvHnPYjEyDbDGAlLl1Rk0hjJH27QUSo2Sit";

// The request as the sending side writes it (the relay form when pageType is given).
std::string Request(const std::string& guid, const std::string& command, const std::string& cipher,
                    const std::string& pageType = "", const std::string& id = "bob") {
    // An empty pageType leaves the element out altogether; it does not write an empty one.
    const std::string page = pageType.empty() ? "" : "<pagetype>" + pageType + "</pagetype>";
    // The values go in unescaped, so a caller passes XML text: "a&amp;b" to have "a&b" read, or
    // raw markup such as a CDATA section to provoke a refusal. The four line ends after the root
    // put trailing blanks into each case built here.
    return kDeclaration + "<Envelope><Body>" + page + "<conversationId>" + guid + "</conversationId><id>" +
           id + "</id><command>" + command + "</command><EncryptedData>" + cipher +
           "</EncryptedData></Body></Envelope>\r\n\r\n\r\n\r\n";
}

// Uses EXPECT throughout, so one run shows all fields that differ; text is the label of the case.
void ExpectSameParts(const TIncomingEnvelope& flat, const TIncomingEnvelope& dom, const std::string& text) {
    EXPECT_EQ(flat.PageType, dom.PageType) << text;
    EXPECT_EQ(flat.ConversationId, dom.ConversationId) << text;
    EXPECT_EQ(flat.Command, dom.Command) << text;
    EXPECT_EQ(flat.HasEncryptedData, dom.HasEncryptedData) << text;
    EXPECT_EQ(flat.EncryptedData, dom.EncryptedData) << text;
    EXPECT_EQ(flat.PlainMessage, dom.PlainMessage) << text;
}

TEST(PeerEnvelope, ReadsOurRequestsWithoutADomAsTheDomDoes) {
    const struct {
        const char* what;
        std::string text;
        // The expected values are the decoded ones. Line ends come out as CRLF whichever way they
        // were written: "c&lt;d\r\ne\nf" is read as "c<d\r\ne\r\nf", the existing CRLF staying
        // single and the lone LF gaining a CR.
        std::string pageType, guid, command, cipher;
    } cases[] = {
        {"direct", Request("{6F9619FF-8B86}", "FSRfc", kCipher), "", "{6F9619FF-8B86}", "FSRfc", kCipher},
        {"relay", Request("{1}", "XXEcho", kCipher, "ENCRYPTED"), "ENCRYPTED", "{1}", "XXEcho", kCipher},
        {"no declaration, nothing after",
         "<Envelope><Body><conversationId>g</conversationId><id>n</id><command>c</command><EncryptedData>x"
         "</EncryptedData></Body></Envelope>",
         "", "g", "c", "x"},
        {"blanks after", Request("g", "c", "x").append(" \t\n\r"), "", "g", "c", "x"},
        {"empty values", Request("", "", "", "", ""), "", "", "", ""},
        {"entities and line ends", Request("a&amp;b", "c&lt;d\r\ne\nf", "x&quot;y&apos;z&gt;"), "", "a&b",
         "c<d\r\ne\r\nf", "x\"y'z>"},
        {"UTF-8", Request("\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80", "\xE2\x82\xAC"), "", "\xC3\xA9t\xC3\xA9",
         "\xF0\x9F\x98\x80", "\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        const std::optional<TIncomingEnvelope> flat = ReadFlatIncomingEnvelope(c.text);
        // Has to stop the test, because the optional is dereferenced from here on.
        ASSERT_TRUE(flat.has_value()) << c.what;
        EXPECT_EQ(flat->PageType, c.pageType) << c.what;
        EXPECT_EQ(flat->ConversationId, c.guid) << c.what;
        EXPECT_EQ(flat->Command, c.command) << c.what;
        // Holds for the case with empty values too: the flag tells that the element is there, not
        // that it has content.
        EXPECT_TRUE(flat->HasEncryptedData) << c.what;
        EXPECT_EQ(flat->EncryptedData, c.cipher) << c.what;
        // The fixed values above come first, since agreement alone would also pass if both readers
        // made the same mistake.
        ExpectSameParts(*flat, ReadIncomingEnvelopeWithDom(c.text), c.what);
    }
}

TEST(PeerEnvelope, LeavesEveryOtherRequestToTheDom) {
    const std::string body = "<conversationId>g</conversationId><id>n</id><command>c</command>";
    const std::string sealed = "<EncryptedData>x</EncryptedData>";
    // This exact text is accepted in the test above, so a case derived from it is refused for what
    // it changes.
    const std::string envelope = "<Envelope><Body>" + body + sealed + "</Body></Envelope>";
    const struct {
        const char* what;
        // A std::string, not a C string, so that the text can carry a NUL. That case appends
        // std::string(1, '\0') because appending the literal "\0" would add nothing.
        std::string text;
    } cases[] = {
        {"plain message",
         "<Envelope><Body>" + body + "<VXMessage><name>bob</name></VXMessage></Body></Envelope>"},
        {"another declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + envelope},
        {"declaration in single quotes", "<?xml version='1.0'?>" + envelope},
        {"byte-order mark", "\xEF\xBB\xBF" + envelope},
        {"blank before", " " + envelope},
        {"attribute", "<Envelope xmlns=\"urn:x\"><Body>" + body + sealed + "</Body></Envelope>"},
        {"attribute on a field", "<Envelope><Body><conversationId a=\"1\">g</conversationId><id>n</id>"
                                 "<command>c</command>" +
                                     sealed + "</Body></Envelope>"},
        {"comment after", envelope + "<!-- x -->"},
        {"text after", envelope + "x"},
        {"NUL after", envelope + std::string(1, '\0')},
        {"cut", envelope.substr(0, envelope.size() - 1)},
        {"id missing", "<Envelope><Body><conversationId>g</conversationId><command>c</command>" + sealed +
                           "</Body></Envelope>"},
        {"order", "<Envelope><Body><conversationId>g</conversationId><command>c</command><id>n</id>" +
                      sealed + "</Body></Envelope>"},
        {"page type later",
         "<Envelope><Body><conversationId>g</conversationId><pagetype>P</pagetype><id>n</id>"
         "<command>c</command>" +
             sealed + "</Body></Envelope>"},
        {"one more element", "<Envelope><Body>" + body + sealed + "<x/></Body></Envelope>"},
        {"blank between", "<Envelope><Body>" + body + " " + sealed + "</Body></Envelope>"},
        {"empty element form", "<Envelope><Body>" + body + "<EncryptedData/></Body></Envelope>"},
        {"CDATA", Request("g", "c", "<![CDATA[x]]>")},
        {"character reference", Request("g", "&#65;", "x")},
        {"unknown entity", Request("g", "c", "&nbsp;")},
        {"blanks only", Request("g", " \r\n", "x")},
        {"control character", Request("g", "c", "x\x01")},
        {"bad UTF-8", Request("g", "c", "\xC0\xAF")},
        {"nested element", Request("g", "<b>c</b>", "x")},
        {"other root", "<Other><Body>" + body + sealed + "</Body></Other>"},
    };
    // Some of these texts are not well-formed XML at all; the flat reader must still answer with
    // an empty optional and leave the error to the DOM.
    for (const auto& c : cases)
        EXPECT_FALSE(ReadFlatIncomingEnvelope(c.text).has_value()) << c.what;

    // Those the DOM reads are read as before.
    const std::string plain =
        "<Envelope><Body>" + body + "<VXMessage><name>bob</name></VXMessage></Body></Envelope>\r\n";
    // The plain message comes back as the markup of its element, without the line end that follows
    // the envelope.
    const TIncomingEnvelope read = ReadIncomingEnvelope(plain);
    EXPECT_FALSE(read.HasEncryptedData);
    EXPECT_EQ(read.PlainMessage, "<VXMessage><name>bob</name></VXMessage>");
    EXPECT_EQ(read.Command, "c");
    // The leading blank makes the flat reader refuse, so this value shows that the DOM was used
    // instead.
    EXPECT_EQ(ReadIncomingEnvelope(" " + envelope).EncryptedData, "x");
    // Falling back must not soften errors: text after the root still throws.
    EXPECT_THROW(ReadIncomingEnvelope(envelope + "x"), EXML);
}

TEST(PeerEnvelope, ReadsOurSealedRepliesWithoutADomAsTheDomDoes) {
    const std::string part = "<EncryptedData>" + kCipher + "</EncryptedData>";
    const struct {
        const char* what;
        std::string text;
        // An empty value means the flat reader must refuse. BuildReplyEnvelope escapes the
        // conversation id but takes the part as markup, so "a&b<c>" goes in raw and is expected
        // back the same.
        std::optional<TSealedReply> expected;
    } cases[] = {
        {"as built", BuildReplyEnvelope("{1}", part), TSealedReply{"{1}", kCipher}},
        {"conversation id escaped", BuildReplyEnvelope("a&b<c>", part), TSealedReply{"a&b<c>", kCipher}},
        {"declaration and blanks", kDeclaration + BuildReplyEnvelope("g", part) + "\r\n",
         TSealedReply{"g", kCipher}},
        {"no conversation id", "<Envelope><Body>" + part + "</Body></Envelope>", std::nullopt},
        {"plain fault", BuildReplyEnvelope("g", "<fault><faultcode>1</faultcode></fault>"), std::nullopt},
        {"cipher first", "<Envelope><Body>" + part + "<conversationId>g</conversationId></Body></Envelope>",
         std::nullopt},
        {"two parts", BuildReplyEnvelope("g", part + part), std::nullopt},
        {"a request", Request("g", "c", "x"), std::nullopt},
        {"CDATA", BuildReplyEnvelope("g", "<EncryptedData><![CDATA[x]]></EncryptedData>"), std::nullopt},
        // Our peers' cipher text has nothing to decode: one that has is left to the DOM.
        {"cipher with an entity", BuildReplyEnvelope("g", "<EncryptedData>a&amp;b</EncryptedData>"),
         std::nullopt},
        {"cipher with a line end", BuildReplyEnvelope("g", "<EncryptedData>a\nb</EncryptedData>"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<TSealedReply> flat = ReadFlatSealedReply(c.text);
        // Also guards c.expected, which is dereferenced below whenever flat has a value.
        ASSERT_EQ(flat.has_value(), c.expected.has_value()) << c.what;
        if (!flat)
            continue;
        EXPECT_EQ(flat->ConversationId, c.expected->ConversationId) << c.what;
        EXPECT_EQ(flat->EncryptedData, c.expected->EncryptedData) << c.what;
        // Reads the same text by path, independently of the flat reader, so a shared slip in the
        // table would show.
        const IXmlRecordPtr dom = TXmlDatabase::Create(c.text);
        EXPECT_EQ(flat->ConversationId, dom->GetString("/Envelope/Body/conversationId")) << c.what;
        EXPECT_EQ(flat->EncryptedData, dom->Find("/Envelope/Body/EncryptedData")->GetText()) << c.what;
    }
}

// The opened message as our peers write it is read without a DOM, to the same sender and the same
// XML, byte for byte, as the DOM gives the handlers; any other form is left to the DOM.
TEST(PeerEnvelope, ReadsOurMessagesWithoutADomAsTheDomDoes) {
    const struct {
        const char* what;
        std::string text;
        // Whether the flat reader takes the text; the sender below is expected either way.
        bool flat;
        // Comes from the first name element of a VXMessage: with "ann&amp;co\nx" followed by "eve"
        // it is "ann&co\r\nx". A user element does not count, and under another root the sender
        // stays empty.
        std::string sender;
    } cases[] = {
        {"a block's read",
         "<VXMessage><user>bob</user><fileid>3</fileid><start>0</start><blocksize>1</blocksize></VXMessage>",
         true, ""},
        {"a chat line",
         "<VXMessage><user>alice</user><text>a &amp; &lt;b&gt; &quot;c&quot;\r\nd</text><messageid>1|{G}"
         "</messageid></VXMessage>",
         true, ""},
        {"a name", "<VXMessage><name>ann&amp;co\nx</name><name>eve</name><x></x></VXMessage>\r\n", true,
         "ann&co\r\nx"},
        {"empty", "<VXMessage/>", true, ""},
        {"a conversation command",
         "<VXMessage><conversation id=\"{G}\" key1=\"k\" key2=\"k\"/><name>alice</name><purpose>1</purpose>"
         "</VXMessage>",
         false, "alice"},
        {"a search", "<VXMessage><user>ann</user><nodes><searchterms>a</searchterms></nodes></VXMessage>",
         false, ""},
        {"another root", "<Other><name>a</name></Other>", false, ""},
        {"a character reference", "<VXMessage><name>&#97;</name></VXMessage>", false, "a"},
        {"a declaration", "<?xml version=\"1.0\"?><VXMessage><name>a</name></VXMessage>", false, "a"},
    };
    for (const auto& c : cases) {
        const std::optional<TPlainMessage> flat = ReadFlatPlainMessage(c.text);
        // EXPECT is enough here, as flat is dereferenced only under the check below.
        EXPECT_EQ(flat.has_value(), c.flat) << c.what;
        const TPlainMessage dom = ReadPlainMessageWithDom(c.text);
        // Compared with the DOM for refused forms as well, which proves the fallback and not just
        // the flat path.
        const TPlainMessage read = ReadPlainMessage(c.text);
        EXPECT_EQ(read.Sender, c.sender) << c.what;
        EXPECT_EQ(read.Sender, dom.Sender) << c.what;
        EXPECT_EQ(read.Xml, dom.Xml) << c.what;
        if (flat) {
            EXPECT_EQ(flat->Sender, dom.Sender) << c.what;
            EXPECT_EQ(flat->Xml, dom.Xml) << c.what;
        }
    }
    // Xml is the DOM's way of writing the message, not the input's bytes: &amp; stays escaped,
    // &apos; becomes a bare quote and <b></b> shrinks to <b/>. The flat path has to reproduce
    // this.
    EXPECT_EQ(ReadPlainMessage("<VXMessage><a>x&amp;&apos;</a><b></b></VXMessage>").Xml,
              "<VXMessage><a>x&amp;'</a><b/></VXMessage>");
    // An unclosed element must throw, not yield the part read so far.
    EXPECT_THROW(ReadPlainMessage("<VXMessage><a>x</VXMessage>"), EXML);
    EXPECT_THROW(ReadPlainMessage("not XML"), EXML);
}

} // namespace
