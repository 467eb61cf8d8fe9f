#pragma once

#include "common/base/datetime.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QObject;
class TTessalyPool;

// Search over friends' shares: the criteria of one search, the hits a friend answers, and the
// engine that asks each friend's file-serving plug-in (through the remote file-share pool) and
// fetches the thumbnails of the picture and video hits into the thumbnail cache.

// ---- criteria

// The kinds of search. Kept by the Find window with each result; the numbers are its own.
enum : std::uint8_t {
    kSearchKindAll = 0,
    kSearchKindNewStuff = 2,
    kSearchKindAudio = 3,
    kSearchKindImage = 4,
    kSearchKindVideo = 5,
    kSearchKindOfficeDoc = 6,
};

// One search's criteria; the creator owns it. SearchId is chosen by the caller and names one
// search across every friend asked. A plain value: copy it freely between threads.
class TSearchData {
  public:
    virtual ~TSearchData() = default;
    std::int32_t SearchId = 0;
    std::uint8_t Kind() const { return kind_; }

  protected:
    explicit TSearchData(std::uint8_t kind) : kind_(kind) {}

  private:
    std::uint8_t kind_;
};

class TSearchAll : public TSearchData {
  public:
    TSearchAll() : TSearchData(kSearchKindAll) {}
    std::string Filename;
};

class TSearchNewStuff : public TSearchData {
  public:
    TSearchNewStuff() : TSearchData(kSearchKindNewStuff) {}
    TDateTime MinDateShared = 0;
};

class TSearchAudio : public TSearchData {
  public:
    TSearchAudio() : TSearchData(kSearchKindAudio) {}
    std::string Filename, Title, Artist, Album, Genre;
    std::int32_t SampleRate = 0, BitRate = 0, Duration = 0;
    std::string Year;
};

class TSearchImage : public TSearchData {
  public:
    TSearchImage() : TSearchData(kSearchKindImage) {}
    std::string Filename, Description, Artist;
    std::int32_t Width = 0, Height = 0;
};

class TSearchVideo : public TSearchData {
  public:
    TSearchVideo() : TSearchData(kSearchKindVideo) {}
    std::string Filename, Title, Year;
    std::int32_t Duration = 0;
};

class TSearchOfficeDoc : public TSearchData {
  public:
    TSearchOfficeDoc() : TSearchData(kSearchKindOfficeDoc) {}
    std::string Filename, Title, Topic, Author;
};

// The criteria text sent to the friend ("<nodes><searchterms>...</searchterms><categories>...");
// empty (and a log line) when it cannot be made.
std::string PrepareSearch(const TSearchData& criteria);

// ---- results

// One hit. Sizes are 64-bit: a friend's file of several GB is listed whole.
struct TSearchResult {
    std::int32_t SearchId = 0;
    std::uint8_t Kind = 0;
    std::string Name;
    std::int32_t FileId = 0;
    std::string Directory;
    std::string TypeName; // set by the result list when the hit is added
    std::int64_t Size = 0;
    TDateTime Modified = 0, Created = 0, Accessed = 0;
    std::string UserId;      // the friend
    std::string DisplayName; // his nickname, else his user id
    std::string FileType;
    std::string Artist, Album, Title, Year;
    std::string Author;
    std::int32_t Duration = 0, BitRate = 0, SampleRate = 0, Width = 0, Height = 0, IsProtected = 0,
                 Resolution = 0, BitDepth = 0;
    TDateTime DateShared = 0;
    std::int32_t ImageIndex = -1; // the tile, once the result list gives it one
};
using TSearchResults = std::vector<TSearchResult>;

// (file name, file id) of a hit whose thumbnail is wanted.
using TThumbPair = std::pair<std::string, std::int32_t>;

// Reads one result page of a friend: every "file" element below "files", at most maxHits of them
// (the rest is ignored). The date the file was shared is read from "dateshared", else from
// "shared" (the friend's plug-in writes the latter). thumbs gets the picture and video hits.
// False when the page was not XML (results then holds what was read).
bool ParseResultPage(const std::string& pageXml, const std::string& userId, std::uint8_t kind,
                     std::int32_t searchId, std::size_t maxHits, TSearchResults& results,
                     std::vector<TThumbPair>& thumbs);

// ---- the thumbnail cache: <data root>/System/Thumbs/<user id>/<file id>_<name>.bmp

// The cache file of a friend's file, or empty when the user id cannot name a folder (separators,
// "." or "..", control characters, empty). The friend's file name is made safe for one path
// component: separators, NUL and control characters become "_", and it is cut to fit.
std::string ThumbnailCacheFile(const std::string& userId, std::int32_t fileId, const std::string& fileName);
// The cache file exists and was written less than 24 whole hours ago.
bool ThumbExists(const std::string& userId, std::int32_t fileId, const std::string& fileName);

// ---- the engine

// One per process (SimpleSearchInstance), or own instances in tests.
//
// Threads: made, used and freed on the GUI thread (the thread it was made on). Search asks one
// friend on a search thread of its own; a result page with pictures or videos starts one
// thumbnail thread for them. Every event runs on the GUI thread through calls posted to the
// engine's receiver, in the order the threads posted them (the count before the pages); the
// receiver owns what was posted and drops it when the engine is gone (no thread ever waits for the
// GUI thread, so the destructor can join them). A cancelled search (CancelSearch, CancelAll) raises no
// further event: each thread stops after its current remote call, and whatever it posted after the cancel is
// dropped on arrival. The destructor cancels every thread and joins them before anything they use is freed.
class TSimpleSearch {
  public:
    // Bounds on what a friend can make us hold or fetch for one search.
    static constexpr std::int32_t kPageSize = 50;
    static constexpr std::int32_t kMaxHits = 10000;
    static constexpr int kThumbnailSize = 96;
    // A thumbnail reply larger than this is refused before decoding.
    static constexpr std::size_t kMaxThumbnailBytes = 1024 * 1024;

    using TSearchCountEvent = std::function<void(const std::string& userId, std::uint8_t kind,
                                                 std::int32_t hitCount, std::int32_t searchId)>;
    using TSearchResultsEvent = std::function<void(const std::string& userId, std::uint8_t kind,
                                                   const TSearchResults& results, std::int32_t searchId)>;
    using TSearchDoneEvent = std::function<void(std::int32_t searchId, const std::string& userId)>;
    using TSearchFailedEvent =
        std::function<void(std::int32_t searchId, const std::string& userId, const std::string& reason)>;
    using TThumbnailEvent = std::function<void(const std::string& userId, const std::string& fileName,
                                               std::int32_t fileId, std::int32_t searchId)>;

    // pool: the remote file-share pool to use (the process's when null).
    explicit TSimpleSearch(TTessalyPool* pool = nullptr);
    ~TSimpleSearch();
    TSimpleSearch(const TSimpleSearch&) = delete;
    TSimpleSearch& operator=(const TSimpleSearch&) = delete;

    // The friend answered the count (at most kMaxHits).
    TSearchCountEvent OnSearchCount;
    // One page of hits (also an empty last page when the friend has none).
    TSearchResultsEvent OnSearchResults;
    // The friend could not be asked, or stopped answering: why, in words for the user
    // (LastPeerFailure's: "bob could not be reached"); once, before his last page and
    // OnSearchDone. Not raised when no request failed (a friend who is nowhere to be found).
    TSearchFailedEvent OnSearchFailed;
    // The friend's last page was delivered.
    TSearchDoneEvent OnSearchDone;
    // A thumbnail was saved in the cache (ThumbnailCacheFile names it).
    TThumbnailEvent OnThumbnail;
    // The friend's thumbnails for this search are complete.
    TSearchDoneEvent OnThumbnailsDone;

    // Starts one search thread for that friend. Errors are logged ("TSimpleSearch.Search - ").
    void Search(const std::string& userId, const TSearchData& criteria);
    // Asks every search and thumbnail thread of that search to stop; no event of it follows.
    void CancelSearch(std::int32_t searchId);
    // The same for every search.
    void CancelAll();

    // Running threads of each kind.
    int SearchCount() const;
    int ThumbnailCount() const;

    // Parses a page (see ParseResultPage) and starts the thumbnails of its pictures and videos
    // (GetThumbnails) when it held any hit. Used by the result-page handler.
    void ExtractResults(const std::string& pageXml, const std::string& userId, TSearchResults& results,
                        bool lastPage, std::uint8_t kind, std::int32_t searchId);
    // Starts a thumbnail thread for the pairs whose cached thumbnail is not fresh; with none left
    // on the last page, posts "thumbnails complete" at once.
    void GetThumbnails(const std::vector<TThumbPair>& pairs, const std::string& userId, bool lastPage,
                       std::int32_t searchId);

  private:
    struct TSlots;

    void PostPage(std::string pageXml, std::string userId, std::int32_t searchId, std::uint8_t kind,
                  bool lastPage);
    // Runs step on the receiver's thread unless search searchId was cancelled, or all searches
    // were, between now and then.
    void PostUnlessCancelled(std::int32_t searchId, std::function<void()> step);
    void PostThumbnail(std::string userId, std::string fileName, std::int32_t fileId, std::int32_t searchId);
    void PostThumbnailsDone(std::string userId, std::int32_t searchId);
    void PostFailure(std::string userId, std::int32_t searchId, std::string reason);

    TTessalyPool* pool_;
    std::unique_ptr<QObject> receiver_; // the hidden window: lives on the GUI thread
    std::shared_ptr<TSlots> slots_;     // running threads, shared with them
};

// The engine of the process, made on first use; freed by FreeSimpleSearch (program end, tests).
TSimpleSearch* SimpleSearchInstance();
void FreeSimpleSearch();
