/*
 * Exercises record sets: ordered lists of the nodes a path selects, with a cursor and optional
 * sort keys. A set also acts as a record of its current item, so reads, writes and deletions go to
 * wherever the cursor stands. Sorting builds keys and reorders the list but not the document, and
 * Locate then finds entries by key. Changes made through the set do reach the document, which is
 * why several tests compare its text afterwards.
 */
#include "common/xml/xmlrecord.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

IXmlRecordPtr Doc(const std::string& text) {
    return TXmlDatabase::Create(text);
}

// Collects one value per entry in the set's current order; an empty path reads the item itself. It
// moves the cursor and leaves it past the last entry, so callers that need a position must set it
// again.
std::vector<std::string> Walk(const IXmlRecordsetPtr& rs, const std::string& path) {
    std::vector<std::string> out;
    for (rs->First(); !rs->Eof(); rs->Next())
        out.push_back(rs->GetString(path));
    return out;
}

using Texts = std::vector<std::string>;

TEST(XmlRecordset, CursorAndSorting) {
    // The values 2, 10 and 1 come out differently in document, text and number order, so a wrong
    // sort cannot pass.
    IXmlRecordPtr db = Doc("<r><item n=\"2\"/><item n=\"10\"/><item n=\"1\"/></r>");
    IXmlRecordsetPtr rs = db->GetRecordset("item");
    EXPECT_EQ(rs->Count(), 3);
    EXPECT_EQ(rs->GetRecNo(), 0);
    EXPECT_EQ(rs->GetString("@n"), "2");
    EXPECT_FALSE(rs->Bof());
    EXPECT_FALSE(rs->Eof());

    rs->SortBy("@n");
    EXPECT_EQ(Walk(rs, "@n"), (Texts{"1", "10", "2"}));
    // A key is the value of each sort path followed by a tab, so even a key of one part ends with
    // one.
    rs->Locate("10\t");
    EXPECT_EQ(rs->GetString("@n"), "10");
    EXPECT_EQ(rs->Locate("10\t")->GetString("@n"), "10");

    rs->SortByNumber("@n");
    EXPECT_EQ(Walk(rs, "@n"), (Texts{"1", "2", "10"}));
    // Sorting by number pads keys to nine digits, so 10 has to be looked up as 000000010.
    EXPECT_EQ(rs->Locate("000000010\t")->GetString("@n"), "10");

    // Descending order compares text, not numbers, hence 2 before 10.
    rs->SortByDescending("@n");
    EXPECT_EQ(Walk(rs, "@n"), (Texts{"2", "10", "1"}));
    // Record numbers start at 0, so 3 is the position after the last of three entries, where Walk
    // stopped.
    EXPECT_EQ(rs->GetRecNo(), 3);

    rs->Last();
    EXPECT_EQ(rs->GetString("@n"), "1");
    rs->Prior();
    EXPECT_EQ(rs->GetString("@n"), "10");
    // Positions just outside the list are allowed: -1 is before the first entry and 3 after the
    // last. There the set behaves as a null record, and asking for the current item raises.
    rs->MoveTo(-1);
    EXPECT_TRUE(rs->Bof());
    EXPECT_TRUE(rs->IsNull());
    EXPECT_THROW(rs->GetCurrent(), EXML);
    rs->MoveTo(3);
    EXPECT_TRUE(rs->Eof());
    EXPECT_THROW(rs->GetCurrent(), EXML);
    // A key that is not there leaves the cursor before the first entry.
    EXPECT_THROW(rs->Locate("nothing\t"), EXML);
    EXPECT_TRUE(rs->Bof());
}

TEST(XmlRecordset, SortByNumberOrdersByValue) {
    // Negative numbers and numbers of ten digits sort by their value; keys keep their text form.
    IXmlRecordPtr db = Doc("<r><i n='5'/><i n='-3'/><i n='1000000000'/><i n='-20'/><i n='999999999'/>"
                           "<i n='x'/><i n='2147483647'/></r>");
    IXmlRecordsetPtr rs = db->GetRecordset("i");
    rs->SortByNumber("@n");
    // The text x is no number and counts as 0, which puts it between -3 and 5.
    EXPECT_EQ(Walk(rs, "@n"), (Texts{"-20", "-3", "x", "5", "999999999", "1000000000", "2147483647"}));
    // The sign stands before nine digits, while a number of ten digits is kept whole in the next
    // line.
    EXPECT_EQ(rs->Locate("-000000020\t")->GetString("@n"), "-20");
    EXPECT_EQ(rs->Locate("1000000000\t")->GetString("@n"), "1000000000");
    EXPECT_EQ(rs->Locate("000000000\t")->GetString("@n"), "x");

    // Two paths: the second orders within equal firsts.
    IXmlRecordPtr two = Doc("<r><i a='2' b='1'/><i a='1' b='9'/><i a='2' b='-1'/></r>");
    IXmlRecordsetPtr rs2 = two->GetRecordset("i");
    rs2->SortByNumber("@a; @b");
    // The entry with a=1 comes first whatever its b; among the two with a=2, -1 comes before 1.
    // The blank after the semicolon does no harm.
    EXPECT_EQ(Walk(rs2, "@b"), (Texts{"9", "-1", "1"}));
    EXPECT_EQ(rs2->Locate("000000002\t-000000001\t")->GetString("@b"), "-1");
    // An empty text gives empty keys and keeps the order.
    rs2->SortByNumber("");
    EXPECT_EQ(rs2->Locate("")->GetString("@b"), "9");
}

TEST(XmlRecordset, SortByIgnoresCaseAndUsesEveryPath) {
    IXmlRecordPtr db =
        Doc("<r><p n='bob' a='2'/><p n='Alice' a='1'/><p n='alice' a='0'/><p n='Bob' a='3'/></r>");
    IXmlRecordsetPtr rs = db->GetRecordset("p");
    rs->SortBy("@n;@a");
    // The names tie when case is ignored, so the second path decides: 0 and 1 for the two
    // spellings of alice, then 2 and 3 for bob.
    EXPECT_EQ(Walk(rs, "@a"), (Texts{"0", "1", "2", "3"}));
    EXPECT_EQ(rs->Locate("BOB\t3\t")->GetString("@n"), "Bob");
    rs->SortBy("@n");
    rs->RemoveDuplicateKeys(); // exact comparison: "Alice" and "alice" both stay
    EXPECT_EQ(rs->Count(), 4);
    IXmlRecordPtr dup = Doc("<r><p n='a'/><p n='b'/><p n='a'/><p n='a'/><p n='c'/></r>");
    IXmlRecordsetPtr rs2 = dup->GetRecordset("p");
    rs2->SortBy("@n");
    rs2->RemoveDuplicateKeys();
    EXPECT_EQ(Walk(rs2, "@n"), (Texts{"a", "b", "c"}));
    EXPECT_EQ(dup->GetRecordset("p")->Count(), 5); // the document keeps them all
}

TEST(XmlRecordset, EmptySetAppendsUnderThePathsParent) {
    IXmlRecordPtr db = Doc("<r><list/></r>");
    IXmlRecordsetPtr rs = db->GetRecordset("list/item");
    EXPECT_EQ(rs->Count(), 0);
    // In an empty set the cursor is already past the end but not before the beginning, so a loop
    // until Eof never runs.
    EXPECT_TRUE(rs->Eof());
    EXPECT_FALSE(rs->Bof());
    // The maximum of nothing is one above the lowest int, so it is not a usable value; check Count
    // first if the set may be empty.
    EXPECT_EQ(rs->MaxInteger("@n"), -2147483647);
    EXPECT_EQ(rs->SumFloat("@n"), 0);

    IXmlRecordPtr first = rs->Append("item");
    EXPECT_EQ(first->GetName(), "item");
    EXPECT_EQ(rs->GetRecNo(), 0);
    first->SetInteger("@n", 4);
    // Append takes either a name or the markup of an element with its content. The new entry goes
    // to the end and becomes the current one.
    IXmlRecordPtr second = rs->Append("<item n='5'><sub>x</sub></item>");
    EXPECT_EQ(second->GetString("sub"), "x");
    EXPECT_EQ(rs->Count(), 2);
    EXPECT_EQ(rs->GetRecNo(), 1);
    EXPECT_EQ(db->GetXml(), "<r><list><item n=\"4\"/><item n=\"5\"><sub>x</sub></item></list></r>");

    EXPECT_EQ(rs->MaxInteger("@n"), 5);
    // Both totals visit the entries, yet they put the cursor back where it was.
    EXPECT_EQ(rs->GetRecNo(), 1);
    EXPECT_DOUBLE_EQ(rs->SumFloat("@n"), 9);
    EXPECT_EQ(rs->GetRecNo(), 1);

    // A single-step path appends under the record's own node; a parent that is not there means
    // the set cannot append.
    EXPECT_EQ(db->GetRecordset("x")->Append("x")->GetParent()->GetName(), "r");
    EXPECT_THROW(db->GetRecordset("none/item")->Append("item"), EXML);
    EXPECT_THROW(rs->Append("bad name"), EXML);
    EXPECT_THROW(rs->Append("<a><b></a>"), EXML);
    EXPECT_THROW(rs->Append("<!DOCTYPE a><a/>"), EXML);
    // The three refused texts, a bad name, broken markup and one with a document type, added
    // nothing.
    EXPECT_EQ(rs->Count(), 2);
    // A null record gives an empty set with nowhere to append.
    IXmlRecordsetPtr none = db->Find("missing", kXmlFindNull)->GetRecordset("item");
    EXPECT_EQ(none->Count(), 0);
    EXPECT_THROW(none->Append("item"), EXML);
}

TEST(XmlRecordset, ListXmlAndDeleteAll) {
    IXmlRecordPtr db = Doc("<r><a i='1'/><b/><a i='2'>t</a></r>");
    IXmlRecordsetPtr rs = db->GetRecordset("a");
    EXPECT_EQ(rs->GetListXml(), "<r>\r\n <a i=\"1\"/>\r\n <a i=\"2\">t</a>\r\n</r>\r\n");
    rs->SortByDescending("@i");
    // The listing follows the order of the set, not that of the document, and its lines end in CR
    // LF.
    EXPECT_EQ(rs->GetListXml(), "<r>\r\n <a i=\"2\">t</a>\r\n <a i=\"1\"/>\r\n</r>\r\n");
    IXmlRecordPtr kept = rs->GetCurrent();
    // Removes the nodes from the document as well as from the set; b was not selected and stays.
    rs->DeleteAll();
    EXPECT_EQ(rs->Count(), 0);
    EXPECT_TRUE(rs->Eof());
    EXPECT_EQ(db->GetXml(), "<r><b/></r>");
    EXPECT_EQ(kept->GetText(), "t"); // removed from the tree, still readable
}

TEST(XmlRecordset, RecordOperationsActOnTheCurrentItem) {
    IXmlRecordPtr db = Doc("<r><i>1</i><i>2</i><i>3</i></r>");
    IXmlRecordsetPtr rs = db->GetRecordset("i");
    rs->Next();
    rs->SetText("two");
    rs->AddChild("mark");
    rs->Next();
    // The entry's node is gone but its place in the list remains, so the cursor now stands on a
    // null record and Count does not change.
    rs->Delete();
    EXPECT_TRUE(rs->IsNull());
    EXPECT_THROW(rs->GetCurrent(), EXML);
    EXPECT_EQ(db->GetXml(), "<r><i>1</i><i>two<mark/></i></r>");
    EXPECT_EQ(rs->Count(), 3); // the order list keeps its entries
    // The comma makes First run before GetCurrent, which would raise on the deleted entry.
    IXmlRecordPtr cur = (rs->First(), rs->GetCurrent());
    EXPECT_EQ(cur->GetText(), "1");
    // Records from the set live on after the set.
    rs = nullptr;
    EXPECT_EQ(cur->GetParent()->GetName(), "r");
}

TEST(XmlRecordset, RecordsetOfAttributesAndDeeperPaths) {
    IXmlRecordPtr db = Doc("<r><g><i v='1'/><i v='2'/></g><g><i v='3'/></g></r>");
    // Items below different parents form one set, in document order.
    EXPECT_EQ(Walk(db->GetRecordset("g/i"), "@v"), (Texts{"1", "2", "3"}));
    EXPECT_EQ(Walk(db->GetRecordset("g/i/@v"), ""), (Texts{"1", "2", "3"}));
    EXPECT_EQ(Walk(db->GetRecordset("g/i[@v='2' or @v='3']"), "@v"), (Texts{"2", "3"}));
    EXPECT_EQ(Walk(db->GetRecordset("//i"), "@v"), (Texts{"1", "2", "3"}));
}

TEST(XmlRecordset, SortedLookup) {
    IXmlRecordPtr db =
        Doc("<r><u id='b'>B</u><u id='A'>first A</u><u id='c'>C</u><u id='a'>second a</u></r>");
    IXmlIRecordsetPtr idx = db->GetSortedRecordset("u", "@id");
    EXPECT_EQ(idx->Count(), 4);
    // FindKey ignores case and takes the bare value, without the closing tab that Locate needs.
    EXPECT_EQ(idx->FindKey("a")->GetText(), "first A"); // the first of equal keys in document order
    EXPECT_EQ(idx->FindKey("C")->GetText(), "C");
    EXPECT_EQ(idx->FindKey("b")->GetText(), "B");
    // A key that is not there gives a null record here, whereas Locate raises.
    IXmlRecordPtr none = idx->FindKey("d");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->IsNull());
    EXPECT_EQ(db->GetSortedRecordset("none", "@id")->Count(), 0);
}

} // namespace
