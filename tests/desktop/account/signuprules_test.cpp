/*
 * Checks the sign-up rules by calling them directly, with no window: which keys a field takes,
 * when addresses, page entries and proxy ports are valid, and what goes into the user document.
 * Four of the tests walk a table of inputs beside their expected results, so another case is one
 * more row. The progress test is the one where call order matters, since its object remembers
 * earlier steps.
 */
#include "desktop/account/signuprules.h"

#include "desktop/account/settingsvalues.h"

#include <gtest/gtest.h>

#include <set>

// The last argument of KeyAccepted is the field's limit, 40 for every row, and length is how much
// the field already holds. At 40 a letter is refused, while kKeyBackspace and kKeyControl15 still
// pass, so a full field can be edited.
TEST(SignupRules, KeysAcceptedByFieldKind) {
    struct Case {
        TKeyClass kind;
        char32_t key;
        int length;
        bool accepted;
    };
    const Case cases[] = {
        {TKeyClass::Id, 'a', 0, true},
        {TKeyClass::Id, 'Z', 3, true},
        {TKeyClass::Id, '_', 3, true},
        {TKeyClass::Id, ' ', 3, false},
        {TKeyClass::Id, '@', 3, false},
        {TKeyClass::Id, U'\u00e9', 3, false},
        {TKeyClass::Id, 'a', 40, false},
        {TKeyClass::Id, kKeyBackspace, 40, true},
        {TKeyClass::Id, kKeyControl15, 40, true},
        {TKeyClass::Text, ' ', 3, true},
        {TKeyClass::Text, '-', 3, false},
        {TKeyClass::Email, '@', 3, true},
        {TKeyClass::Email, '.', 3, true},
        {TKeyClass::Email, '-', 3, true},
        {TKeyClass::Email, ' ', 3, false},
        {TKeyClass::Email, '+', 3, false},
        {TKeyClass::Digits, '7', 0, true},
        {TKeyClass::Digits, 'a', 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyAccepted(c.kind, c.key, c.length, 40), c.accepted)
            << static_cast<int>(c.kind) << " " << static_cast<unsigned>(c.key) << " at " << c.length;
}

// The length rule counts the characters after "@", dot included: "a.b" has 3 and fails, "abcd" has
// 4 and passes without a dot.
TEST(SignupRules, EmailAddresses) {
    struct Case {
        const char* address;
        bool valid;
    };
    const Case cases[] = {
        {"jo@ab.cd", true},        {"jo.smith@mail.example.org", true},
        {"jo_1-x@a-b.com", true},  {"jo@abcd", true}, // no dot at all is allowed
        {"jo@a.b", false},                            // fewer than 4 characters after "@"
        {"jo@ab.c", false},                           // the first dot is one of the last two
        {"jo@.abc", false},                           // the first dot comes first
        {"@abcd.com", false},      {"jo", false},
        {"jo..x@abcd.com", false}, {"jo@abcd..com", false},
        {"jo@ab@cd.com", false},   {"j o@abcd.com", false},
        {"jo@abc!.com", false},    {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidEmailAddress(c.address), c.valid) << c.address;
}

// Each field gets its own flag, so one bad entry leaves the others' results alone. The boundary
// shown is 6 characters: "alice1" and "secret" pass, "alice" and "short" fail. The two "short"
// entries match, yet Password2 is false too, so equality alone is not enough.
TEST(SignupRules, PageChecks) {
    struct Case {
        const char *id, *p1, *p2, *answer;
        bool idOk, p1Ok, p2Ok, answerOk;
    };
    const Case cases[] = {
        {"alice1", "secret", "secret", "x", true, true, true, true},
        {"alice", "secret", "secret", "x", false, true, true, true},  // 5 characters
        {"alice1", "secret", "secreu", "x", true, true, false, true}, // differ in one character
        {"alice1", "short", "short", "x", true, false, false, true},
        {"alice1", "secret", "secret", "", true, true, true, false},
    };
    for (const Case& c : cases) {
        const TWelcomeCheck check = CheckWelcomePage(c.id, c.p1, c.p2, c.answer);
        EXPECT_EQ(check.UserId, c.idOk) << c.id;
        EXPECT_EQ(check.Password1, c.p1Ok) << c.p1;
        EXPECT_EQ(check.Password2, c.p2Ok) << c.p2;
        EXPECT_EQ(check.Answer, c.answerOk);
        EXPECT_EQ(check.Ok(), c.idOk && c.p1Ok && c.p2Ok && c.answerOk);
    }

    EXPECT_TRUE(CheckNicknamePage(true, "jo@ab.cd", "jo@ab.cd", "Jo").Ok());
    // A mismatch is reported on the second address; the first stays valid by itself.
    const TNicknameCheck differ = CheckNicknamePage(true, "jo@ab.cd", "jo@ab.ce", "Jo");
    EXPECT_TRUE(differ.Email1);
    EXPECT_FALSE(differ.Email2);
    // Two empty addresses are equal but still count as missing.
    const TNicknameCheck nothing = CheckNicknamePage(false, "", "", "");
    EXPECT_FALSE(nothing.Photo || nothing.Email1 || nothing.Email2 || nothing.Nickname);

    EXPECT_TRUE(CheckDetailsPage("A", "B", "C", 1).Ok());
    // Country index 0 does not count as a choice; index 1 does.
    const TDetailsCheck title = CheckDetailsPage("A", "B", "C", 0);
    EXPECT_FALSE(title.Country);
    EXPECT_TRUE(title.FirstName && title.LastName && title.City);
    EXPECT_FALSE(CheckDetailsPage("", "B", "C", 1).FirstName);
}

// A step is reported only when it passes the highest one so far: after 5, the repeated 3, 4 and 5
// return false, as does a late 1.
TEST(SignupRules, ProgressStepsRiseAndGoOutOnce) {
    TSignupProgress progress;
    std::vector<int> reported;
    // Page 1, 2, 3, back to 1, forward again.
    for (int step : {2, 3, 4, 5, 3, 4, 5}) {
        if (progress.Advance(step))
            reported.push_back(step);
    }
    EXPECT_EQ(reported, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_FALSE(progress.Advance(1));
}

TEST(SignupRules, CountriesAndTheirCodes) {
    const auto& rows = CountryRows();
    ASSERT_GT(rows.size(), 200u);
    std::set<std::string> codes;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].Code.size(), 3u) << rows[i].Name;
        EXPECT_EQ(rows[i].Code.back(), ' ');
        EXPECT_TRUE(codes.insert(rows[i].Code).second) << rows[i].Code;
        // Equal neighbouring names are allowed here; uniqueness is required of the codes, through
        // the set's insert.
        if (i > 0) {
            EXPECT_LE(rows[i - 1].Name, rows[i].Name);
        }
    }
    EXPECT_TRUE(codes.count("DE ") && codes.count("GB ") && codes.count("JP "));
    // Codes are stored as two letters and a space, and the space is dropped for sending. Text not
    // of that form, such as a lone space or "DEU", falls back to "GB".
    EXPECT_EQ(CountryCodeToSend("DE "), "DE");
    EXPECT_EQ(CountryCodeToSend(" "), "GB");
    EXPECT_EQ(CountryCodeToSend("DEU"), "GB");
}

TEST(SignupRules, UserDocumentEscapesFieldsInOrder) {
    TSignupDetails d;
    d.UserId = "jo_e";
    d.Password = "p|w";
    d.Question = "Your First Pet's Name?";
    d.Answer = "Rex & <co>";
    d.FirstName = "Jo";
    d.LastName = "O'Neill";
    d.Email = "jo@ab.cd";
    d.CountryCode = "IE ";
    const std::string xml = BuildUserDocument(d);
    // Parts in the order they must appear. Entries with only an opening tag leave the value
    // unchecked; the surname, for one, holds an apostrophe that may be escaped.
    const char* order[] = {"<user><download></download>",
                           "<country>IE</country>",
                           "<title>Mr</title>",
                           "<forename>Jo</forename>",
                           "<surname>",
                           "<email>jo@ab.cd</email>",
                           "<company>",
                           "<street1>",
                           "<street2>",
                           "<city>",
                           "<county>",
                           "<postcode>",
                           "<phone>",
                           "<mobile>",
                           "<contact>true</contact>",
                           "<contact_other>false</contact_other>",
                           "<language>en</language>",
                           "<puk></puk>",
                           "<prk></prk>",
                           "<verification_string>",
                           "<userid>jo_e</userid>",
                           "<password>",
                           "</user>"};
    size_t at = 0;
    for (const char* part : order) {
        // Searching from the previous match makes a part that comes too early count as missing.
        // The assertion stops there, because npos is no use as the next starting point.
        const size_t found = xml.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << " in " << xml;
        at = found;
    }
    // Neither the answer nor the password may appear in its raw form. The question is matched only
    // up to its apostrophe, so the test doesn't depend on how that is written.
    EXPECT_EQ(xml.find("Rex & <co>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("p|w"), std::string::npos) << xml;
    EXPECT_NE(xml.find("Your First Pet"), std::string::npos);
}

TEST(SignupRules, ProxyPortText) {
    struct Case {
        const char* text;
        int port;
    };
    // 0 stands for no usable port. 65535 is the highest accepted, the eleven-digit number would
    // not fit a 32-bit int, and "8o" gives 0 rather than its leading 8.
    const Case cases[] = {{"", 0},      {"8080", 8080},     {"65535", 65535},
                          {"65536", 0}, {"99999999999", 0}, {"8o", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ProxyPortValue(c.text), c.port) << c.text;
}
