#pragma once

#include <QString>

#include <cstdint>

// The MIME type of a friend dragged out of the list: the dragged friends' user ids, one a line
// (UTF-8). A drop names friends by id, never by anything of this process's memory.
inline constexpr char kFriendIdsMimeType[] = "application/x-quorvel-friend-ids";

// The record behind every friends list and check tree: one row of the main window's friends list,
// copied into the per-friend action window, and one row of the share check trees (the program's
// share window and the shell extension's share dialog). A plain value: rows are copied, never
// shared between threads.
struct TContactRec {
    static constexpr std::int32_t FlagOnline = 0x80; // the contacts model's flags word
    static constexpr std::int32_t FlagAway = 0x100;

    QString DisplayName; // nickname from the profile store, else the user name
    QString UserName;    // the friend's user id (for the "All my Friends" row: the all-contacts group)
    QString SortName;    // painted and sorted; the same text as DisplayName
    std::int32_t Flags = 0;
    std::int32_t ItemId = 0;     // item id in the contacts model (used to remove the contact)
    std::int32_t ImageIndex = 0; // index of the friend's picture in the small pictures (0 = default)
    QString Status;              // status text as displayed ("Away" while the away bit is set)
    bool Online = false;
    bool Pending = false; // invitation sent, not yet accepted
    bool Checked = false; // ticked in a check tree
    bool Partial = false; // greyed tick in a check tree
    // Used only by the add-contacts window; empty elsewhere.
    QString Email;
    QString FirstName;
    QString LastName;
    bool HasFriendList = false; // the friend's profile carries a published friend list
    bool IsAllFriends = false;  // the "All my Friends" row of a check tree
};

// Action numbers shared by the main window's action lists and the per-friend action window.
enum TFriendAction : std::int32_t {
    faChat = 1,
    faShare = 2,
    faFind = 3,
    faBrowse = 4,
    faInvite = 7,
    faHelp = 8,
    faFriendsOfFriend = 9,
    faOptions = 11,
    faFeedback = 13,
    faGettingStarted = 14,
    faOfflineMessage = 15,
};
