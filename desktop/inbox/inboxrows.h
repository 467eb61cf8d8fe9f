#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

// The inbox's rows and the rules over them, apart from the window: which stored user messages are
// listed, how they are counted, sorted and dated. Everything here runs on the GUI thread.

// One inbox row, made from one stored user message (archived ones count as read).
struct TQVMessageData {
    QString From;           // the sender's display name
    QDateTime Sent;         // invalid when the creation text can't be read (the row stays)
    QString Id;             // the message's id
    bool Read = false;      // archived
    QString FromAddress;    // the sender's user id
    std::int32_t Image = 0; // -1 read, 0 unread: the row's icon
    QString Body;
    QString Subject;
    std::int32_t Subtype = 0; // 0 plain, 7 new files shared, 8 offline message
    QString Created;          // the creation text as delivered (matched by the filter)
};

namespace inbox {
// The registry value that holds the number of unread messages (a string, under HKLM).
constexpr const char* kCountKey = "Software\\Quorvel\\Messages";
constexpr const char* kCountValue = "Count";
// Sort columns of the inbox.
enum TInboxColumn : int { icRead = 0, icFrom = 1, icSubject = 2, icSent = 3 };
// A new-files notice older than this opens the friend's whole share.
constexpr int kNewFilesWholeShareDays = 14;
// The search for new files starts this many minutes before the notice was sent.
constexpr int kNewFilesLeadMinutes = 80;
} // namespace inbox

// A message date in either form in use: "yyyy-mm-dd hh:mm:ss" (stored texts) or the service's
// "dd/mm/yyyy hh:mm:ss"; invalid when it is neither.
QDateTime ReadMessageDate(const QString& text);

// The stored user messages (archived ones included) whose sender, body, creation text or subject
// contains the trimmed filter (case-insensitive; an empty filter keeps all). A message file that
// can't be read is left out by the message store with a log line.
std::vector<TQVMessageData> LoadInboxRows(const QString& filter);

// "N message(s)" or "U new of N message(s)".
QString InboxCountText(int unread, int total);
int UnreadCount(const std::vector<TQVMessageData>& rows);

// Sorts by a column; ascending puts unread before read, A before Z and older before newer.
void SortInboxRows(std::vector<TQVMessageData>& rows, int column, bool ascending);

// The stored unread count; "0" is written when the value is missing.
int StoredUnreadCount();
void StoreUnreadCount(int count);
