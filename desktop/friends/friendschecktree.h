#pragma once

#include "desktop/friends/contactrec.h"
#include "sharing/fslocalutils.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QObject;
class TShareRun;

// The rules of every "Shared with ..." check tree (the share window's two pages and the shell
// extension's share dialog): the rows of the user's friends headed by "All my Friends", the marks
// that show with whom a set of selected files and folders is shared, the clicks that change them,
// and the per-path changes that the share manager then applies.
//
// The rows are plain values (TFriendRows), so the marking reads the database on a worker and hands
// the finished rows to the window's tree on the GUI thread (see MarkFriendsForPaths). The widget
// that shows and clicks them is TFriendsCheckTree (friendschecktreeview.h).
//
// Marks, for the selected paths taken together (every path counts, not only the last one):
// - a friend (and "All my Friends" for the all-contacts group) is ticked when granted on every
//   path and no path is a folder (a folder's grant says nothing of what is below it);
// - partial (greyed) when granted on some of the paths, or on a folder;
// - unticked when granted on none.
// Applying: a ticked row grants every path, an unticked row removes its grant from every path, and
// a row left partial changes no path.

using TFriendRows = std::vector<TContactRec>;

// What marking learnt about the selected paths, kept by the window until it applies.
struct TShareMarks {
    std::vector<std::string> Paths;
    std::vector<bool> IsFolder;
    std::vector<TNameList> UsersPerPath;  // the friends each path is granted to
    std::vector<TNameList> GroupsPerPath; // the groups each path is granted to
    std::vector<std::int64_t> Counts;     // files below each path (CountFilesBelow)
};

// The per-path changes handed to the share manager (same index as the paths).
struct TShareChanges {
    std::vector<TNameList> UsersToAdd, UsersToRemove, GroupsToAdd, GroupsToRemove;
};

// The name of the all-contacts group ("All my Friends" stands for it).
std::string AllFriendsGroupName();

// The rows of the tree: "All my Friends" first, then every friend that is not pending whose
// display name (the profile's nickname, else the user name) contains the filter (case-insensitive;
// an empty filter takes everyone). Reads the database: call it on a worker.
TFriendRows LoadFriendRows(const QString& filter);
// The number of friend rows (every row but "All my Friends").
int FriendRowCount(const TFriendRows& rows);

// Reads the grants of the paths (one a line in the system's text, here a list; at least one path)
// into marks and sets the ticks of the rows; answers the "shared with" count. Reads the database:
// call it on a worker. A grant read that fails raises to the caller.
int MarkSharedFriends(TFriendRows& rows, const std::vector<std::string>& paths, TShareMarks& marks);

// 0 when "All my Friends" is ticked or partial; else the number of friend rows ticked or partial,
// or -1 when there is none.
int SharedWithCount(const TFriendRows& rows);
// "Shared with ..." (-1), "Shared with \"All my Friends\"" (0), "Shared with " + n + " friends".
QString SharedWithCaption(int count);

// The user names of every friend row when "All my Friends" is ticked, else of the ticked friend
// rows (partial rows are not counted), as comma text.
std::string GetTickedFriends(const TFriendRows& rows);
TNameList TickedFriendList(const TFriendRows& rows);

// The click on a row: ticked <-> unticked; a partial row becomes unticked. Ticking "All my
// Friends" clears every friend row; ticking a friend clears "All my Friends".
void ToggleFriendNode(TFriendRows& rows, int index);
// Every friend row ticked or unticked; partial marks and "All my Friends" cleared.
void SetAllFriends(TFriendRows& rows, bool ticked);
// Every row's tick cleared (partial marks stay).
void UncheckAll(TFriendRows& rows);

// The per-path changes the rows ask for, against the grants the marking read; answers the number
// of additions (a friend or the group newly given a path).
int ComputeShareChanges(const TFriendRows& rows, const TShareMarks& marks, TShareChanges& changes);

// Hands the changes to the share manager, which opens a progress window for the run and posts its
// end to window (when given). TickedBefore: the friends ticked when the paths were marked, who are
// not told again. Nothing (the manager has shown why) when the run could not be made. GUI thread.
TShareRun* ApplyShareChanges(QObject* window, const TShareMarks& marks, const std::string& tickedBefore,
                             const TShareChanges& changes);

// For each path the number of files below it (a file counts itself; hidden entries are skipped;
// folder links are not followed, so a loop ends). A path that cannot be listed is logged as "Not a
// valid filename: " + path and counts 0.
std::vector<std::int64_t> CountFilesBelowList(const std::vector<std::string>& paths);
// The same as text, one number a line.
std::string CountFilesBelow(const std::vector<std::string>& paths);

// The order of every check tree: "All my Friends" first, then by SortName (the locale's order).
bool CompareRows(const TContactRec& a, const TContactRec& b);
void SortRows(TFriendRows& rows);

// What a marking worker hands back to its window.
struct TMarkResult {
    TFriendRows Rows;
    TShareMarks Marks;
    int Count = -1;
    std::string TickedBefore;
    bool Failed = false; // the grants could not be read (logged); the rows are unmarked
};
// Fills the rows and marks the paths on a worker; done runs on the GUI thread while window lives.
void MarkFriendsForPaths(QObject* window, const QString& filter, const std::vector<std::string>& paths,
                         std::function<void(TMarkResult)> done);
