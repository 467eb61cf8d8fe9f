#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct TUserSearchResult;

// The rules of the add-contacts, friends-of-friend and invite windows, apart from the widgets.

// A valid e-mail address: holds "@" and no ".."; the part before the first "@" is not empty; the
// part after it has at least 4 characters and its first "." is neither its first character nor
// one of its last two; both parts hold only letters, digits, "-", "." and "_".
bool IsValidEmailAddress(const std::string& address);

// "Invite" by id is enabled for an id of more than 3 characters.
bool InviteIdLongEnough(const std::string& id);

// Keys of the personal message and of the e-mail invitation text (emailText): letters, digits,
// "_", space, ",", ".", ";", LF and CR, for the e-mail text also "'", "(", ")" and "-", while the
// text is below its maximum; backspace and the control character 15 always.
bool InviteKeyAccepted(char32_t key, bool emailText, bool belowMaximum);

inline constexpr std::size_t kInternalInviteMax = 256;
inline constexpr std::size_t kExternalInviteMax = 850;
inline constexpr char kInternalInvitePreset[] =
    "Hello, I would like to add you to my list of Friends so that we can chat and share files.";

// The e-mail invitation text with the own user id in it.
std::string ExternalInviteText(const std::string& ownUserId);

// A full name split at its first blank, both parts trimmed; without a blank both stay empty.
void SplitFullName(const std::string& fullName, std::string& first, std::string& last);

// One row of the search results.
struct TContactResultRow {
    std::string UserId;
    std::string Names;    // the two name fields joined by ", "
    std::string Location; // city and country joined by ", "
    int ImageIndex = -1;  // in the window's image list; -1 for none
};
TContactResultRow MakeContactResultRow(const TUserSearchResult& result, const std::string& memberId,
                                       int imageIndex);

// The friends of one friend as the friend's profile publishes them, and the picking rules.
class TFriendsOfFriendList {
  public:
    struct TRow {
        std::string UserId;
        std::string DisplayName;
        bool IsContact = false;
        bool Selected = false;
    };

    // friends: pairs of lines, a user id then its display name; incomplete pairs and the own id
    // are left out; a row is a contact when its id is among contactNames.
    void Fill(const std::string& friends, const std::string& ownUserId,
              const std::vector<std::string>& contactNames);

    // A click on row index: a row that is not a contact toggles its selection and every other row
    // is deselected; the invitee follows the selection. Out-of-range indexes do nothing.
    void Click(int index);

    const std::vector<TRow>& Rows() const { return rows_; }
    const std::string& Invitee() const { return invitee_; }
    bool InviteEnabled() const;

  private:
    std::vector<TRow> rows_;
    std::string invitee_;
};

// Where the friends-of-friend window goes: its top the pointer's height less half its height
// less 30, at least 0; beside the main window, 40 pixels over its left edge when the main
// window's centre is right of the work area's centre, else 40 pixels over its right edge.
struct TWindowPlace {
    int Left = 0;
    int Top = 0;
};
TWindowPlace FriendsOfFriendPlace(int pointerY, int ownWidth, int ownHeight, int mainLeft, int mainWidth,
                                  int workAreaCentreX);
