/*
 * Holds the rules of the sign-up wizard apart from its widgets: which keys a field takes, when a
 * page's entries are good, and what is sent to the service. The page checks return one flag per
 * field instead of a single verdict, so a caller can mark each entry by itself. CountryRows
 * supplies the country list, against which CheckDetailsPage tests the chosen index, and
 * BuildUserDocument turns the collected details into the XML request. Apart from TSignupProgress,
 * which remembers the highest step, nothing here keeps changing state between calls.
 */
#include "desktop/signuprules.h"

#include "common/xmlutils.h"

#include <QColor>
#include <QImage>
#include <QLocale>
#include <QPainter>

#include <algorithm>

namespace {

bool AsciiAlnum(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Bytes above 127, such as those of accented letters in UTF-8, are refused. An empty part would
// pass, so the caller tests for that first.
bool EmailPartChars(const std::string& part) {
    return std::all_of(part.begin(), part.end(), [](char c) {
        return AsciiAlnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
}

} // namespace

bool KeyAccepted(TKeyClass kind, char32_t key, int length, int maxLength) {
    // Tested before the length, so that these two keys still work in a full field.
    if (key == kKeyBackspace || key == kKeyControl15)
        return true;
    // length is the count before this key: with a maximum of 10, the tenth character is taken at
    // length 9 and an eleventh is refused at 10.
    if (length >= maxLength)
        return false;
    switch (kind) {
    case TKeyClass::Id:
        return AsciiAlnum(key) || key == '_';
    case TKeyClass::Text:
        return AsciiAlnum(key) || key == '_' || key == ' ';
    case TKeyClass::Email:
        return AsciiAlnum(key) || key == '_' || key == '-' || key == '.' || key == '@';
    case TKeyClass::Digits:
        return key >= '0' && key <= '9';
    }
    return false;
}

bool ValidEmailAddress(const std::string& address) {
    const auto at = address.find('@');
    // Two dots in a row are refused anywhere in the address, in the name as well as in the domain.
    if (at == std::string::npos || address.find("..") != std::string::npos)
        return false;
    const std::string name = address.substr(0, at);
    const std::string domain = address.substr(at + 1);
    // The minimum of 4 also keeps the unsigned domain.size() - 2 below from wrapping round.
    if (name.empty() || domain.size() < 4)
        return false;
    // At least two characters must follow the first dot: "a.co" has its dot at 1, below 4 - 2, and
    // passes, while "ab.c" has it at 2 and fails. A domain with no dot at all gets through this
    // test.
    const auto dot = domain.find('.');
    if (dot == 0 || (dot != std::string::npos && dot >= domain.size() - 2))
        return false;
    // A second '@' ends up in the domain, where this character test refuses it.
    return EmailPartChars(name) && EmailPartChars(domain);
}

TWelcomeCheck CheckWelcomePage(const std::string& userId, const std::string& password1,
                               const std::string& password2, const std::string& answer) {
    TWelcomeCheck check;
    check.UserId = static_cast<int>(userId.size()) >= TSignupLimits::kMinUserId;
    check.Password1 = static_cast<int>(password1.size()) >= TSignupLimits::kMinPassword;
    // Repeats the length test, so two equal but short passwords, or two empty ones, do not count
    // as a good repeat.
    check.Password2 =
        password2 == password1 && static_cast<int>(password2.size()) >= TSignupLimits::kMinPassword;
    check.Answer = !answer.empty();
    return check;
}

TNicknameCheck CheckNicknamePage(bool hasPicture, const std::string& email1, const std::string& email2,
                                 const std::string& nickname) {
    TNicknameCheck check;
    check.Photo = hasPicture;
    check.Email1 = ValidEmailAddress(email1);
    check.Email2 = ValidEmailAddress(email2) && email2 == email1 && email2.size() >= 6;
    check.Nickname = !nickname.empty();
    return check;
}

TDetailsCheck CheckDetailsPage(const std::string& firstName, const std::string& lastName,
                               const std::string& city, int countryIndex) {
    TDetailsCheck check;
    check.FirstName = !firstName.empty();
    check.LastName = !lastName.empty();
    check.City = !city.empty();
    // Valid indexes run from 1 to the number of rows, inclusive; 0 counts as no country chosen.
    check.Country = countryIndex > 0 && countryIndex <= static_cast<int>(CountryRows().size());
    return check;
}

// Returns true only when a step is higher than any before. After steps 1, 2 and 3, going back to 2
// gives false and leaves the highest at 3, and so does coming to 3 again.
bool TSignupProgress::Advance(int step) {
    if (step <= highest_)
        return false;
    highest_ = step;
    return true;
}

const std::vector<TCountryRow>& CountryRows() {
    // Built on the first call and then shared, so the returned reference stays valid and the row
    // order does not change while the program runs.
    static const std::vector<TCountryRow> rows = [] {
        std::vector<TCountryRow> list;
        for (int t = 1; t <= static_cast<int>(QLocale::LastTerritory); ++t) {
            const auto territory = static_cast<QLocale::Territory>(t);
            const QString code = QLocale::territoryToCode(territory);
            const QString name = QLocale::territoryToString(territory);
            // Regions such as "Europe" (code 150) and "world" are no countries.
            if (code.size() != 2 || !code.at(0).isLetter() || name.isEmpty())
                continue;
            // The code is stored with a trailing space, which CountryCodeToSend trims off before
            // sending.
            list.push_back({name.toStdString(), code.toStdString() + " "});
        }
        std::sort(list.begin(), list.end(),
                  [](const TCountryRow& a, const TCountryRow& b) { return a.Name < b.Name; });
        // std::unique compares neighbours only, and the list is sorted by name, so this drops
        // repeated codes that stand next to each other in that order.
        list.erase(std::unique(list.begin(), list.end(),
                               [](const TCountryRow& a, const TCountryRow& b) { return a.Code == b.Code; }),
                   list.end());
        return list;
    }();
    return rows;
}

// "FR " is trimmed to "FR" and sent. An empty or blank code, or one of another length such as
// "USA", becomes "GB".
std::string CountryCodeToSend(const std::string& code) {
    const auto first = code.find_first_not_of(" \t");
    const auto last = code.find_last_not_of(" \t");
    const std::string trimmed = first == std::string::npos ? "" : code.substr(first, last - first + 1);
    return trimmed.size() == 2 ? trimmed : "GB";
}

const std::vector<std::string>& SecurityQuestions() {
    static const std::vector<std::string> questions = {"Your Mother's Maiden Name?", "Your First Pet's Name?",
                                                       "Your Place of Birth?", "Your Favourite Colour?",
                                                       "Your Favourite Holiday Destination?"};
    return questions;
}

std::string BuildUserDocument(const TSignupDetails& d) {
    std::string xml = "<user>";
    // Writes the value as it is, so it suits fixed texts and the country code; what the user typed
    // goes through field, which escapes it so that characters such as < or & cannot break the
    // document.
    auto element = [&xml](const char* name, const std::string& value) {
        xml += std::string("<") + name + ">" + value + "</" + name + ">";
    };
    auto field = [&element](const char* name, const std::string& value) {
        element(name, XmlEscapeWithPipe(value));
    };
    element("download", "");
    element("country", CountryCodeToSend(d.CountryCode));
    element("title", "Mr");
    field("forename", d.FirstName);
    field("surname", d.LastName);
    field("email", d.Email);
    // The service asks for a postal address that the wizard does not collect.
    element("company", "none");
    element("street1", "none");
    element("street2", "none");
    element("city", "none");
    element("county", "none");
    element("postcode", "none");
    element("phone", "none");
    element("mobile", "none");
    element("contact", "true");
    element("contact_other", "false");
    element("language", "en");
    element("puk", "");
    element("prk", "");
    // Question and answer travel as one string, for example "Your Place of Birth? : Leeds".
    field("verification_string", d.Question + " : " + d.Answer);
    field("userid", d.UserId);
    field("password", d.Password);
    xml += "</user>";
    return xml;
}

QImage StockPicture(int number, bool large) {
    static const QColor colours[] = {QColor(203, 212, 65), QColor(65, 140, 212), QColor(212, 96, 65),
                                     QColor(120, 65, 212), QColor(65, 212, 150), QColor(212, 180, 65),
                                     QColor(140, 140, 140)};
    const int size = large ? 96 : 48;
    QImage image(size, size, QImage::Format_RGB32);
    // Numbers outside 1 to 7 take the nearest end, so 0 gives the first colour and 9 the last, and
    // the index stays inside the array.
    image.fill(colours[(std::clamp(number, 1, 7) - 1)]);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 250, 245));
    // A head and shoulders.
    painter.drawEllipse(QRectF(size * 0.33, size * 0.15, size * 0.34, size * 0.34));
    // The ellipse runs past the lower edge, from 0.55 to 1.15 of the size, so only its upper part
    // shows, as shoulders. At 96 pixels it spans 52.8 to 110.4.
    painter.drawEllipse(QRectF(size * 0.15, size * 0.55, size * 0.70, size * 0.60));
    return image;
}
