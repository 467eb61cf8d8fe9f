/*
 * Builds the friend rows of a check tree, marks them from the grants of the selected paths, and
 * turns the ticks back into grant changes for the share manager. MarkFriendsForPaths does the
 * first half on a worker: it loads the rows, reads the grants, counts files and hands one
 * TMarkResult to the window. Clicks then edit the rows, and ComputeShareChanges compares them with
 * the TShareMarks kept from marking, so rows and marks must come from the same run.
 * ApplyShareChanges passes the outcome on. Lists kept per path are matched with TShareMarks::Paths
 * by index.
 */
#include "desktop/friends/friendschecktree.h"

#include "common/base/debuglog.h"
#include "common/db/contactslist.h"
#include "desktop/controls/windowworker.h"
#include "sharing/nickname.h"
#include "sharing/sharemanager.h"

#include <QObject>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

bool Contains(const TNameList& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Follows links, so a link to a folder is a folder here. A path that cannot be examined answers
// false and has its grants read as a file's.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// How a row is marked from the number of paths granting it.
void SetMark(TContactRec& row, std::size_t granted, std::size_t paths, bool anyFolder) {
    // With two files, a friend granted on both is ticked (2 of 2) and one granted on a single file
    // is partial (1 of 2). One granted folder gives 1 of 1 but stays partial because of anyFolder.
    // The test for granted > 0 keeps an empty path list from ticking everything through 0 == 0.
    row.Checked = granted > 0 && granted == paths && !anyFolder;
    row.Partial = granted > 0 && !row.Checked;
}

// Files below one folder; folder links are not followed. -1 when the folder cannot be listed.
std::int64_t CountBelow(const std::string& folder) {
    std::int64_t count = 0;
    // Folders still to be read wait on this stack, so deep trees need no recursion.
    std::vector<std::string> pending{folder};
    bool first = true;
    while (!pending.empty()) {
        const std::string current = pending.back();
        pending.pop_back();
        DIR* dir = opendir(current.c_str());
        if (dir == nullptr) {
            // Only the starting folder can give -1: once it has been opened, first is false and
            // later failures are passed over.
            if (first)
                return -1;
            continue; // a sub-folder that cannot be listed counts nothing
        }
        first = false;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.')
                continue; // hidden entries, "." and ".."
            const std::string full = current + (current.back() == '/' ? "" : "/") + name;
            struct stat st {};
            // lstat looks at the link itself, so a link to a folder counts as one entry and is not
            // entered. With stat, a link back to a parent folder would keep the walk going round.
            if (lstat(full.c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                pending.push_back(full);
            else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
                ++count; // the walk reports links (as shortcuts) and plain files alike
        }
        closedir(dir);
    }
    return count;
}

} // namespace

std::string AllFriendsGroupName() {
    return kAllUsersGroup;
}

TFriendRows LoadFriendRows(const QString& filter) {
    TFriendRows rows;
    TContactRec all;
    all.SortName = QStringLiteral("All my Friends");
    all.DisplayName = all.SortName;
    all.UserName = QString::fromStdString(AllFriendsGroupName());
    all.IsAllFriends = true;
    // Added before the filter is looked at, so the group row is there whatever the user typed.
    rows.push_back(all);

    const QString wanted = filter.toLower();
    TQVContactsList contacts;
    const int groupIndex = contacts.Groups().IndexOfName(AllFriendsGroupName());
    // Without the all-contacts group there are no friends to list, and the tree shows its head row
    // alone.
    if (groupIndex < 0)
        return rows;
    const TGroupItem& group = contacts.Groups().GetItem(groupIndex);
    for (int i = 0; i < group.GetCount(); ++i) {
        const TUserItem* user = group.GetUser(i);
        if (user == nullptr || user->GetPending())
            continue;
        const QString display = QString::fromStdString(GetNickName(user->GetName()));
        if (!wanted.isEmpty() && !display.toLower().contains(wanted))
            continue;
        TContactRec row;
        row.UserName = QString::fromStdString(user->GetName());
        row.DisplayName = display;
        row.SortName = display;
        row.Flags = user->GetFlags();
        row.ItemId = user->ID();
        row.Status = QString::fromStdString(user->GetStatus());
        row.Online = (row.Flags & TContactRec::FlagOnline) != 0;
        row.Pending = user->GetPending();
        rows.push_back(row);
    }
    SortRows(rows);
    return rows;
}

int FriendRowCount(const TFriendRows& rows) {
    return static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [](const TContactRec& r) { return !r.IsAllFriends; }));
}

int MarkSharedFriends(TFriendRows& rows, const std::vector<std::string>& paths, TShareMarks& marks) {
    // Starts the grant lists afresh, so marks can be reused for another selection. Counts is left
    // alone; MarkFriendsForPaths fills it separately.
    marks.Paths = paths;
    marks.IsFolder.clear();
    marks.UsersPerPath.clear();
    marks.GroupsPerPath.clear();
    bool anyFolder = false;
    for (const std::string& path : paths) {
        const bool folder = IsFolder(path);
        anyFolder = anyFolder || folder;
        TNameList groups, users;
        if (folder)
            FetchDirectorySecurity(path, groups, users);
        else
            FetchFileSecurity(path, groups, users);
        // The three lists grow together after both reads of a path have returned. If a read
        // throws, they are shorter than Paths, which is why ComputeShareChanges checks each index
        // against their sizes.
        marks.IsFolder.push_back(folder);
        marks.UsersPerPath.push_back(std::move(users));
        marks.GroupsPerPath.push_back(std::move(groups));
    }
    const std::string group = AllFriendsGroupName();
    for (TContactRec& row : rows) {
        const std::string name = row.IsAllFriends ? group : row.UserName.toStdString();
        const auto& perPath = row.IsAllFriends ? marks.GroupsPerPath : marks.UsersPerPath;
        // Counts paths rather than names, so a name listed twice for one path still counts once
        // and granted cannot exceed the number of paths.
        const std::size_t granted = static_cast<std::size_t>(std::count_if(
            perPath.begin(), perPath.end(), [&](const TNameList& l) { return Contains(l, name); }));
        SetMark(row, granted, paths.size(), anyFolder);
    }
    return SharedWithCount(rows);
}

int SharedWithCount(const TFriendRows& rows) {
    int friends = 0;
    for (const TContactRec& row : rows) {
        if (row.IsAllFriends) {
            if (row.Checked || row.Partial)
                return 0;
        } else if (row.Checked || row.Partial) {
            ++friends;
        }
    }
    return friends == 0 ? -1 : friends;
}

QString SharedWithCaption(int count) {
    if (count < 0)
        return QObject::tr("Shared with ...");
    if (count == 0)
        return QObject::tr("Shared with \"All my Friends\"");
    if (count == 1)
        return QObject::tr("Shared with 1 friend");
    return QObject::tr("Shared with ") + QString::number(count) + QObject::tr(" friends");
}

// A partial "All my Friends" row does not bring in everyone; it has to be ticked. Names come from
// the given rows, so friends left out by the filter when loading are missing here too.
TNameList TickedFriendList(const TFriendRows& rows) {
    const bool all = std::any_of(rows.begin(), rows.end(),
                                 [](const TContactRec& r) { return r.IsAllFriends && r.Checked; });
    TNameList names;
    for (const TContactRec& row : rows)
        if (!row.IsAllFriends && (all || row.Checked))
            names.push_back(row.UserName.toStdString());
    return names;
}

// ApplyShareChanges splits this text at the commas again, so the separator must stay the same in
// both.
std::string GetTickedFriends(const TFriendRows& rows) {
    std::string text;
    for (const std::string& name : TickedFriendList(rows))
        text += (text.empty() ? "" : ",") + name;
    return text;
}

void ToggleFriendNode(TFriendRows& rows, int index) {
    if (index < 0 || index >= static_cast<int>(rows.size()))
        return;
    TContactRec& row = rows[static_cast<std::size_t>(index)];
    // A partial row goes to unticked first, so it takes a second click to tick it. After the first
    // click ComputeShareChanges no longer leaves its grants alone but removes them.
    if (row.Partial) {
        row.Partial = false;
        row.Checked = false;
    } else {
        row.Checked = !row.Checked;
    }
    // Unticking leaves the other rows as they are; only a new tick can conflict with them.
    if (!row.Checked)
        return;
    for (TContactRec& other : rows) {
        if (&other == &row)
            continue;
        // When the group row was ticked this clears all friend rows. When a friend was ticked it
        // matches the group row alone, so other friends keep their ticks.
        if (row.IsAllFriends || other.IsAllFriends) {
            other.Checked = false;
            other.Partial = false;
        }
    }
}

void SetAllFriends(TFriendRows& rows, bool ticked) {
    for (TContactRec& row : rows) {
        row.Partial = false;
        // The group row is cleared even when ticking, since a ticked group and ticked friends
        // exclude each other.
        row.Checked = row.IsAllFriends ? false : ticked;
    }
}

void UncheckAll(TFriendRows& rows) {
    // Rows still partial afterwards change no path when applied.
    for (TContactRec& row : rows)
        row.Checked = false;
}

int ComputeShareChanges(const TFriendRows& rows, const TShareMarks& marks, TShareChanges& changes) {
    const std::size_t n = marks.Paths.size();
    // One list per path, also where nothing changes, so the share manager can use the index of
    // Paths. Old contents are dropped.
    changes.UsersToAdd.assign(n, {});
    changes.UsersToRemove.assign(n, {});
    changes.GroupsToAdd.assign(n, {});
    changes.GroupsToRemove.assign(n, {});
    const std::string group = AllFriendsGroupName();
    // The rows must include the group row: without it both flags below are false, and a path's
    // group grant would be listed for removal.
    const auto allRow =
        std::find_if(rows.begin(), rows.end(), [](const TContactRec& r) { return r.IsAllFriends; });
    const bool allTicked = allRow != rows.end() && allRow->Checked;
    const bool allPartial = allRow != rows.end() && allRow->Partial;
    int additions = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Stands in for a missing entry, so a path whose grants were not read is treated as
        // granted to nobody.
        static const TNameList none;
        const TNameList& users = i < marks.UsersPerPath.size() ? marks.UsersPerPath[i] : none;
        const TNameList& groups = i < marks.GroupsPerPath.size() ? marks.GroupsPerPath[i] : none;
        // A folder's grant says nothing of the files below it: a ticked row grants the folder
        // again, so the walk gives it everything below.
        const bool folder = i < marks.IsFolder.size() && marks.IsFolder[i];
        const bool groupGranted = Contains(groups, group);
        if (allTicked) {
            // Listed even when the group already has the path, but counted as an addition only
            // when the grant is new.
            changes.GroupsToAdd[i].push_back(group);
            if (!groupGranted)
                ++additions;
        } else if (!allPartial && groupGranted) {
            changes.GroupsToRemove[i].push_back(group);
        }
        for (const TContactRec& row : rows) {
            if (row.IsAllFriends)
                continue;
            const std::string name = row.UserName.toStdString();
            const bool granted = Contains(users, name);
            if (allTicked) {
                // Individual grants give way to the group grant.
                changes.UsersToRemove[i].push_back(name);
            } else if (row.Checked) {
                // For a ticked friend already granted a folder, the name goes into UsersToAdd but
                // additions stays the same; on a plain file already granted, neither changes.
                if (!granted)
                    ++additions;
                if (!granted || folder)
                    changes.UsersToAdd[i].push_back(name);
            } else if (!row.Partial && granted) {
                changes.UsersToRemove[i].push_back(name);
            }
        }
    }
    return additions;
}

TShareRun* ApplyShareChanges(QObject* window, const TShareMarks& marks, const std::string& tickedBefore,
                             const TShareChanges& changes) {
    TShareManager* manager = ShareManagerInstance();
    // Set before the run is made, because the manager posts the end of the run to this window.
    manager->NotifyWindow = window;
    TNameList noNotify;
    std::size_t at = 0;
    // Takes "ann,bob" apart: the first pass finds the comma at 3 and keeps "ann"; the next starts
    // at 4, finds none, uses the length 7 and keeps "bob"; then at is 8 and the loop ends. Empty
    // pieces are skipped.
    while (at <= tickedBefore.size() && !tickedBefore.empty()) {
        const std::size_t comma = std::min(tickedBefore.find(',', at), tickedBefore.size());
        if (comma > at)
            noNotify.push_back(tickedBefore.substr(at, comma - at));
        at = comma + 1;
    }
    std::vector<std::int64_t> counts = marks.Counts;
    // Counts may be empty or short if the marks were not filled by MarkFriendsForPaths; the
    // missing ones are passed as 0.
    counts.resize(marks.Paths.size(), 0);
    return manager->ApplySharing(marks.Paths, changes.UsersToAdd, changes.UsersToRemove, changes.GroupsToAdd,
                                 changes.GroupsToRemove, counts, noNotify);
}

std::vector<std::int64_t> CountFilesBelowList(const std::vector<std::string>& paths) {
    std::vector<std::int64_t> counts;
    for (const std::string& path : paths) {
        struct stat st {};
        // A path that stat cannot reach is not taken for a file: it goes on to CountBelow, fails
        // to open there and is logged.
        if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            counts.push_back(1);
            continue;
        }
        const std::int64_t below = CountBelow(path);
        if (below < 0) {
            WriteLog("Not a valid filename: " + path);
            counts.push_back(0);
        } else {
            counts.push_back(below);
        }
    }
    return counts;
}

std::string CountFilesBelow(const std::vector<std::string>& paths) {
    std::string text;
    for (std::int64_t count : CountFilesBelowList(paths))
        text += std::to_string(count) + "\n";
    return text;
}

bool CompareRows(const TContactRec& a, const TContactRec& b) {
    if (a.IsAllFriends != b.IsAllFriends)
        return a.IsAllFriends;
    return QString::localeAwareCompare(a.SortName, b.SortName) < 0;
}

void SortRows(TFriendRows& rows) {
    // Stable, so friends with equal names keep the order they were loaded in and do not swap
    // places between sorts.
    std::stable_sort(rows.begin(), rows.end(), CompareRows);
}

void MarkFriendsForPaths(QObject* window, const QString& filter, const std::vector<std::string>& paths,
                         std::function<void(TMarkResult)> done) {
    // The arguments are captured by value because the worker may run after this call has returned
    // and the caller's strings are gone.
    RunForWindow(window, "MarkFriendsForPaths", [filter, paths, done]() -> std::function<void()> {
        auto result = std::make_shared<TMarkResult>();
        result->Rows = LoadFriendRows(filter);
        try {
            result->Count = MarkSharedFriends(result->Rows, paths, result->Marks);
        } catch (const std::exception& e) {
            LogException("MarkSharedFriends", e);
            // Rows are marked after the last grant read, so a failed read leaves them unticked,
            // Count at -1 and TickedBefore empty.
            result->Failed = true;
            result->Marks.Paths = paths;
        }
        result->Marks.Counts = CountFilesBelowList(paths);
        result->TickedBefore = GetTickedFriends(result->Rows);
        // The result sits behind a shared pointer because std::function needs a closure that can
        // be copied. It is moved out to done, so the closure may be run only once.
        return [done, result] { done(std::move(*result)); };
    });
}
