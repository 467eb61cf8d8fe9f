// The rules of the invite windows and the ad rotation, without widgets.
#include "desktop/contacts/contactinvite.h"

#include "desktop/ads/adsmanager.h"
#include "network/adsif.h"
#include "network/discoverylink.h"

#include <gtest/gtest.h>

TEST(ContactInvite, EmailAddressValidity) {
    const struct {
        const char* address;
        bool valid;
    } cases[] = {
        {"bob@example.org", true},
        {"b.o-b_1@mail.example.org", true},
        {"bob@abcd", true}, // no dot at all is not refused
        {"@example.org", false},
        {"bob@abc", false}, // domain under 4 characters
        {"bob@.example", false},
        {"bob@example.o", false}, // dot one of the last two
        {"bob@exampl.or", true},
        {"bob..x@example.org", false},
        {"bob@example..org", false},
        {"bob", false},
        {"bob smith@example.org", false},
        {"bob@exa@mple.org", false},
        {"bo+b@example.org", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidEmailAddress(c.address), c.valid) << c.address;
}

TEST(ContactInvite, IdNeedsMoreThanThreeCharacters) {
    EXPECT_FALSE(InviteIdLongEnough("abc"));
    EXPECT_TRUE(InviteIdLongEnough("abcd"));
}

TEST(ContactInvite, KeysOfTheMessages) {
    const struct {
        char32_t key;
        bool personal; // accepted in the personal message
        bool email;    // accepted in the e-mail text
    } cases[] = {
        {'a', true, true},   {'Z', true, true},   {'7', true, true},  {'_', true, true},  {' ', true, true},
        {',', true, true},   {'.', true, true},   {';', true, true},  {'\n', true, true}, {'\r', true, true},
        {'\'', false, true}, {'(', false, true},  {')', false, true}, {'-', false, true}, {'<', false, false},
        {'&', false, false}, {'"', false, false}, {8, true, true},    {15, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InviteKeyAccepted(c.key, false, true), c.personal) << static_cast<int>(c.key);
        EXPECT_EQ(InviteKeyAccepted(c.key, true, true), c.email) << static_cast<int>(c.key);
    }
    // At the maximum only backspace and 15 go through.
    EXPECT_FALSE(InviteKeyAccepted('a', false, false));
    EXPECT_TRUE(InviteKeyAccepted(8, false, false));
    EXPECT_TRUE(InviteKeyAccepted(15, true, false));
}

TEST(ContactInvite, FullNameSplitsAtTheFirstBlank) {
    std::string first = "x", last = "y";
    SplitFullName("Alice  van Able ", first, last);
    EXPECT_EQ(first, "Alice");
    EXPECT_EQ(last, "van Able");
    SplitFullName("Cher", first, last);
    EXPECT_EQ(first, "");
    EXPECT_EQ(last, "");
}

TEST(ContactInvite, ExternalTextNamesTheOwnId) {
    const std::string text = ExternalInviteText("alice");
    EXPECT_EQ(text.rfind("I have some files I'd like to share with you using Quorvel.\r\n\r\n", 0), 0u);
    EXPECT_NE(text.find("using my Quorvel ID which is alice)"), std::string::npos);
}

TEST(ContactInvite, ResultRowJoinsNamesAndPlace) {
    TUserSearchResult result;
    result.UserId = "b";
    result.Forename = "Bob";
    result.Surname = "Baker";
    result.City = "York";
    result.Country = "UK";
    const TContactResultRow row = MakeContactResultRow(result, "bob", 2);
    EXPECT_EQ(row.UserId, "bob");
    EXPECT_EQ(row.Names, "Bob, Baker");
    EXPECT_EQ(row.Location, "York, UK");
    EXPECT_EQ(row.ImageIndex, 2);
}

TEST(FriendsOfFriendList, PairsWithoutTheOwnIdAndMarkedContacts) {
    TFriendsOfFriendList list;
    // The own id's pair is left out; the odd last line has no name and is left out too.
    list.Fill("carol\r\nCarol\r\nalice\r\nAlice\ndave\rDave\r\nerin", "alice", {"dave", "zed"});
    ASSERT_EQ(list.Rows().size(), 2u);
    EXPECT_EQ(list.Rows()[0].UserId, "carol");
    EXPECT_EQ(list.Rows()[0].DisplayName, "Carol");
    EXPECT_FALSE(list.Rows()[0].IsContact);
    EXPECT_EQ(list.Rows()[1].UserId, "dave");
    EXPECT_TRUE(list.Rows()[1].IsContact);
}

TEST(FriendsOfFriendList, SelectionRules) {
    TFriendsOfFriendList list;
    list.Fill("carol\nCarol\ndave\nDave\nerin\nErin\n", "alice", {"dave"});
    list.Click(1); // a contact: nothing
    EXPECT_FALSE(list.InviteEnabled());
    EXPECT_EQ(list.Invitee(), "");
    list.Click(0);
    EXPECT_TRUE(list.InviteEnabled());
    EXPECT_EQ(list.Invitee(), "carol");
    list.Click(2); // another row takes the selection
    EXPECT_FALSE(list.Rows()[0].Selected);
    EXPECT_EQ(list.Invitee(), "erin");
    list.Click(2); // again: deselected
    EXPECT_FALSE(list.InviteEnabled());
    EXPECT_EQ(list.Invitee(), "");
    list.Click(7);
    list.Click(-1);
    EXPECT_FALSE(list.InviteEnabled());
}

TEST(FriendsOfFriendList, PlaceBesideTheMainWindow) {
    // Main window on the right half of a 1000-wide work area: to its left, 40 pixels over it.
    TWindowPlace place = FriendsOfFriendPlace(500, 300, 400, 800, 200, 500);
    EXPECT_EQ(place.Left, 800 - 300 + 40);
    EXPECT_EQ(place.Top, 500 - 200 - 30);
    // On the left half: over its right edge; a pointer near the top keeps the top at 0.
    place = FriendsOfFriendPlace(100, 300, 400, 0, 200, 500);
    EXPECT_EQ(place.Left, 160);
    EXPECT_EQ(place.Top, 0);
}

TEST(AdsRotation, PagesComeInTurn) {
    TAdsManager manager;
    std::vector<std::string> urls;
    for (int i = 0; i < 5; ++i)
        urls.push_back(manager.Advance({"3", "http://ads/p", ".html"}));
    EXPECT_EQ(urls,
              (std::vector<std::string>{"http://ads/p1.html", "http://ads/p2.html", "http://ads/p3.html",
                                        "http://ads/p1.html", "http://ads/p2.html"}));
    // Fewer pages than the index: the next is page 1; none or a negative count: always page 1.
    EXPECT_EQ(manager.Advance({"1", "u", ""}), "u1");
    EXPECT_EQ(manager.Advance({"0", "u", ""}), "u1");
    EXPECT_EQ(manager.Advance({"0", "u", ""}), "u1");
    EXPECT_EQ(manager.Advance({"-4", "u", ""}), "u1");
    // Not a number: no page, the index stays.
    for (const char* bad : {"", "three", "3x", "99999999999", " "})
        EXPECT_EQ(manager.Advance({bad, "u", ""}), "") << bad;
    EXPECT_EQ(manager.Index(), 1);
}

TEST(AdsRotation, LinksOfTheAdPage) {
    const struct {
        const char* address;
        TAdLinkAction action;
    } cases[] = {
        {"qvint://invite", TAdLinkAction::Invite},
        {"qvint://INVITE/", TAdLinkAction::Invite},
        {"qvint://Invite", TAdLinkAction::Invite},
        {"qvint://invite//", TAdLinkAction::Nothing},
        {"qvint://share", TAdLinkAction::Nothing},
        {"qvint://", TAdLinkAction::Nothing},
        {"http://example.org/qvint://invite", TAdLinkAction::Nothing},
        {"http://example.org/offer", TAdLinkAction::Browser},
        {"mailto:someone@example.org", TAdLinkAction::Browser},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyAdLink(c.address), c.action) << c.address;
}

TEST(AdsRotation, AnswerFieldsAreRequiredAndBounded) {
    const TSoapValue good = WriteAdsType({"2", "http://a/", ".htm"});
    const AdsType read = ReadAdsType(good);
    EXPECT_EQ(read.numAds, "2");
    EXPECT_EQ(read.baseUrl, "http://a/");
    EXPECT_EQ(read.fileSuffix, ".htm");
    const TSoapValue missing = TSoapValue::Struct(kAdsTypeName, {{"numAds", TSoapValue::Text("2")}});
    EXPECT_THROW(ReadAdsType(missing), ESoapError);
    EXPECT_THROW(ReadAdsType(WriteAdsType({"2", std::string(kMaxAdsText + 1, 'a'), ""})), ESoapError);
}
