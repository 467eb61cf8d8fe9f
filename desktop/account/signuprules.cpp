/*
 * Filters typed keys, judges the three sign-up pages, and builds the registration document and the
 * stock pictures, without touching a widget. The page checks take plain field values and fill one
 * flag per field, which Ok() sums up for the page. BuildUserDocument turns the collected details
 * into XML, passing the country code through CountryCodeToSend. The only data kept here are
 * constant tables built on first use; the progress of the steps lives in each TSignupProgress
 * object.
 */
#include "desktop/account/signuprules.h"

#include "common/xml/xmlutils.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>

namespace {

// Compares explicit ranges instead of calling isalnum, so the result does not depend on the locale
// and any 32-bit code point may be passed. An accented letter such as U+00E9 is refused.
bool AsciiAlnum(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// An empty part passes, since all_of finds nothing to refuse; ValidEmailAddress therefore checks
// the lengths before calling this.
bool EmailPartChars(const std::string& part) {
    return std::all_of(part.begin(), part.end(), [](char c) {
        return AsciiAlnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
}

} // namespace

bool KeyAccepted(TKeyClass kind, char32_t key, int length, int maxLength) {
    // Tested ahead of the length so that these keys still work in a full field. At 39 of 40
    // characters one more letter is taken; at 40 a letter is dropped but backspace passes.
    if (key == kKeyBackspace || key == kKeyControl15)
        return true;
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
    if (at == std::string::npos || address.find("..") != std::string::npos)
        return false;
    const std::string name = address.substr(0, at);
    const std::string domain = address.substr(at + 1);
    // The minimum of 4 also keeps the unsigned domain.size() - 2 below from wrapping round.
    if (name.empty() || domain.size() < 4)
        return false;
    const auto dot = domain.find('.');
    // In "b.co" the dot is at 1, below 4 - 2, so it passes; in "abc.d" it is at 3, which equals 5
    // - 2, so it fails. npos is tested first because, as the largest size_t, it would count as too
    // far right.
    if (dot == 0 || (dot != std::string::npos && dot >= domain.size() - 2))
        return false;
    return EmailPartChars(name) && EmailPartChars(domain);
}

// Judges each field without an early return, so the result names every failing field at once.
// Lengths are std::string sizes, that is bytes.
TWelcomeCheck CheckWelcomePage(const std::string& userId, const std::string& password1,
                               const std::string& password2, const std::string& answer) {
    TWelcomeCheck check;
    check.UserId = static_cast<int>(userId.size()) >= TSignupLimits::kMinUserId;
    check.Password1 = static_cast<int>(password1.size()) >= TSignupLimits::kMinPassword;
    // Equality alone would accept two empty fields, so the minimum is asked again. "abcdef"
    // against "abcdeg" clears only this flag; "abc" typed twice clears both password flags.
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
    // The match is exact, case included. The length test agrees with ValidEmailAddress, whose
    // shortest accepted address also has 6 characters: 1 for the name, the "@" and 4 for the
    // domain.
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
    // Item 0 is the title, so item 1 is the first row, Afghanistan, and the last valid index
    // equals the list's size, hence "<=". Qt's -1 for no selection fails the lower bound.
    check.Country = countryIndex > 0 && countryIndex <= static_cast<int>(CountryRows().size());
    return check;
}

bool TSignupProgress::Advance(int step) {
    // highest_ starts at 1, so step 1 gives false. The calls 3, 2, 3, 4 give true, false, false,
    // true: going back and forward again repeats nothing, and a skipped step is not made up later.
    if (step <= highest_)
        return false;
    highest_ = step;
    return true;
}

// Built on the first call and then shared, so the reference stays valid. Row order counts beyond
// display, because CheckDetailsPage takes a position in this list plus one. Each code ends in a
// blank that CountryCodeToSend removes.
const std::vector<TCountryRow>& CountryRows() {
    // The wizard's own list of 238 countries: English short names sorted by name, with their
    // ISO 3166-1 alpha-2 codes as the standard stood when the list was made (withdrawn codes such
    // as Yugoslavia's and Zaire's kept: the registration service knows them).
    static const std::vector<TCountryRow> rows = {
        {"Afghanistan", "AF "},
        {"Albania", "AL "},
        {"Algeria", "DZ "},
        {"American Samoa", "AS "},
        {"Andorra", "AD "},
        {"Angola", "AO "},
        {"Anguilla", "AI "},
        {"Antarctica", "AQ "},
        {"Antigua and Barbuda", "AG "},
        {"Argentina", "AR "},
        {"Armenia", "AM "},
        {"Aruba", "AW "},
        {"Australia", "AU "},
        {"Austria", "AT "},
        {"Azerbaijan", "AZ "},
        {"Bahamas", "BS "},
        {"Bahrain", "BH "},
        {"Bangladesh", "BD "},
        {"Barbados", "BB "},
        {"Belarus", "BY "},
        {"Belgium", "BE "},
        {"Belize", "BZ "},
        {"Benin", "BJ "},
        {"Bermuda", "BM "},
        {"Bhutan", "BT "},
        {"Bolivia", "BO "},
        {"Bosnia and Herzegovina", "BA "},
        {"Botswana", "BW "},
        {"Bouvet Island", "BV "},
        {"Brazil", "BR "},
        {"British Indian Ocean Territory", "IO "},
        {"Brunei Darussalam", "BN "},
        {"Bulgaria", "BG "},
        {"Burkina Faso", "BF "},
        {"Burundi", "BI "},
        {"Cambodia", "KH "},
        {"Cameroon", "CM "},
        {"Canada", "CA "},
        {"Cape Verde", "CV "},
        {"Cayman Islands", "KY "},
        {"Central African Republic", "CF "},
        {"Chad", "TD "},
        {"Chile", "CL "},
        {"China", "CN "},
        {"Christmas Island", "CX "},
        {"Cocos (Keeling) Islands", "CC "},
        {"Colombia", "CO "},
        {"Comoros", "KM "},
        {"Congo", "CG "},
        {"Cook Islands", "CK "},
        {"Costa Rica", "CR "},
        {"Cote D'Ivoire", "CI "},
        {"Croatia", "HR "},
        {"Cuba", "CU "},
        {"Cyprus", "CY "},
        {"Czech Republic", "CZ "},
        {"Denmark", "DK "},
        {"Djibouti", "DJ "},
        {"Dominica", "DM "},
        {"Dominican Republic", "DO "},
        {"East Timor", "TP "},
        {"Ecuador", "EC "},
        {"Egypt", "EG "},
        {"El Salvador", "SV "},
        {"Equatorial Guinea", "GQ "},
        {"Eritrea", "ER "},
        {"Estonia", "EE "},
        {"Ethiopia", "ET "},
        {"Falkland Islands (Malvinas)", "FK "},
        {"Faroe Islands", "FO "},
        {"Fiji", "FJ "},
        {"Finland", "FI "},
        {"France", "FR "},
        {"French Guiana", "GF "},
        {"French Polynesia", "PF "},
        {"French Southern Territories", "TF "},
        {"Gabon", "GA "},
        {"Gambia", "GM "},
        {"Georgia", "GE "},
        {"Germany", "DE "},
        {"Ghana", "GH "},
        {"Gibraltar", "GI "},
        {"Greece", "GR "},
        {"Greenland", "GL "},
        {"Grenada", "GD "},
        {"Guadeloupe", "GP "},
        {"Guam", "GU "},
        {"Guatemala", "GT "},
        {"Guinea", "GN "},
        {"Guinea-Bissau", "GW "},
        {"Guyana", "GY "},
        {"Haiti", "HT "},
        {"Heard and McDonald Islands", "HM "},
        {"Holy See (Vatican City State)", "VA "},
        {"Honduras", "HN "},
        {"Hong Kong", "HK "},
        {"Hungary", "HU "},
        {"Iceland", "IS "},
        {"India", "IN "},
        {"Indonesia", "ID "},
        {"Iran", "IR "},
        {"Iraq", "IQ "},
        {"Ireland", "IE "},
        {"Israel", "IL "},
        {"Italy", "IT "},
        {"Jamaica", "JM "},
        {"Japan", "JP "},
        {"Jordan", "JO "},
        {"Kazakhstan", "KZ "},
        {"Kenya", "KE "},
        {"Kiribati", "KI "},
        {"Korea, Democratic People's Republic of", "KP "},
        {"Korea, Republic of", "KR "},
        {"Kuwait", "KW "},
        {"Kyrgyzstan", "KG "},
        {"Lao People's Democratic Republic", "LA "},
        {"Latvia", "LV "},
        {"Lebanon", "LB "},
        {"Lesotho", "LS "},
        {"Liberia", "LR "},
        {"Libyan Arab Jamahiriya", "LY "},
        {"Liechtenstein", "LI "},
        {"Lithuania", "LT "},
        {"Luxembourg", "LU "},
        {"Macau", "MO "},
        {"Macedonia", "MK "},
        {"Madagascar", "MG "},
        {"Malawi", "MW "},
        {"Malaysia", "MY "},
        {"Maldives", "MV "},
        {"Mali", "ML "},
        {"Malta", "MT "},
        {"Marshall Islands", "MH "},
        {"Martinique", "MQ "},
        {"Mauritania", "MR "},
        {"Mauritius", "MU "},
        {"Mayotte", "YT "},
        {"Mexico", "MX "},
        {"Micronesia, Federated States of", "FM "},
        {"Moldova, Republic of", "MD "},
        {"Monaco", "MC "},
        {"Mongolia", "MN "},
        {"Montserrat", "MS "},
        {"Morocco", "MA "},
        {"Mozambique", "MZ "},
        {"Myanmar", "MM "},
        {"Namibia", "NA "},
        {"Nauru", "NR "},
        {"Nepal", "NP "},
        {"Netherlands", "NL "},
        {"Netherlands Antilles", "AN "},
        {"New Caledonia", "NC "},
        {"New Zealand", "NZ "},
        {"Nicaragua", "NI "},
        {"Niger", "NE "},
        {"Nigeria", "NG "},
        {"Niue", "NU "},
        {"Norfolk Island", "NF "},
        {"Northern Mariana Islands", "MP "},
        {"Norway", "NO "},
        {"Oman", "OM "},
        {"Pakistan", "PK "},
        {"Palau", "PW "},
        {"Panama", "PA "},
        {"Papua New Guinea", "PG "},
        {"Paraguay", "PY "},
        {"Peru", "PE "},
        {"Philippines", "PH "},
        {"Pitcairn", "PN "},
        {"Poland", "PL "},
        {"Portugal", "PT "},
        {"Puerto Rico", "PR "},
        {"Qatar", "QA "},
        {"Reunion", "RE "},
        {"Romania", "RO "},
        {"Russian Federation", "RU "},
        {"Rwanda", "RW "},
        {"Saint Kitts and Nevis", "KN "},
        {"Saint Lucia", "LC "},
        {"Saint Vincent and the Grenadines", "VC "},
        {"Samoa", "WS "},
        {"San Marino", "SM "},
        {"Sao Tome and Principe", "ST "},
        {"Saudi Arabia", "SA "},
        {"Senegal", "SN "},
        {"Seychelles", "SC "},
        {"Sierra Leone", "SL "},
        {"Singapore", "SG "},
        {"Slovakia", "SK "},
        {"Slovenia", "SI "},
        {"Solomon Islands", "SB "},
        {"Somalia", "SO "},
        {"South Africa", "ZA "},
        {"South Georgia and the South Sandwich Islands", "GS "},
        {"Spain", "ES "},
        {"Sri Lanka", "LK "},
        {"St. Helena", "SH "},
        {"St. Pierre and Miquelon", "PM "},
        {"Sudan", "SD "},
        {"Suriname", "SR "},
        {"Svalbard and Jan Mayen Islands", "SJ "},
        {"Swaziland", "SZ "},
        {"Sweden", "SE "},
        {"Switzerland", "CH "},
        {"Syrian Arab Republic", "SY "},
        {"Taiwan", "TW "},
        {"Tajikistan", "TJ "},
        {"Tanzania, United Republic of", "TZ "},
        {"Thailand", "TH "},
        {"Togo", "TG "},
        {"Tokelau", "TK "},
        {"Tonga", "TO "},
        {"Trinidad and Tobago", "TT "},
        {"Tunisia", "TN "},
        {"Turkey", "TR "},
        {"Turkmenistan", "TM "},
        {"Turks and Caicos Islands", "TC "},
        {"Tuvalu", "TV "},
        {"Uganda", "UG "},
        {"Ukraine", "UA "},
        {"United Arab Emirates", "AE "},
        {"United Kingdom", "GB "},
        {"United States", "US "},
        {"United States Minor Outlying Islands", "UM "},
        {"Uruguay", "UY "},
        {"Uzbekistan", "UZ "},
        {"Vanuatu", "VU "},
        {"Venezuela", "VE "},
        {"Viet Nam", "VN "},
        {"Virgin Islands (British)", "VG "},
        {"Virgin Islands (U.S.)", "VI "},
        {"Wallis and Futuna Islands", "WF "},
        {"Western Sahara", "EH "},
        {"Yemen", "YE "},
        {"Yugoslavia", "YU "},
        {"Zaire", "ZR "},
        {"Zambia", "ZM "},
        {"Zimbabwe", "ZW "},
    };
    return rows;
}

std::string CountryCodeToSend(const std::string& code) {
    const auto first = code.find_first_not_of(" \t");
    const auto last = code.find_last_not_of(" \t");
    // For "AF " first is 0 and last is 1, so two characters are taken. When the code is empty or
    // all blanks, first is npos and substr would throw std::out_of_range, hence the test.
    const std::string trimmed = first == std::string::npos ? "" : code.substr(first, last - first + 1);
    // Only the length is checked, not whether the code is listed: "ZR" goes out as it stands,
    // while "" and "GBR" both become "GB".
    return trimmed.size() == 2 ? trimmed : "GB";
}

// BuildUserDocument sends the question as text, not as an index, so rewording an entry used there
// changes what the service receives.
const std::vector<std::string>& SecurityQuestions() {
    static const std::vector<std::string> questions = {"Your Mother's Maiden Name?", "Your First Pet's Name?",
                                                       "Your Place of Birth?", "Your Favourite Colour?",
                                                       "Your Favourite Holiday Destination?"};
    return questions;
}

std::string BuildUserDocument(const TSignupDetails& d) {
    std::string xml = "<user>";
    // Appends to the one document, so the order of the calls below is the order of the elements.
    // The value is written as it stands, which suits the fixed texts; an empty one still gets its
    // opening and closing tag.
    auto element = [&xml](const char* name, const std::string& value) {
        xml += std::string("<") + name + ">" + value + "</" + name + ">";
    };
    // For texts the user typed: escaping comes first, so that markup characters in a name cannot
    // break the document. A new element fed from an edit field belongs here, not in the unescaped
    // variant.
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
    // Joined before escaping, so the whole text is escaped once. The question "Your Place of
    // Birth?" with the answer "Leeds" becomes "Your Place of Birth? : Leeds".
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
    // The shapes below are fractions of this edge, so both sizes show the same figure.
    const int size = large ? 96 : 48;
    QImage image(size, size, QImage::Format_RGB32);
    // Clamping keeps the index inside the seven colours: 0 or less paints picture 1, and 9 paints
    // picture 7, the grey one.
    image.fill(colours[(std::clamp(number, 1, 7) - 1)]);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 250, 245));
    // A head and shoulders.
    painter.drawEllipse(QRectF(size * 0.33, size * 0.15, size * 0.34, size * 0.34));
    // Reaches down to 0.55 + 0.60 = 1.15 of the height, so the image's lower edge cuts the ellipse
    // and leaves only the shoulders.
    painter.drawEllipse(QRectF(size * 0.15, size * 0.55, size * 0.70, size * 0.60));
    return image;
}
