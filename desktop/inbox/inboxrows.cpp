/*
 * Turns the stored user messages into inbox rows, and filters, dates, counts and sorts them
 * without touching a widget. LoadInboxRows builds a new vector on each call and asks
 * ReadMessageDate for each row's date; UnreadCount and SortInboxRows then work on that vector. The
 * unread number is also kept in the registry, written by StoreUnreadCount and read back by
 * StoredUnreadCount.
 */
#include "desktop/inbox/inboxrows.h"

#include "chat/messagemanager.h"
#include "common/base/debuglog.h"
#include "platform/registry.h"

#include <QCoreApplication>

#include <algorithm>
#include <exception>

QDateTime ReadMessageDate(const QString& text) {
    const QString trimmed = text.trimmed();
    // A format has to match the whole text, so a text with a time never falls through to a
    // date-only form. A date without a time is read as midnight, and 05/03 in the slashed form is
    // 5 March.
    for (const char* format : {"yyyy-MM-dd HH:mm:ss", "dd/MM/yyyy HH:mm:ss", "yyyy-MM-dd", "dd/MM/yyyy"}) {
        QDateTime value = QDateTime::fromString(trimmed, QString::fromLatin1(format));
        if (value.isValid())
            return value;
    }
    return {};
}

std::vector<TQVMessageData> LoadInboxRows(const QString& filter) {
    const QString wanted = filter.trimmed();
    std::vector<TQVMessageData> rows;
    TMessageContainer messages;
    try {
        MessageManagerInstance().ListMessages(mkUser, messages, true, -1, false);
    } catch (const std::exception& e) {
        // After a failure the rows are made from whatever the container holds by then.
        LogException("TMessageViewerFrm.Reload", e);
    }
    rows.reserve(static_cast<std::size_t>(messages.Count()));
    for (int i = 0; i < messages.Count(); ++i) {
        const TUserMessage* m = messages.Item(i);
        if (m == nullptr)
            continue;
        TQVMessageData row;
        row.From = QString::fromStdString(m->DisplayName);
        row.Created = QString::fromStdString(m->Created);
        row.Sent = ReadMessageDate(row.Created);
        row.Id = QString::fromStdString(m->Id);
        row.Read = m->Archived;
        row.FromAddress = QString::fromStdString(m->SenderAddress);
        row.Image = row.Read ? -1 : 0;
        row.Body = QString::fromStdString(m->Body);
        row.Subject = QString::fromStdString(m->Subject);
        row.Subtype = m->Subtype;
        // A row is dropped only when none of the four texts holds the filter. Created is the raw
        // text, so a typed date must follow the stored form, not the displayed one.
        if (!wanted.isEmpty() && !row.From.contains(wanted, Qt::CaseInsensitive) &&
            !row.Body.contains(wanted, Qt::CaseInsensitive) &&
            !row.Created.contains(wanted, Qt::CaseInsensitive) &&
            !row.Subject.contains(wanted, Qt::CaseInsensitive))
            continue;
        rows.push_back(std::move(row));
    }
    return rows;
}

QString InboxCountText(int unread, int total) {
    // The noun follows the total, not the unread number: 1 unread of 5 gives "1 new of 5
    // messages", and 0 of 1 gives "1 message".
    const QString noun = total == 1 ? QCoreApplication::translate("TMessageViewerFrm", " message")
                                    : QCoreApplication::translate("TMessageViewerFrm", " messages");
    if (unread == 0)
        return QString::number(total) + noun;
    return QString::number(unread) + QCoreApplication::translate("TMessageViewerFrm", " new of ") +
           QString::number(total) + noun;
}

int UnreadCount(const std::vector<TQVMessageData>& rows) {
    return static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [](const TQVMessageData& r) { return !r.Read; }));
}

void SortInboxRows(std::vector<TQVMessageData>& rows, int column, bool ascending) {
    auto less = [column](const TQVMessageData& a, const TQVMessageData& b) {
        switch (column) {
        case inbox::icRead:
            return !a.Read && b.Read;
        case inbox::icFrom:
            return a.From.toLower() < b.From.toLower();
        case inbox::icSubject:
            return a.Subject.toLower() < b.Subject.toLower();
        case inbox::icSent:
            // An unreadable date sorts as the oldest.
            if (!a.Sent.isValid() || !b.Sent.isValid())
                return !a.Sent.isValid() && b.Sent.isValid();
            return a.Sent < b.Sent;
        default:
            return false;
        }
    };
    // Descending swaps the arguments instead of negating the result, because a negated test would
    // call equal rows less than each other and break the sort. Equal rows keep their order both
    // ways.
    if (ascending)
        std::stable_sort(rows.begin(), rows.end(), less);
    else
        std::stable_sort(rows.begin(), rows.end(),
                         [&less](const TQVMessageData& a, const TQVMessageData& b) { return less(b, a); });
}

int StoredUnreadCount() {
    using platform::Registry;
    const auto value =
        Registry::ReadValue(platform::Hive::LocalMachine, inbox::kCountKey, inbox::kCountValue);
    if (!value) {
        Registry::WriteString(platform::Hive::LocalMachine, inbox::kCountKey, inbox::kCountValue, "0");
        return 0;
    }
    // A value stored as a number is accepted as well as text.
    if (value->type == platform::RegType::Integer)
        return static_cast<int>(value->number);
    bool ok = false;
    // " 12 " gives 12; a text that is no whole number gives 0.
    const int count = QString::fromStdString(value->text).trimmed().toInt(&ok);
    return ok ? count : 0;
}

void StoreUnreadCount(int count) {
    platform::Registry::WriteString(platform::Hive::LocalMachine, inbox::kCountKey, inbox::kCountValue,
                                    std::to_string(count));
}
