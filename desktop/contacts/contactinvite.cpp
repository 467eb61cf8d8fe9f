/*
 * Decides what the contact windows accept and show, using plain strings and numbers without
 * touching a widget. Apart from the friend list, the functions keep no state between calls. The
 * list parses published text into rows, then lets clicks move a single selection while the invitee
 * id is kept in step with it. Fill has to run before Click, because an index refers to the rows of
 * the last fill.
 */
#include "desktop/contacts/contactinvite.h"

#include "common/base/textutils.h"
#include "network/discoverylink.h"

#include <algorithm>
#include <cctype>

namespace {

// Takes unsigned char because std::isalnum is undefined for negative values, which a plain char
// beyond ASCII can have; the caller casts for that reason.
bool AddressChar(unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_';
}

bool AllAddressChars(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return AddressChar(static_cast<unsigned char>(c)); });
}

// Lines as a string list reads them: CR LF, LF or CR end a line; no empty last line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // Blank lines inside the text are kept, so an empty display name still fills its place
            // and the pairs read by Fill stay aligned.
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

} // namespace

bool IsValidEmailAddress(const std::string& address) {
    const auto at = address.find('@');
    if (at == std::string::npos || address.find("..") != std::string::npos)
        return false;
    const std::string local = address.substr(0, at);
    // A second "@" lands in this part and is refused by the character check at the end.
    const std::string domain = address.substr(at + 1);
    // The minimum of 4 also keeps the unsigned domain.size() - 2 below from wrapping round.
    if (local.empty() || domain.size() < 4)
        return false;
    const auto dot = domain.find('.');
    // In "ab.c" the dot is at 2 and 4 - 2 is 2, so it is refused; "a.bc" passes with its dot at 1.
    // The npos test is needed because npos exceeds any size and would refuse every domain without
    // a dot.
    if (dot == 0 || (dot != std::string::npos && dot >= domain.size() - 2))
        return false;
    return AllAddressChars(local) && AllAddressChars(domain);
}

bool InviteIdLongEnough(const std::string& id) {
    return id.size() > 3;
}

bool InviteKeyAccepted(char32_t key, bool emailText, bool belowMaximum) {
    // Tested before the maximum so that a full text can still be shortened.
    if (key == 8 || key == 15)
        return true;
    if (!belowMaximum)
        return false;
    if ((key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
        return true;
    switch (key) {
    case '_':
    case ' ':
    case ',':
    case '.':
    case ';':
    case '\n':
    case '\r':
        return true;
    case '\'':
    case '(':
    case ')':
    case '-':
        return emailText;
    default:
        // Letters beyond ASCII count as letters.
        return key > 0x7F && key != 0xA0;
    }
}

std::string ExternalInviteText(const std::string& ownUserId) {
    return "I have some files I'd like to share with you using Quorvel.\r\n\r\nQuorvel lets us securely "
           "share "
           "files directly between our computers.\r\n\r\n(If you are already an Quorvel user, then don't "
           "click "
           "on the link below but instead invite me from Quorvel using my Quorvel ID which is " +
           ownUserId + ")";
}

// Splits at the first blank only: "Anna Maria Berg" gives "Anna" and "Maria Berg". The outputs are
// cleared before fullName is read, so neither may be the same string as fullName.
void SplitFullName(const std::string& fullName, std::string& first, std::string& last) {
    first.clear();
    last.clear();
    const auto blank = fullName.find(' ');
    if (blank == std::string::npos)
        return;
    first = TrimText(fullName.substr(0, blank));
    last = TrimText(fullName.substr(blank + 1));
}

TContactResultRow MakeContactResultRow(const TUserSearchResult& result, const std::string& memberId,
                                       int imageIndex) {
    return {memberId, result.Forename + ", " + result.Surname, result.City + ", " + result.Country,
            imageIndex};
}

void TFriendsOfFriendList::Fill(const std::string& friends, const std::string& ownUserId,
                                const std::vector<std::string>& contactNames) {
    rows_.clear();
    invitee_.clear();
    const std::vector<std::string> lines = Lines(friends);
    // Steps by pairs: with 5 lines, i takes 0 and 2 and the fifth line is dropped.
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
        if (lines[i] == ownUserId)
            continue;
        TRow row;
        row.UserId = lines[i];
        row.DisplayName = lines[i + 1];
        // Matches the user id, not the display name, against contactNames, exactly and with case.
        row.IsContact = std::find(contactNames.begin(), contactNames.end(), row.UserId) != contactNames.end();
        rows_.push_back(std::move(row));
    }
}

void TFriendsOfFriendList::Click(int index) {
    if (index < 0 || index >= static_cast<int>(rows_.size()))
        return;
    TRow& clicked = rows_[static_cast<std::size_t>(index)];
    // Returns before any change, so clicking a contact leaves an earlier selection and its invitee
    // as they were.
    if (clicked.IsContact)
        return;
    clicked.Selected = !clicked.Selected;
    invitee_ = clicked.Selected ? clicked.UserId : std::string();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (static_cast<int>(i) != index)
            rows_[i].Selected = false;
    }
}

bool TFriendsOfFriendList::InviteEnabled() const {
    return std::any_of(rows_.begin(), rows_.end(), [](const TRow& row) { return row.Selected; });
}

TWindowPlace FriendsOfFriendPlace(int pointerY, int ownWidth, int ownHeight, int mainLeft, int mainWidth,
                                  int workAreaCentreX) {
    TWindowPlace place;
    // Pointer at 500 and height 400 give 500 - 200 - 30 = 270; pointer at 100 gives -130, raised
    // to 0.
    place.Top = std::max(0, pointerY - ownHeight / 2 - 30);
    const int mainCentre = mainLeft + mainWidth / 2;
    // With the main window at 1000, 300 wide, its centre is 1150; against a work area centre of
    // 960, a window 250 wide goes to 1000 - 250 + 40 = 790.
    place.Left = mainCentre > workAreaCentreX ? mainLeft - ownWidth + 40 : mainLeft + mainWidth - 40;
    return place;
}
