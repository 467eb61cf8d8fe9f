/*
 * Turns the typed fields of a search into criteria objects, and criteria and results back into the
 * texts that tabs, columns and count labels show. The functions keep no state between calls except
 * a collator built once and the adjustable search time-out. Dates are handled as TDateTime, a
 * count of days as a double, so the conversions here go through the day number of the Unix epoch.
 * The last functions serve the opening of a friend's file: whether it is streamed, under which
 * address, and whether a copy on disk can stand in for it.
 */
#include "desktop/find/findrules.h"

#include "common/base/displaytext.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace {

QString Tr(const char* text) {
    return QCoreApplication::translate("TSearchManagerfrm", text);
}

// Only the test for blankness trims. A name with text in it keeps its outer spaces, so " a" stays
// " a" while "   " becomes "%".
std::string Name(const QString& field) {
    const QString trimmed = field.trimmed();
    return trimmed.isEmpty() ? std::string("%") : field.toStdString();
}

std::string Text(const QString& field) {
    return field.trimmed().toStdString();
}

QString Duration(double milliseconds) {
    std::string text;
    FormatDuration(text, milliseconds);
    return QString::fromStdString(text);
}

// TDateTime of a file-system time (days since 1899-12-30, UTC).
TDateTime UtcDateTime(std::filesystem::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    const double seconds = std::chrono::duration<double>(system.time_since_epoch()).count();
    // 25569 is the number of days from 1899-12-30 to 1970-01-01. For example, 129600 seconds after
    // the epoch is 1.5 days, which gives 25570.5.
    return seconds / 86400.0 + 25569.0;
}

} // namespace

std::unique_ptr<TSearchData> BuildCriteria(int searchType, const TFindFields& f) {
    switch (searchType) {
    case findwin::stAudio: {
        auto c = std::make_unique<TSearchAudio>();
        c->Filename = Name(f.AudioFilename);
        c->Title = Text(f.AudioTitle);
        c->Album = Text(f.AudioAlbum);
        c->Artist = Text(f.AudioArtist);
        c->Genre = Text(f.AudioGenre);
        return c;
    }
    case findwin::stImages: {
        auto c = std::make_unique<TSearchImage>();
        c->Filename = Name(f.ImageName);
        c->Description = Text(f.ImageDescription);
        c->Artist = Text(f.ImageArtist);
        return c;
    }
    case findwin::stVideo: {
        auto c = std::make_unique<TSearchVideo>();
        c->Filename = Name(f.VideoFilename);
        c->Title = Text(f.VideoTitle);
        c->Year = Text(f.VideoYear);
        bool ok = false;
        // The whole field must be a number: "90" gives 90, while "1:30" or an empty field leaves
        // ok false and the length 0. SearchName treats a 0 as no criterion.
        const int length = f.VideoLength.trimmed().toInt(&ok);
        c->Duration = ok ? length : 0;
        return c;
    }
    case findwin::stDocuments: {
        auto c = std::make_unique<TSearchOfficeDoc>();
        c->Filename = Name(f.DocFilename);
        c->Title = Text(f.DocTitle);
        c->Topic = Text(f.DocTopic);
        c->Author = Text(f.DocAuthor);
        return c;
    }
    // Covers stAll and also any number that is not a search type, so the caller gets an object in
    // every case.
    default: {
        auto c = std::make_unique<TSearchAll>();
        c->Filename = Name(f.AllFilename);
        return c;
    }
    }
}

// The copy is made through the concrete class that Kind() names, because copying through the base
// would lose the fields of the derived one. The casts are unchecked, so Kind() must match the real
// class, and a new kind needs its own case here or it would be read as a TSearchAll.
std::unique_ptr<TSearchData> CopyCriteria(const TSearchData& criteria) {
    switch (criteria.Kind()) {
    case kSearchKindNewStuff:
        return std::make_unique<TSearchNewStuff>(static_cast<const TSearchNewStuff&>(criteria));
    case kSearchKindAudio:
        return std::make_unique<TSearchAudio>(static_cast<const TSearchAudio&>(criteria));
    case kSearchKindImage:
        return std::make_unique<TSearchImage>(static_cast<const TSearchImage&>(criteria));
    case kSearchKindVideo:
        return std::make_unique<TSearchVideo>(static_cast<const TSearchVideo&>(criteria));
    case kSearchKindOfficeDoc:
        return std::make_unique<TSearchOfficeDoc>(static_cast<const TSearchOfficeDoc&>(criteria));
    default:
        return std::make_unique<TSearchAll>(static_cast<const TSearchAll&>(criteria));
    }
}

QString SearchName(const TSearchData& criteria) {
    // Picks the first criterion that says something. An audio search with file name "%", no genre
    // and album "Blue" is called "Blue"; a "0" is passed over like an empty text.
    auto firstOf = [](std::initializer_list<std::string> texts) {
        for (const std::string& t : texts)
            if (!t.empty() && t != "0")
                return t;
        return std::string();
    };
    // A zero becomes an empty text so that firstOf goes on to the next candidate.
    auto number = [](std::int32_t n) { return n == 0 ? std::string() : std::to_string(n); };
    std::string name;
    switch (criteria.Kind()) {
    case kSearchKindAll:
        name = static_cast<const TSearchAll&>(criteria).Filename;
        break;
    case kSearchKindNewStuff:
        return Tr("New Files");
    case kSearchKindAudio: {
        const auto& c = static_cast<const TSearchAudio&>(criteria);
        name = firstOf({c.Filename == "%" ? "" : c.Filename, c.Genre, c.Album, number(c.SampleRate)});
        break;
    }
    case kSearchKindImage: {
        const auto& c = static_cast<const TSearchImage&>(criteria);
        name = firstOf({c.Filename == "%" ? "" : c.Filename, number(c.Width), number(c.Height)});
        break;
    }
    case kSearchKindVideo: {
        const auto& c = static_cast<const TSearchVideo&>(criteria);
        name = firstOf({c.Filename == "%" ? "" : c.Filename, number(c.Duration)});
        break;
    }
    case kSearchKindOfficeDoc: {
        const auto& c = static_cast<const TSearchOfficeDoc&>(criteria);
        name = firstOf({c.Filename == "%" ? "" : c.Filename, c.Author});
        break;
    }
    default:
        break;
    }
    const QString text = QString::fromStdString(name).trimmed();
    // Catches the "%" of a TSearchAll, which is not filtered out above, as well as searches where
    // no criterion had a text.
    return text.isEmpty() || text == "%" ? Tr("All Files") : text;
}

namespace {

// The order of the tests matters: an ended search without results gets a message of its own, while
// a running one without results yields an empty text. The time-out therefore shows only when
// nothing was found.
QString CountText(bool finished, int results, int total, bool timedOut) {
    if (finished && results == 0)
        return timedOut ? Tr("Search timed out. Please try again") : Tr("No Files Found");
    if (total <= 0 && results == 0)
        return QString();
    const QString plural = results == 1 ? QString() : QStringLiteral("s");
    if (finished)
        return Tr("Found ") + QString::number(results) + Tr(" file") + plural;
    // A friend's announced total can lag behind what has arrived, so the larger number is shown:
    // 20 results with a total of 5 read "Showing 20 of 20 files", not "20 of 5".
    if (results > 0)
        return Tr("Showing ") + QString::number(results) + Tr(" of ") +
               QString::number(std::max(total, results)) + Tr(" file") + plural;
    return QString();
}

} // namespace

QString SearchCountText(bool finished, int results, int total, bool timedOut, const QStringList& failures,
                        bool& stopEnabled) {
    stopEnabled = !finished;
    QStringList parts = failures;
    const QString count = CountText(finished, results, total, timedOut);
    // An empty count is left out, since it would put a stray ". " before the first failure.
    if (!count.isEmpty())
        parts.prepend(count);
    // The closing full stop comes only with failures: "Found 3 files" stands alone, but with one
    // it reads "Found 3 files. dave could not be reached."
    return parts.join(". ") + (failures.isEmpty() ? QString() : QStringLiteral("."));
}

QString SearchTabCaption(const QString& name, bool finished, int results) {
    if (finished || results > 0)
        return name + " - " + QString::number(results);
    return name;
}

QString SizeText(std::int64_t size) {
    return size < 0 ? QString() : QString::fromStdString(FormatByteSize(size));
}

QString FolderPathText(const QStringList& names) {
    return names.join(QLatin1Char('/'));
}

QString ShareFolderText(const std::string& sharePath) {
    // Empty parts are skipped, so leading, trailing or doubled separators leave no trace:
    // "\Music\Jazz\" becomes "Music/Jazz".
    return FolderPathText(QString::fromStdString(sharePath).split(QLatin1Char('\\'), Qt::SkipEmptyParts));
}

namespace {

const QCollator& NameCollator() {
    // Made once for the GUI thread, in the locale the program runs in.
    static const QCollator collator = [] {
        // The "C" locale (no locale set) compares code units only: names are still ordered as a
        // person reads them there, by the English rules.
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator c(locale);
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

// <0, 0, >0 as a comes before, with or after b by name; names the collator holds equal ("a" and
// "A") still get one order.
int CompareNames(const QString& a, const QString& b) {
    const int c = NameCollator().compare(a, b);
    // The fallback compares by code unit, which puts "A" (65) before "a" (97). Only identical
    // strings give 0.
    return c != 0 ? c : QString::compare(a, b);
}

} // namespace

bool BrowseRowLess(const TBrowseRowKey& a, const TBrowseRowKey& b, int column, Qt::SortOrder order) {
    if (a.Folder != b.Folder)
        // Qt reverses the answer for a descending sort; folders stay first either way.
        return order == Qt::AscendingOrder ? a.Folder : b.Folder;
    int c = 0;
    switch (column) {
    case bcSize:
        // An unknown size is -1 and so sorts below an empty file of 0 bytes.
        c = a.Size < b.Size ? -1 : a.Size > b.Size ? 1 : 0;
        break;
    case bcType:
        c = NameCollator().compare(a.Type, b.Type);
        break;
    case bcModified:
        c = a.Modified < b.Modified ? -1 : b.Modified < a.Modified ? 1 : 0;
        break;
    default:
        break;
    }
    // Rows that tie in the chosen column, and every pair when sorting by name, are decided by
    // name. Two fully equal rows give false both ways, as a sort's less-than must.
    if (c == 0)
        c = CompareNames(a.Name, b.Name);
    return c < 0;
}

QString DownloadTimeText(std::int64_t size) {
    // The rate is about 11636 bytes a second, so 1048576 bytes take 90.1 seconds, rounded to 90.
    // Rounding comes before the test below: 5000 bytes take 0.43 seconds, become 0 and show as "1
    // sec".
    const double seconds = std::round(static_cast<double>(size) / findwin::kDownloadBytesPerSecond);
    if (seconds < 1)
        return Tr("1 sec");
    return Duration(seconds * 1000.0);
}

// The titles must stay in the order of findwin::TResultColumn, as a title's index is used as its
// column number, for instance by the columns menu of the search frame.
QStringList ResultColumnTitles() {
    return {Tr("Name"),   Tr("Size"),  Tr("File Type"), Tr("Modified"), Tr("Download Time"),    Tr("Friend"),
            Tr("Artist"), Tr("Title"), Tr("Duration"),  Tr("Bit Rate"), Tr("Dimensions (WxH)"), Tr("Folder")};
}

QString ResultColumnText(const TSearchResult& r, int column) {
    switch (column) {
    case findwin::rcName:
        return QString::fromStdString(r.Name);
    case findwin::rcSize:
        return SizeText(r.Size);
    case findwin::rcFileType:
        return QString::fromStdString(r.TypeName);
    case findwin::rcModified: {
        if (r.Modified <= 0)
            return QString();
        // Reverses the day count into milliseconds since 1970: 25570.5 less 25569 is 1.5 days, or
        // 129600000 ms. Rounding rather than truncating keeps a double that falls just short of a
        // whole millisecond from losing one. The value is UTC and is shown in local time.
        const qint64 ms = static_cast<qint64>(std::llround((r.Modified - 25569.0) * 86400000.0));
        return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime(),
                                  QLocale::ShortFormat);
    }
    case findwin::rcDownloadTime:
        return DownloadTimeText(r.Size);
    case findwin::rcFriend:
        return QString::fromStdString(r.DisplayName);
    case findwin::rcArtist:
        return QString::fromStdString(r.Artist);
    case findwin::rcTitle:
        return QString::fromStdString(r.Title);
    case findwin::rcDuration:
        return r.Duration == 0 ? QString() : Duration(r.Duration);
    case findwin::rcBitRate:
        // The file rows hold the rate in bit/s.
        return r.BitRate == 0 ? QString() : QString::number(r.BitRate / 1000) + "kbps";
    case findwin::rcDimensions:
        // Empty only when both sides are unknown; a single known side is still shown, with 0 for
        // the other.
        return r.Width == 0 && r.Height == 0 ? QString()
                                             : QString::number(r.Width) + "x" + QString::number(r.Height);
    case findwin::rcFolder:
        return ShareFolderText(r.Directory);
    default:
        return QString();
    }
}

// Returns a reference to the one shared value, so a caller can assign to it. A search frame reads
// it while building its timers, so a change reaches only frames made afterwards.
int& SearchTimeoutMs() {
    static int timeout = findwin::kSearchTimeoutMs;
    return timeout;
}

bool IsStreamedType(const std::string& fileType) {
    const QString t = QString::fromStdString(fileType).toLower();
    return t == "audio" || t == "video" || t == "officedoc";
}

std::string StreamUrl(const std::string& localServer, const TSearchResult& r) {
    // Encoding keeps a space, "/", "?" or "#" in a name from changing how the address is read.
    // User "bob", file 12 of 3400 bytes named "my song.mp3" gives "bob_12_3400_my%20song.mp3"
    // after the server part.
    const QByteArray name = QUrl::toPercentEncoding(QString::fromStdString(r.Name));
    const QByteArray user = QUrl::toPercentEncoding(QString::fromStdString(r.UserId));
    return "http://" + localServer + "/" + user.toStdString() + "_" + std::to_string(r.FileId) + "_" +
           std::to_string(r.Size) + "_" + name.toStdString();
}

// The error_code overloads report failure without throwing, and each failure answers false, so a
// file that cannot be examined counts as out of date.
bool LocalCopyIsCurrent(const std::string& path, std::int64_t size, TDateTime remoteModifiedUtc) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    const auto localSize = std::filesystem::file_size(path, error);
    // The error has to be tested first: a failed file_size returns the largest unsigned value,
    // which turns into -1 in the cast and would equal the -1 that stands for an unknown size.
    if (error || static_cast<std::int64_t>(localSize) != size)
        return false;
    const auto time = std::filesystem::last_write_time(path, error);
    if (error)
        return false;
    // Whole seconds: the friend's date carries no fraction.
    return std::floor(UtcDateTime(time) * 86400.0) >= std::floor(remoteModifiedUtc * 86400.0);
}
