// The emoticon table: names, codes and their round trips, the alt text and picture reference,
// and the replacement of typed codes in the reply's HTML.
#include "chat/emoticontable.h"

#include "platform/exception.h"

#include <gtest/gtest.h>

namespace {

TEST(EmoticonTable, NamesAndCellsInTheirOrder) {
    const char* const names[] = {"Smile",    "Sad",      "Wink",   "Non-Commital",
                                 "Surprise", "Big Grin", "LOL",    "Tongue Stuck Out",
                                 "Cool",     "Angry",    "Crying", "Blush"};
    for (int i = 0; i < kEmoticonCount; ++i)
        EXPECT_STREQ(EmoticonAt(i).Name, names[i]) << i;
    // The cells as stored (the last cells repeat; Angry's differ in its fifth).
    EXPECT_STREQ(EmoticonAt(4).Cells[3], ":o");
    EXPECT_STREQ(EmoticonAt(9).Cells[0], "&gt;:(");
    EXPECT_STREQ(EmoticonAt(9).Cells[4], "&gt;:-(");
    EXPECT_STREQ(EmoticonAt(10).Cells[4], ":'(");
    EXPECT_THROW(EmoticonAt(12), Exception);
    EXPECT_THROW(EmoticonAt(-1), Exception);
}

TEST(EmoticonTable, EveryCodeAndNameRoundTrips) {
    for (int i = 0; i < kEmoticonCount; ++i) {
        const TEmoticonDef& def = EmoticonAt(i);
        EXPECT_EQ(IndexOfEmoticonName(def.Name), i);
        for (const char* cell : def.Cells) {
            EXPECT_EQ(IndexOfEmoticonCode(cell), i) << cell;
            // Typed alone, each code becomes its own emoticon.
            const TTypedEmoticon typed = FindTypedEmoticon(std::string("x ") + cell + " y");
            EXPECT_EQ(typed.Index, i) << cell;
            EXPECT_EQ(typed.Position, 2u) << cell;
        }
        // The alt text names the emoticon, and the name comes back out of it.
        const std::string alt = EmoticonAlt(def.Name);
        EXPECT_EQ(alt, std::string("EMOTICON\r\n") + def.Name + "\r\n|" + def.Name);
        EXPECT_EQ(EmoticonNameFromAlt(alt), def.Name);
    }
    EXPECT_EQ(IndexOfEmoticonName("smile"), -1);
    EXPECT_EQ(IndexOfEmoticonCode(":-x"), -1);
    EXPECT_EQ(EmoticonNameFromAlt("IMAGE\r\n/home/a.txt"), "");
    EXPECT_EQ(EmoticonNameFromAlt("EMOTICON\nWink\n|Wink"), "Wink");
}

TEST(EmoticonTable, PictureReferencesKeepPeerNamesInsideTheAttribute) {
    EXPECT_EQ(EmoticonSource("Smile"), "qvemoticon:Smile");
    EXPECT_EQ(EmoticonSource("Big Grin"), "qvemoticon:Big%20Grin");
    EXPECT_EQ(EmoticonSource("a\" onerror=\"x"), "qvemoticon:a%22%20onerror%3D%22x");
    EXPECT_EQ(EmoticonImageHtml(11), "<img src=\"qvemoticon:Blush\" alt=\"EMOTICON\r\nBlush\r\n|Blush\" "
                                     "class=\"emoticon\" width=\"30\" height=\"30\" />");
}

TEST(EmoticonTable, TypedCodesAreReplacedOneAtATimeHighestIndexFirst) {
    const std::string smile = EmoticonImageHtml(0);
    const std::string sad = EmoticonImageHtml(1);
    const std::string angry = EmoticonImageHtml(9);
    const std::string blush = EmoticonImageHtml(11);
    const std::string wink = EmoticonImageHtml(2);
    struct Expect {
        std::string Html;
        std::string After;
    };
    const Expect cases[] = {
        {"<p>hi :-)</p>", "<p>hi " + smile + "&nbsp;</p>"},
        {"<p>&gt;:(</p>", "<p>" + angry + "&nbsp;</p>"},
        {"<p>:(</p>", "<p>" + sad + "&nbsp;</p>"},
        // Blush has the higher index: it goes first, the smile at the next key release.
        {"<p>:) and :[</p>", "<p>:) and " + blush + "&nbsp;</p>"},
        // The last cell found wins: ";)" is found after ";-)", and is replaced where it first is.
        {"<p>;-) ;)</p>", "<p>;-) " + wink + "&nbsp;</p>"},
        {"<p>no codes here</p>", ""},
        // Codes inside tags (an item's alt text, a style) are never touched.
        {"<img alt=\"IMAGE\r\n/home/me/smile:).txt\" class=\"image\" />", ""},
        {"<p style=\"a:(b\">x</p>", ""},
        // Only the body counts; the head's style sheet is not text of the reply.
        {"<html><head><style>p:)</style></head><body style=\"x\"><p>:(</p></body></html>",
         "<html><head><style>p:)</style></head><body style=\"x\"><p>" + sad + "&nbsp;</p></body></html>"},
    };
    for (const Expect& c : cases) {
        std::string html = c.Html;
        const bool replaced = ReplaceTypedEmoticon(html);
        EXPECT_EQ(replaced, !c.After.empty()) << c.Html;
        EXPECT_EQ(html, c.After.empty() ? c.Html : c.After) << c.Html;
    }
    // The reply with both codes becomes two pictures in two key releases, then stays.
    std::string html = "<p>:) and :[</p>";
    EXPECT_TRUE(ReplaceTypedEmoticon(html));
    EXPECT_TRUE(ReplaceTypedEmoticon(html));
    EXPECT_FALSE(ReplaceTypedEmoticon(html));
    EXPECT_EQ(html, "<p>" + smile + "&nbsp; and " + blush + "&nbsp;</p>");
}

} // namespace
