// The chat's HTML sanitiser, the sender of a conversation's events, and GUID-less messages.
#include "chat/chathtml.h"

#include "chat/chatformcontroller.h"
#include "chat/chatsender.h"
#include "chat/emoticontable.h"
#include "chat/partialmessages.h"
#include "network/nodeinformation.h"
#include "tests/network/conversationfixture.h"

#include <gtest/gtest.h>

namespace {

// Each row goes through SanitizeChatHtml once. Every Kept string must occur somewhere in the
// result and no Gone string may. These are substring checks, so a row pins neither the whole
// output nor the order of its parts, and a Gone string must not also be part of the text that the
// row expects to survive.
TEST(ChatHtmlTest, HostileHtmlKeepsOnlyFormattingAndOwnPictures) {
    struct TCase {
        // Printed with the actual output when a check fails, since all rows share the same two
        // EXPECT lines.
        const char* Name;
        std::string Html;
        std::vector<std::string> Kept;
        std::vector<std::string> Gone;
    };
    // The alt text alone identifies an emoticon. The row that uses it gives /etc/passwd as the
    // source and still expects qvemoticon:Wink, so the sanitiser builds the source from the alt
    // and ignores the one supplied.
    const std::string wink = EmoticonAlt("Wink");
    const TCase cases[] = {
        {"script and its text", "a<script>alert(1)</script>b", {"a", "b"}, {"script", "alert"}},
        {"event attributes",
         "<b onclick=\"x()\" onmouseover=\"y()\">bold</b>",
         {"<b>bold</b>"},
         {"onclick", "onmouseover"}},
        {"local file picture", "<img src=\"file:///dev/zero\" alt=\"z\">", {"z"}, {"<img", "file:", "dev"}},
        {"remote picture", "<img src=\"http://example.invalid/x.png\">", {}, {"<img", "http"}},
        {"emoticon",
         "<img src=\"/etc/passwd\" alt=\"" + HtmlEscape(wink) + "\">",
         {"src=\"qvemoticon:Wink\""},
         {"passwd"}},
        {"unknown emoticon",
         "<img src=\"x\" alt=\"EMOTICON&#13;&#10;Frog&#13;&#10;|Frog\">",
         {"Frog"},
         {"<img"}},
        {"forms and frames",
         "<form><input value=v><button>b</button></form><iframe src=x></iframe>t",
         {"t"},
         {"form", "input", "button", "iframe"}},
        {"links keep text only", "<a href=\"javascript:x()\">go</a>", {"go"}, {"<a", "javascript"}},
        {"style keeps formatting only",
         "<span style=\"font-weight:700; background:url(http://x)\">s</span>",
         {"font-weight:700;"},
         {"url", "background:"}},
        {"chat classes only",
         "<span class=\"name\">n</span><span class=\"evil\">e</span>",
         {"class=\"name\""},
         {"evil"}},
        {"head and nested page",
         "<html><head><title>t</title><style>p{}</style></head><body>x</body></html>",
         {"x"},
         {"title", "<style"}},
        {"text is escaped", "1 &lt; 2 &amp; \"q\"", {"1 &lt; 2 &amp; &quot;q&quot;"}, {}},
        {"font keeps plain values",
         "<font face=\"DejaVu Sans, Serif-Bold\" color=\"#ff0000\" size=\"+1\">f</font>",
         {"face=\"DejaVu Sans, Serif-Bold\"", "color=\"#ff0000\"", "size=\"+1\""},
         {}},
        // A value that would end its attribute and start another is dropped whole.
        {"font face with a quote",
         "<font face=\"Sans&quot; onmouseover=&quot;alert\">f</font>",
         {"f"},
         {"face", "onmouseover", "alert", "&quot;"}},
        {"font face with an equals sign", "<font face=\"a=b\">f</font>", {"f"}, {"face", "a=b"}},
        {"font color with a quote",
         "<font color='red\" style=\"x'>f</font>",
         {"f"},
         {"color", "style", "red"}},
        {"font size with a quote", "<font size='1\"'>f</font>", {"f"}, {"size"}},
        {"style with a quote", "<span style='color:red\" onclick=\"x()'>s</span>", {"s"}, {"onclick", "x()"}},
    };
    for (const TCase& c : cases) {
        const std::string out = SanitizeChatHtml(c.Html);
        for (const std::string& kept : c.Kept)
            EXPECT_NE(out.find(kept), std::string::npos) << c.Name << ": " << out;
        // For a refused attribute the row lists the attribute's name as well as its value, so an
        // emptied attribute left on the tag would fail too.
        for (const std::string& gone : c.Gone)
            EXPECT_EQ(out.find(gone), std::string::npos) << c.Name << ": " << out;
    }
}

TEST(ChatHtmlTest, DeepNestingIsBoundedAndSavedPageNamesPictures) {
    // Past 64 levels only the text stays; absurd nesting ends the parse without harm.
    std::string deep;
    // The tags are never closed here, so the closing tags in the result are the sanitiser's own
    // and count towards the size limit below.
    for (int i = 0; i < 200; ++i)
        deep += "<b>";
    deep += "core";
    const std::string kept = SanitizeChatHtml(deep);
    EXPECT_NE(kept.find("core"), std::string::npos);
    // One level costs 7 characters, 3 for <b> and 4 for </b>. With 64 levels that is 448, plus 4
    // for "core", so 452 at most; keeping all 200 levels would take 1400.
    EXPECT_LE(kept.size(), 64u * 7 + 4);
    std::string absurd;
    for (int i = 0; i < 100000; ++i)
        absurd += "<i>";
    // No text is added here, so the limit is the 448 characters of tags alone.
    EXPECT_LE(SanitizeChatHtml(absurd).size(), 64u * 7);

    // The style sheet argument tries to close its own style element and open a script, while the
    // body carries a script of its own. The single search for "<script" below covers both ways in.
    const std::string page =
        SavedChatPage("p { color: gray; }</style><script>",
                      "<p>hi <img src=\"qvemoticon:Big%20Grin\"/> <img alt=\"" +
                          HtmlEscape(EmoticonAlt("Wink")) + "\" src=\"x\"/><script>x()</script></p>");
    EXPECT_NE(page.find("charset=utf-8"), std::string::npos);
    // The name comes from the picture's source, with %20 decoded to a space, because this first
    // picture has no alt of its own. The second picture is named from its emoticon alt instead.
    EXPECT_NE(page.find("alt=\"Big Grin\""), std::string::npos) << page;
    EXPECT_NE(page.find("alt=\"Wink\""), std::string::npos) << page;
    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
    // A saved page names its pictures but refers to none, neither by the qvemoticon source nor by
    // the one supplied with the alt.
    EXPECT_EQ(page.find("src="), std::string::npos) << page;
}

TEST(ChatHtmlTest, ReduceAltAndUserIds) {
    // The readable part is what stands between the first and second bar; the fields before it and
    // the key after it are dropped. Text without a bar comes back unchanged, as "plain" shows.
    EXPECT_EQ(ReduceAlt("IMAGE\r\n/x\r\n|Source: bob\r\nType: Text|{key}"), "Source: bob\r\nType: Text");
    EXPECT_EQ(ReduceAlt(EmoticonAlt("Smile")), "Smile");
    EXPECT_EQ(ReduceAlt("plain"), "plain");
    // The bar and the line break are also the separators of the alt text, so an id holding one
    // could be mistaken for further fields.
    for (const char* bad : {"", "a b", "a|b", "a\r\nb", "\x01"})
        EXPECT_FALSE(IsPlausibleUserId(bad)) << bad;
    EXPECT_TRUE(IsPlausibleUserId("bob_2"));
    EXPECT_FALSE(IsPlausibleUserId(std::string(81, 'a')));
}

TEST(PartialMessagesGuidTest, MessagesWithoutGuidAreAllDelivered) {
    TPartialMessages partials;
    EXPECT_EQ(partials.Add("bob", "", "0", "one", 0), std::optional<std::string>("one"));
    EXPECT_EQ(partials.Add("bob", "", "0", "two", 1), std::optional<std::string>("two"));
    // With "1" as the third argument the text is held back, and with no GUID there is nothing to
    // join it to. The next call therefore returns "three" alone, without "piece" in front, and the
    // count of waiting messages ends at zero.
    EXPECT_EQ(partials.Add("bob", "", "1", "piece", 2), std::nullopt);
    EXPECT_EQ(partials.Add("bob", "", "0", "three", 3), std::optional<std::string>("three"));
    EXPECT_EQ(partials.Count(), 0u);
}

class ConversationSenderTest : public conversationtest::ConversationTest {};

// With one peer in the conversation the answer is that peer, whatever name the event claims. With
// several, the claimed name is accepted only if it belongs to one of them; otherwise the answer is
// empty, as it is for an unknown or empty conversation id.
TEST_F(ConversationSenderTest, TheConversationsPeerNotTheClaimedName) {
    TNodeInformation nodes;
    std::string one, group;
    nodes.AddConversation(0, one);
    nodes.AddConversation(0, group);
    ASSERT_TRUE(nodes.InsertActiveNode(one, "127.0.0.1", "bob", "k", "Online", 80));
    ASSERT_TRUE(nodes.InsertActiveNode(group, "127.0.0.1", "bob", "k", "Online", 80));
    ASSERT_TRUE(nodes.InsertPassiveNode(group, "127.0.0.1", "carol", "k", "Online", 80));
    EXPECT_EQ(ConversationSender(one, "bob"), "bob");
    EXPECT_EQ(ConversationSender(one, "mallory"), "bob");
    EXPECT_EQ(ConversationSender(group, "carol"), "carol");
    EXPECT_EQ(ConversationSender(group, "mallory"), "");
    EXPECT_EQ(ConversationSender("{00000000-0000-0000-0000-000000000000}", "bob"), "");
    EXPECT_EQ(ConversationSender("", "bob"), "");
}

// A chat object asks through the node object it keeps for its events: what it answers follows the
// conversation as it changes, not as it was when the object first asked.
TEST_F(ConversationSenderTest, AKeptNodeObjectSeesTheConversationChange) {
    TNodeInformation nodes;
    // All changes are made through the other object, so the answers below hold only if this one
    // reads the current conversation on each call.
    TNodeInformation kept;
    std::string guid;
    nodes.AddConversation(0, guid);
    ASSERT_TRUE(nodes.InsertActiveNode(guid, "127.0.0.1", "bob", "k", "Online", 80));
    EXPECT_EQ(ConversationSender(kept, guid, "mallory"), "bob");
    ASSERT_TRUE(nodes.InsertPassiveNode(guid, "127.0.0.1", "carol", "k", "Online", 80));
    // The same claim gave "bob" two lines earlier. A second peer makes it ambiguous, so the
    // fallback to the only peer no longer applies.
    EXPECT_EQ(ConversationSender(kept, guid, "mallory"), "");
    EXPECT_EQ(ConversationSender(kept, guid, "carol"), "carol");
    ASSERT_TRUE(nodes.RemoveNameFromConversation(guid, "bob"));
    // Removing bob leaves carol as the only peer, and the fallback returns, now with her name.
    EXPECT_EQ(ConversationSender(kept, guid, "mallory"), "carol");
}

} // namespace

namespace {

TEST(ChatHtmlTest, AnEditorsWholePageKeepsItsBody) {
    const std::string page =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /><style "
        "type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n</style></head><body style=\" font-family:'Sans'; "
        "font-size:9pt;\">\n"
        "<p style=\" margin-top:0px;\">hello <span style=\" font-weight:700;\">big</span></p></body></html>";
    const std::string out = SanitizeChatHtml(page);
    EXPECT_NE(out.find("hello"), std::string::npos) << out;
    EXPECT_NE(out.find("font-weight:700;"), std::string::npos) << out;
    // This text occurs only inside the head's style element, so finding it would mean that the
    // style sheet had leaked into the message as text.
    EXPECT_EQ(out.find("white-space: pre"), std::string::npos) << out;
}

} // namespace

#include "chat/chatitems.h"
#include "common/base/displaytext.h"
#include "common/xml/xmlutils.h"

#include <limits>

namespace {

TEST(ChatItemsTest, AltTextKeepsAnyNameAndSixtyFourBitSizes) {
    TChatItem item;
    // The bar and the line break separate the parts of the alt text, so both must be escaped when
    // written and restored when parsed. The percent sign checks that the escaping also survives a
    // character it may itself use.
    item.Path = "/home/bob/odd|name\r\nwith 100%.jpg";
    item.TypeName = "odd|name\r\nwith 100%.jpg";
    item.Owner = "bob_2";
    item.Thumbnail = "!AwAAAGFiYwAA";
    item.FileId = 17;
    // Above 4294967296, so a size passed through 32 bits would come back as 1705032704.
    item.Size = 6000000000LL;
    item.Metadata = {"video", "2020-01-01"};
    item.Hint = "Source: bob_2\r\nType: x";
    item.Key = "{KEY}";
    const std::string alt = ItemAltText(item);
    TChatItem back;
    ASSERT_TRUE(ParseItemAlt(alt, back));
    EXPECT_EQ(back.Path, item.Path);
    EXPECT_EQ(back.TypeName, item.TypeName);
    EXPECT_EQ(back.Owner, "bob_2");
    EXPECT_EQ(back.Thumbnail, item.Thumbnail);
    EXPECT_EQ(back.FileId, 17);
    EXPECT_EQ(back.Size, 6000000000LL);
    EXPECT_EQ(back.Metadata, item.Metadata);
    EXPECT_EQ(back.FileName(), "odd|name\r\nwith 100%.jpg");
    EXPECT_EQ(ReduceAlt(alt), "Source: bob_2\r\nType: x");

    // In turn: empty text, the alt of another kind of picture, a file id that is not a number, and
    // a negative size.
    for (const char* bad : {"", "EMOTICON\r\nSmile\r\n|Smile", "IMAGE\r\n/p\r\nt\r\nbob\r\n\r\nx\r\n5",
                            "IMAGE\r\n/p\r\nt\r\nbob\r\n\r\n1\r\n-3"})
        EXPECT_FALSE(ParseItemAlt(bad, back)) << bad;
}

TEST(ChatItemsTest, PicturesShortNamesAndSizes) {
    // Only the last extension counts, in any letter case: "a.jpg.txt" is refused, and so is a dot
    // that belongs to a directory.
    struct {
        const char* Name;
        bool Picture;
    } pictures[] = {{"a.jpg", true},  {"A.JPG", true},      {"x.Png", true},         {"jpg", false},
                    {"noext", false}, {"a.jpg.txt", false}, {"dir.png/file", false}, {"a.jpe", false}};
    for (const auto& p : pictures)
        EXPECT_EQ(IsPictureName(p.Name), p.Picture) << p.Name;
    // Sixteen characters is the longest name shown whole. At seventeen, the first eight and last
    // eight are kept with three dots between them.
    EXPECT_EQ(ItemShortName("sixteen_chars.tx"), "sixteen_chars.tx");
    EXPECT_EQ(ItemShortName("seventeen_chars.t"), "seventee..._chars.t");
    // Eight two-byte letters and nine x make 17 characters in 25 bytes. Cutting by bytes would
    // keep only four of the accented letters.
    EXPECT_EQ(ItemShortName("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9xxxxxxxxx"),
              "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9...xxxxxxxx");
}

TEST(ChatItemsTest, SizeTextsOfEveryWidthAsEveryWindowWritesThem) {
    // Past 32 bits as below them, up to the largest size a friend's item can claim.
    struct {
        // Negative values are markers rather than sizes. Fractions are cut, not rounded:
        // 0xFFFFFFFF is one byte short of 4 GB and reads 3.99, and the largest value reads 7.99
        // EB.
        std::int64_t Size;
        const char* Text;
    } sizes[] = {{-1, "Folder"},
                 {-2, "Unknown"},
                 {0, "0 bytes"},
                 {1000, "1000 bytes"},
                 {0xFFFFFFFFLL, "3.99 GB"},
                 {0x100000000LL, "4.00 GB"},
                 {5LL * 1024 * 1024 * 1024, "5.00 GB"},
                 {6LL * 1024 * 1024 * 1024, "6.00 GB"},
                 {std::numeric_limits<std::int64_t>::max(), "7.99 EB"}};
    for (const auto& s : sizes) {
        EXPECT_EQ(ItemSizeText(s.Size), s.Text) << s.Size;
        // The two markers belong to ItemSizeText alone, so the comparison with the general
        // formatter starts at zero.
        if (s.Size >= 0) {
            EXPECT_EQ(ItemSizeText(s.Size), FormatByteSize(s.Size)) << s.Size;
        }
    }
}

} // namespace

namespace {

TEST(ChatItemsTest, AnOfferedFileTravelsWithItsTypeAndAHintOfItsMetadata) {
    // The desktop's names of types, from the extension; an unknown one by its extension.
    EXPECT_EQ(ItemTypeName("/home/a/report.pdf"), "PDF document");
    EXPECT_EQ(ItemTypeName("/home/a/song.mp3"), "MP3 audio");
    EXPECT_EQ(ItemTypeName("/home/a/data.qvzz"), "qvzz");
    EXPECT_EQ(ItemTypeName("/home/a/README"), "README document"); // by its whole name
    EXPECT_EQ(ItemTypeName("/home/a/xyzzy"), "File");
    // A leading dot does not start an extension; otherwise the result would be "hidden", just as
    // "qvzz" is returned above.
    EXPECT_EQ(ItemTypeName("/home/a/.hidden"), "File");

    EXPECT_EQ(ItemHint("bob", "PDF document", {}), "Source: bob\r\nType: PDF document");
    // The metadata is read by position. Its first value replaces the type name passed in, dates
    // lose their time of day, and empty or "0" entries get no line, so the "0" just before "215"
    // leaves no trace.
    EXPECT_EQ(ItemHint("bob", "MP3 audio",
                       {"audio", "2026-01-02 03:04:05", "", "2026-03-04 00:00:00", "4000", "", "", "Song",
                        "Nina", "", "", "0", "215"}),
              "Source: bob\r\nType: audio\r\nCreation Date: 2026-01-02\r\nLast Accessed: 2026-03-04\r\n"
              "Size: 4000\r\nTitle: Song\r\nArtist: Nina\r\nDuration: 215");
    // Metadata without a single value: the type name.
    EXPECT_EQ(ItemHint("bob", "text", {"", "", "0"}), "Source: bob\r\nType: text");
}

} // namespace
