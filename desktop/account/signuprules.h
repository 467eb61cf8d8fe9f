#pragma once

#include <string>
#include <vector>

class QImage;

// What the sign-up wizard and the settings dialog check and build, apart from their widgets.

// Which characters an edit field takes.
enum class TKeyClass {
    Id,     // user id and passwords: letters, digits, "_"
    Text,   // answer, nickname, names, city, profile texts: the same and the space
    Email,  // e-mail addresses: the user id's set and "-", "." and "@"
    Digits, // the proxy port
};

constexpr char32_t kKeyBackspace = 8;
constexpr char32_t kKeyControl15 = 15;

// Whether a typed character goes into a field now holding length characters of at most maxLength.
// Backspace and the control character 15 always pass; any other key is dropped at the maximum.
bool KeyAccepted(TKeyClass kind, char32_t key, int length, int maxLength);

// The sign-up's e-mail rule: contains "@" and no ".."; the part before the first "@" is not empty;
// the part after it has at least 4 characters and its first "." is neither its first character
// nor one of its last two; both parts consist only of letters, digits, "-", "." and "_".
bool ValidEmailAddress(const std::string& address);

// Field limits of the sign-up wizard.
struct TSignupLimits {
    static constexpr int kUserId = 40;
    static constexpr int kPassword = 40;
    static constexpr int kAnswer = 125;
    static constexpr int kNickname = 49;
    static constexpr int kName = 64; // first name, last name, city
    static constexpr int kEmail = 128;
    static constexpr int kMinUserId = 6;
    static constexpr int kMinPassword = 6;
};

// Page 1: each flag true when that field is valid.
struct TWelcomeCheck {
    bool UserId = false;
    bool Password1 = false;
    bool Password2 = false;
    bool Answer = false;
    bool Ok() const { return UserId && Password1 && Password2 && Answer; }
};
TWelcomeCheck CheckWelcomePage(const std::string& userId, const std::string& password1,
                               const std::string& password2, const std::string& answer);

// Page 2.
struct TNicknameCheck {
    bool Photo = false;
    bool Email1 = false;
    bool Email2 = false;
    bool Nickname = false;
    bool Ok() const { return Photo && Email1 && Email2 && Nickname; }
};
TNicknameCheck CheckNicknamePage(bool hasPicture, const std::string& email1, const std::string& email2,
                                 const std::string& nickname);

// Page 3; countryIndex is the combo's item (0 is the title row).
struct TDetailsCheck {
    bool FirstName = false;
    bool LastName = false;
    bool City = false;
    bool Country = false;
    bool Ok() const { return FirstName && LastName && City && Country; }
};
TDetailsCheck CheckDetailsPage(const std::string& firstName, const std::string& lastName,
                               const std::string& city, int countryIndex);

// The steps reported to the registration service: each at most once, and only rising.
class TSignupProgress {
  public:
    // True when step is to be reported now (it is higher than every step reported so far).
    bool Advance(int step);
    int Highest() const { return highest_; }

  private:
    int highest_ = 1;
};

// The country list: the title row, then one row per country, "name=CC " (code and a blank).
struct TCountryRow {
    std::string Name;
    std::string Code;
};
constexpr const char* kCountryTitle = "Please select your country ...";
const std::vector<TCountryRow>& CountryRows(); // sorted by name, without the title row
// The code sent for a country row: trimmed, and "GB" unless it is two characters.
std::string CountryCodeToSend(const std::string& code);

// The security questions, the first one preselected.
const std::vector<std::string>& SecurityQuestions();

// What the registration document is made of.
struct TSignupDetails {
    std::string UserId;
    std::string Password; // the second password field
    std::string Question;
    std::string Answer;
    std::string FirstName;
    std::string LastName;
    std::string Email;
    std::string CountryCode; // the chosen row's code as listed
};
// The <user/> document of the registration service; every value from a field is escaped.
std::string BuildUserDocument(const TSignupDetails& details);

// The stock pictures 1 to 7 (small for the choice, large for the profile), painted.
QImage StockPicture(int number, bool large);
