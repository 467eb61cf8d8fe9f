#pragma once

#include "desktop/downloads/friendfilenames.h"
#include "sharing/simplesearch.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>

// The Find window's rules apart from its widgets: the criteria of a search type, the names and
// counts it shows, the result columns, and where a friend's file goes to be opened. GUI thread.

namespace findwin {
// Search types of the type box, in its order.
enum TSearchType : int { stAll = 0, stAudio = 1, stImages = 2, stVideo = 3, stDocuments = 4 };
// Result views; the numbers are those of the GUI setting SearchDefaultView.
enum TResultView : int { rvList = 0, rvIcons = 1, rvThumbnails = 2, rvDetails = 3 };
// The columns of the details view, in order; the sort key of a column is its index.
enum TResultColumn : int {
    rcName = 0,
    rcSize,
    rcFileType,
    rcModified,
    rcDownloadTime,
    rcFriend,
    rcArtist,
    rcTitle,
    rcDuration,
    rcBitRate,
    rcDimensions,
    rcFolder,
    rcCount
};
// Bytes a second of the estimated download time (128000 / 11).
constexpr double kDownloadBytesPerSecond = 128000.0 / 11.0;
constexpr int kSearchTimeoutMs = 120000;
constexpr int kSearchButtonPauseMs = 2000;
constexpr int kTabButtonsPauseMs = 600;
constexpr int kFilterDelayMs = 300;
constexpr int kPreviewDelayMs = 200;
// SearchNewFiles asks for what was shared since this long before the given time.
constexpr int kNewFilesLeadSeconds = 2 * 3600;
// The message that previews an item of the active tab (lParam = the item index).
constexpr int kPreviewMessage = 0x87DA;
} // namespace findwin

// The criteria fields of the type pages, as the user typed them.
struct TFindFields {
    QString AllFilename;
    QString AudioFilename, AudioTitle, AudioAlbum, AudioArtist, AudioGenre;
    QString ImageName, ImageDescription, ImageArtist;
    QString VideoFilename, VideoTitle, VideoYear, VideoLength;
    QString DocFilename, DocTitle, DocTopic, DocAuthor;
};

// The criteria of a search type; a file name that is empty or blank becomes "%".
std::unique_ptr<TSearchData> BuildCriteria(int searchType, const TFindFields& fields);
// A copy of criteria of any kind.
std::unique_ptr<TSearchData> CopyCriteria(const TSearchData& criteria);

// The name of a search as its tab shows it ("All Files" for an empty name or "%").
QString SearchName(const TSearchData& criteria);

// The count label of a tab. finished: no friend still answering. failures: why each friend who
// could not be asked failed ("dave could not be reached"), each said after the count. stopEnabled
// tells whether "Stop Search" may be pressed.
QString SearchCountText(bool finished, int results, int total, bool timedOut, const QStringList& failures,
                        bool& stopEnabled);
// The tab caption: the name, and " - " with the number of results once there are any or it ended.
QString SearchTabCaption(const QString& name, bool finished, int results);

// A byte count as the Find and browse windows show it ("12.0 KB"); empty for a size not known
// (negative).
QString SizeText(std::int64_t size);
// A folder path in a friend's share as the windows show it: the names joined by "/". A share
// path travels with "\" between its names (ShareFolderText splits it there).
QString FolderPathText(const QStringList& names);
QString ShareFolderText(const std::string& sharePath);

// The order of the browse window's rows: folders before files whichever way a column sorts, then
// by the column (name, size, type, date) and by name, names compared as the desktop's file manager
// does (natural: "d9" before "d10", without regard to case, by the user's locale). Returns what
// the row's operator< answers for the sort order shown.
struct TBrowseRowKey {
    bool Folder = false;
    QString Name;
    std::int64_t Size = -1;
    QString Type;
    QDateTime Modified;
};
enum TBrowseColumn : int { bcName = 0, bcSize, bcType, bcModified };
bool BrowseRowLess(const TBrowseRowKey& a, const TBrowseRowKey& b, int column, Qt::SortOrder order);

// The estimated download time: "1 sec" under a second's worth.
QString DownloadTimeText(std::int64_t size);
// A result's text in a column of the details view.
QString ResultColumnText(const TSearchResult& result, int column);
QStringList ResultColumnTitles();

// How long a search tab waits for a friend's next page (and for the first one); tests shorten it.
int& SearchTimeoutMs();

// Whether a result is opened by streaming it through the local server (audio, video, documents).
bool IsStreamedType(const std::string& fileType);
// The loopback address that streams a friend's file: "http://" + local server address + "/" +
// user id + "_" + file id + "_" + size + "_" + name, the name percent-encoded.
std::string StreamUrl(const std::string& localServer, const TSearchResult& result);
// The local copy may be used as it is: same size, and not older than the friend's copy (UTC).
bool LocalCopyIsCurrent(const std::string& path, std::int64_t size, TDateTime remoteModifiedUtc);
