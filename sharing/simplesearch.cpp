/*
 * Runs searches against one friend at a time on worker threads and hands the hits to handlers on
 * the receiver's thread. Search turns the criteria into XML, asks the friend for a count and then
 * for page after page. PostPage queues each page to the receiver, where it is parsed and its
 * missing thumbnails are fetched by a further thread into a bitmap cache on disk. TSlots holds
 * what the threads share behind one mutex: cancelled ids, a generation counter, the thread list
 * and the thumbnail bookkeeping. Work notes the generation when it starts or is posted, and is
 * dropped when that number or its id has since been cancelled.
 */
#include "sharing/simplesearch.h"

#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/base/textutils.h"
#include "common/xml/xmlrecord.h"
#include "network/conversationhandler.h"
#include "network/tessalypool.h"
#include "platform/files.h"
#include "platform/services.h"
#include "sharing/nickname.h"
#include "sharing/props/bitmap.h"
#include "sharing/props/thumbs.h"

#include <QObject>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <map>
#include <set>
#include <thread>

namespace {

// A file name as one path component of the cache cut to this many bytes, so that the id, "_" and
// ".bmp" still fit in a name.
constexpr std::size_t kMaxCacheNameBytes = 200;

// Digits only, within 64 bits; -1 otherwise (an unreadable size fails a download, never reads as 0).
std::int64_t ParseSize(const std::string& text) {
    // Eighteen digits at most: the largest, 999999999999999999, is below the 64-bit limit of about
    // 9.2e18, so stoll cannot overflow. A 19-digit size gives -1 even where it would still fit.
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stoll(text);
}

// Keeps one unreadable date from ending the whole page: without the catch here the exception would
// reach ParseResultPage, and that hit and the ones after it would be lost.
TDateTime DateOf(const IXmlRecordPtr& rec, const std::string& path) {
    try {
        return rec->GetDateTime(path);
    } catch (const std::exception&) {
        return 0; // a damaged date reads as none
    }
}

// An empty value writes no attribute, so a criterion the user left blank does not appear in the
// query at all.
void SetText(const IXmlRecordPtr& node, const char* name, const std::string& value) {
    if (!value.empty())
        node->SetString(std::string("@") + name, value);
}

// Zero stands for "not given" and is left out; other values, negative ones included, are written
// as decimal text.
void SetNumber(const IXmlRecordPtr& node, const char* name, std::int32_t value) {
    if (value != 0)
        node->SetString(std::string("@") + name, std::to_string(value));
}

// Tells whether a user id can serve as one folder name under the thumbnails folder. A separator or
// ".." would lead to another folder, so such an id is refused rather than altered; altering could
// make two ids share a folder.
bool SafeFolderName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
        // count as control characters.
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7f;
    });
}

// Unlike a user id, a file name is repaired instead of refused: separators and control characters
// become "_". Two names may end up alike, which does no harm since the file id stands in front of
// them in the cache path.
std::string SafeCacheName(const std::string& name) {
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        out += (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) ? '_' : c;
    }
    if (out.size() > kMaxCacheNameBytes) {
        out.resize(kMaxCacheNameBytes);
        // Cut on a character boundary: drop a trailing partial UTF-8 sequence.
        std::size_t end = out.size();
        // Steps back over continuation bytes (10xxxxxx) until out[lead - 1] is the byte that
        // starts the last character. Its value tells how many bytes the character needs. Example:
        // a three-byte character starts at index 198, so the cut at 200 keeps two of its bytes;
        // lead stops at 199, need is 3, only 2 are there, and the name shrinks to 198 bytes.
        std::size_t lead = end;
        while (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80)
            --lead;
        if (lead > 0) {
            const auto c = static_cast<unsigned char>(out[lead - 1]);
            const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (end - (lead - 1) < need)
                out.resize(lead - 1);
        }
    }
    return out;
}

} // namespace

// ---- criteria

std::string PrepareSearch(const TSearchData& criteria) {
    // Kind() decides which class the criteria are cast to without a check, so each class must
    // return its own constant. A kind not listed gives an empty "searchfor" and an empty category.
    try {
        IXmlRecordPtr doc = TXmlDatabase::Create("<searchterms/>");
        IXmlRecordPtr s = doc->AddChild("searchfor");
        std::string category;
        switch (criteria.Kind()) {
        case kSearchKindAll:
            s->SetKeepEmpty(true);
            // Set directly and not through SetText, so the attribute is set for an empty file name
            // too.
            s->SetString("@Filename", static_cast<const TSearchAll&>(criteria).Filename);
            break;
        case kSearchKindNewStuff: {
            const auto& c = static_cast<const TSearchNewStuff&>(criteria);
            SetText(s, "MinDateShared", DateTimeToYMDText(c.MinDateShared));
            break;
        }
        case kSearchKindAudio: {
            const auto& c = static_cast<const TSearchAudio&>(criteria);
            SetText(s, "Filename", c.Filename);
            SetText(s, "Title", c.Title);
            SetText(s, "Artist", c.Artist);
            SetText(s, "Album", c.Album);
            SetText(s, "Genre", c.Genre);
            SetNumber(s, "SampleRate", c.SampleRate);
            SetNumber(s, "BitRate", c.BitRate);
            SetNumber(s, "Duration", c.Duration);
            SetText(s, "Year", c.Year);
            category = "audio";
            break;
        }
        case kSearchKindImage: {
            const auto& c = static_cast<const TSearchImage&>(criteria);
            SetText(s, "Filename", c.Filename);
            SetText(s, "Description", c.Description);
            SetText(s, "Artist", c.Artist);
            SetNumber(s, "Width", c.Width);
            SetNumber(s, "Height", c.Height);
            category = "image";
            break;
        }
        case kSearchKindVideo: {
            const auto& c = static_cast<const TSearchVideo&>(criteria);
            SetText(s, "Filename", c.Filename);
            SetText(s, "Title", c.Title);
            SetText(s, "Year", c.Year);
            SetNumber(s, "Duration", c.Duration);
            category = "video";
            break;
        }
        case kSearchKindOfficeDoc: {
            const auto& c = static_cast<const TSearchOfficeDoc&>(criteria);
            SetText(s, "Filename", c.Filename);
            SetText(s, "Title", c.Title);
            SetText(s, "Topic", c.Topic);
            SetText(s, "Author", c.Author);
            category = "officedoc";
            break;
        }
        default:
            break;
        }
        // The category is one of the fixed words above or empty, so it can be joined as plain
        // text; what the user typed goes through the record. An image search ends in
        // "<category>image</category>", while the "all" and "new stuff" searches leave the
        // category empty.
        return "<nodes>" + doc->GetXml() + "<categories><category>" + category +
               "</category></categories></nodes>";
    } catch (const std::exception& e) {
        WriteLog(std::string("TSimpleSearch.PrepareSearch - ") + e.what());
        return "";
    }
}

// ---- results

bool ParseResultPage(const std::string& pageXml, const std::string& userId, std::uint8_t kind,
                     std::int32_t searchId, std::size_t maxHits, TSearchResults& results,
                     std::vector<TThumbPair>& thumbs) {
    // False means that the page was no XML. An error while reading the hits still gives true, and
    // the hits gathered before it stay in results. Both vectors are appended to, not cleared.
    IXmlRecordPtr root;
    try {
        root = TXmlDatabase::Create(pageXml);
    } catch (const std::exception& e) {
        WriteLog(std::string("TSimpleSearch.ExtractResults - ") + e.what());
        return false;
    }
    try {
        const std::string displayName = GetNickName(userId);
        std::size_t taken = 0;
        // The limit holds however many hits the friend sends; the rest of the page is ignored.
        for (IXmlRecordsetPtr rs = root->GetRecordset("files/file"); !rs->Eof() && taken < maxHits;
             rs->Next()) {
            ++taken;
            TSearchResult r;
            r.SearchId = searchId;
            r.Kind = kind;
            r.UserId = userId;
            // A friend without a nickname is shown by his id.
            r.DisplayName = displayName.empty() ? userId : displayName;
            r.FileId = rs->GetInteger("@id");
            r.Name = rs->GetString("@name");
            r.Directory = rs->GetString("@directory");
            r.Size = ParseSize(rs->GetString("@size"));
            r.FileType = rs->GetString("@filetype");
            r.Modified = DateOf(rs, "@modified");
            r.Created = DateOf(rs, "@created");
            r.Accessed = DateOf(rs, "@accessed");
            r.Title = rs->GetString("@title");
            r.Artist = rs->GetString("@artist");
            r.Album = rs->GetString("@album");
            r.Year = rs->GetString("@year");
            r.Duration = rs->GetInteger("@duration");
            r.BitRate = rs->GetInteger("@bitrate");
            r.SampleRate = rs->GetInteger("@samplerate");
            r.IsProtected = rs->GetInteger("@protected");
            r.Width = rs->GetInteger("@width");
            r.Height = rs->GetInteger("@height");
            r.Resolution = rs->GetInteger("@resolution");
            r.BitDepth = rs->GetInteger("@bitdepth");
            r.Author = rs->GetString("@author");
            // The friend's plug-in names it "shared"; "dateshared" is read first all the same.
            r.DateShared = DateOf(rs, "@dateshared");
            if (r.DateShared == 0)
                r.DateShared = DateOf(rs, "@shared");
            // Only images and videos are queued for a thumbnail. This has to come before the
            // push_back, which moves r and its strings away.
            const std::string type = AsciiLower(r.FileType);
            if (type == "image" || type == "video")
                thumbs.emplace_back(r.Name, r.FileId);
            results.push_back(std::move(r));
        }
        return true;
    } catch (const std::exception& e) {
        WriteLog(std::string("TSimpleSearch.ExtractResults - ") + e.what());
        return true;
    }
}

// ---- the cache

std::string ThumbnailCacheFile(const std::string& userId, std::int32_t fileId, const std::string& fileName) {
    // An empty path means "no cache for this friend", and callers test for it. The id keeps files
    // of the same name apart: id 7 and name "a/b.jpg" give "7_a_b.jpg.bmp" in the friend's folder.
    if (!SafeFolderName(userId))
        return "";
    return PathInfo().GetThumbnailsPath() + "/" + userId + "/" + std::to_string(fileId) + "_" +
           SafeCacheName(fileName) + ".bmp";
}

// A cached thumbnail counts for less than 24 hours after its last write: one of 23 hours (82800 s)
// is used, one of exactly 24 hours (86400 s) is fetched again. Errors read as "not there", which
// costs just another fetch.
bool ThumbExists(const std::string& userId, std::int32_t fileId, const std::string& fileName) {
    try {
        const std::string path = ThumbnailCacheFile(userId, fileId, fileName);
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        const std::time_t now = std::time(nullptr);
        return now - st.st_mtim.tv_sec < 24 * 3600;
    } catch (const std::exception& e) {
        WriteLog(std::string("TSimpleSearch.ThumbExists - ") + e.what());
        return false;
    }
}

// ---- the engine's threads

// The running threads, shared by the engine and its threads. A cancelled search id (or every
// search started before the last CancelAll) posts nothing more, and what it posted before is
// dropped on arrival.
struct TSimpleSearch::TSlots {
    // Ended is shared with the thread, which sets it as its last step; from then on a join waits
    // only for the thread to exit. Search tells search threads from thumbnail threads, which sit
    // in the same list.
    struct TRunning {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Ended;
        bool Search = true;
    };
    // Guards the members below. It is not recursive, so code that holds it must not call
    // IsCancelled or one of the posting methods, which lock it themselves.
    std::mutex Lock;
    std::set<std::int32_t> Cancelled;
    // Work compares its noted number for equality: what started at 3 is cancelled once this is 4,
    // with no need to list the ids.
    std::uint64_t Generation = 0; // raised by CancelAll
    std::vector<TRunning> Threads;
    // Thumbnail threads running per (search, friend), and whether his last page was seen: the
    // "thumbnails complete" notice goes out when both hold, after every thumbnail of his.
    struct TThumbState {
        int Running = 0;
        bool LastPageSeen = false;
    };
    std::map<std::pair<std::int32_t, std::string>, TThumbState> ThumbStates;

    bool IsCancelled(std::int32_t searchId, std::uint64_t generation) {
        std::lock_guard guard(Lock);
        return generation != Generation || Cancelled.count(searchId) != 0;
    }
};

// The receiver belongs to the thread that constructs the engine. Queued handlers run there, so
// that thread needs a running Qt event loop.
TSimpleSearch::TSimpleSearch(TTessalyPool* pool)
    : pool_(pool), receiver_(std::make_unique<QObject>()), slots_(std::make_shared<TSlots>()) {}

TSimpleSearch::~TSimpleSearch() {
    // Threads first: they post to the receiver and use the pool; the receiver goes last, taking
    // whatever they posted with it.
    CancelAll();
    // The list is swapped out so that the joins run without the lock: a worker still has to take
    // it in IsCancelled before it can notice the cancel and end. A request already under way is
    // waited for.
    std::vector<TSlots::TRunning> threads;
    {
        std::lock_guard guard(slots_->Lock);
        threads.swap(slots_->Threads);
    }
    for (TSlots::TRunning& t : threads)
        if (t.Thread.joinable())
            t.Thread.join();
    receiver_.reset();
}

// Threads that have ended stay listed until the next Search collects them, so they are filtered
// out here.
int TSimpleSearch::SearchCount() const {
    std::lock_guard guard(slots_->Lock);
    return static_cast<int>(
        std::count_if(slots_->Threads.begin(), slots_->Threads.end(),
                      [](const TSlots::TRunning& t) { return t.Search && !t.Ended->load(); }));
}

int TSimpleSearch::ThumbnailCount() const {
    std::lock_guard guard(slots_->Lock);
    return static_cast<int>(
        std::count_if(slots_->Threads.begin(), slots_->Threads.end(),
                      [](const TSlots::TRunning& t) { return !t.Search && !t.Ended->load(); }));
}

// Only marks the id. A worker notices between two requests, and calls already queued notice when
// they are delivered.
void TSimpleSearch::CancelSearch(std::int32_t searchId) {
    std::lock_guard guard(slots_->Lock);
    slots_->Cancelled.insert(searchId);
}

void TSimpleSearch::CancelAll() {
    std::lock_guard guard(slots_->Lock);
    ++slots_->Generation;
}

namespace {
// Returns at once and leaves fn to the receiver's event loop, even when called from that same
// thread. Calls from one thread arrive in the order they were posted, which keeps a friend's pages
// in sequence.
template <typename Fn> void PostTo(QObject* receiver, Fn fn) {
    QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
}
} // namespace

void TSimpleSearch::Search(const std::string& userId, const TSearchData& criteria) {
    try {
        // Text, id and kind are taken out here because criteria is the caller's reference and may
        // be gone while the worker runs.
        const std::string text = PrepareSearch(criteria);
        const std::int32_t searchId = criteria.SearchId;
        const std::uint8_t kind = criteria.Kind();
        std::shared_ptr<TSlots> running = slots_;
        std::uint64_t generation;
        {
            // Starting a search lifts an earlier cancel of its id; otherwise a reused id would
            // post nothing.
            std::lock_guard guard(running->Lock);
            generation = running->Generation;
            running->Cancelled.erase(searchId);
        }
        TTessalyPool* pool = &(pool_ ? *pool_ : TessalyPoolInstance());
        // A plain pointer is enough: the destructor joins the threads before it resets the
        // receiver.
        QObject* receiver = receiver_.get();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::thread worker([=, this] {
            // Whether his last page went out: a search that raised before it ends his part too.
            bool lastPosted = false;
            try {
                TTessalyUtils utils(userId, *pool);
                // A negative count becomes 0, and kMaxHits bounds how many hits the page loop
                // below can ask for.
                std::int32_t count = std::clamp(utils.CountSearch(text), 0, kMaxHits);
                // A count that failed is no count: he is named with what failed.
                const std::string why = LastPeerFailure();
                if (!why.empty())
                    PostFailure(userId, searchId, why);
                PostTo(receiver, [=, this] {
                    if (!running->IsCancelled(searchId, generation) && OnSearchCount)
                        OnSearchCount(userId, kind, count, searchId);
                });
                // Without hits the page loop does not run, so an empty last page is posted to
                // bring about OnSearchDone. The thumbnail notice is posted here as well, because
                // ExtractResults calls GetThumbnails only for a page with hits.
                if (count == 0 && !running->IsCancelled(searchId, generation)) {
                    PostPage(kEmptyFilesReply, userId, searchId, kind, true);
                    lastPosted = true;
                    PostTo(receiver, [=, this] {
                        if (!running->IsCancelled(searchId, generation) && OnThumbnailsDone)
                            OnThumbnailsDone(searchId, userId);
                    });
                }
                // Asks for pages until offset reaches count. With two and a half pages of hits the
                // sizes are full, full and half; offset is raised before the page is posted, so
                // "offset >= count" first holds for the third and marks it as last.
                for (std::int32_t offset = 0; offset < count;) {
                    if (running->IsCancelled(searchId, generation))
                        break;
                    const std::int32_t size = std::min(count - offset, kPageSize);
                    std::string page;
                    utils.Search(text, size, page, offset);
                    // Checked again because the search may have been cancelled while the request
                    // was under way.
                    if (running->IsCancelled(searchId, generation))
                        break;
                    offset += size;
                    // A failed page (the friend went away) ends his part of the search.
                    const std::string pageWhy = LastPeerFailure();
                    // An empty reply ends the search even without a named reason, since the count
                    // had promised hits at this offset.
                    const bool failed = page == kEmptyFilesReply || !pageWhy.empty();
                    if (!pageWhy.empty())
                        PostFailure(userId, searchId, pageWhy);
                    PostPage(failed ? kEmptyFilesReply : page, userId, searchId, kind,
                             offset >= count || failed);
                    lastPosted = offset >= count || failed;
                    if (failed) {
                        // The empty page posted above does not reach GetThumbnails, so the notice
                        // has to come from here.
                        PostThumbnailsDone(userId, searchId);
                        break;
                    }
                }
            } catch (const std::exception& e) {
                WriteLog(std::string("TSearchThread.Execute - ") + e.what());
                // If the last page already went out, OnSearchDone is on its way and must not be
                // posted twice. Otherwise an empty last page closes the friend's part, so that
                // whoever waits for him is not left waiting.
                if (!lastPosted && !running->IsCancelled(searchId, generation)) {
                    const std::string why = LastPeerFailure();
                    if (!why.empty())
                        PostFailure(userId, searchId, why);
                    PostPage(kEmptyFilesReply, userId, searchId, kind, true);
                    PostThumbnailsDone(userId, searchId);
                }
            }
            ended->store(true);
        });
        // Collects ended threads of both sorts, so the list does not grow with each search. A
        // std::thread must be joined before it is destroyed, or the program terminates; the
        // handles are moved out under the lock and joined after it is released.
        std::vector<std::thread> finished;
        {
            std::lock_guard guard(running->Lock);
            for (auto it = running->Threads.begin(); it != running->Threads.end();) {
                if (it->Ended->load()) {
                    finished.push_back(std::move(it->Thread));
                    it = running->Threads.erase(it);
                } else {
                    ++it;
                }
            }
            // The worker may have ended by now. It is listed all the same, and a later Search or
            // the destructor joins it.
            running->Threads.push_back({std::move(worker), ended, true});
        }
        for (std::thread& t : finished)
            t.join();
    } catch (const std::exception& e) {
        WriteLog(std::string("TSimpleSearch.Search - ") + e.what());
    }
}

// Takes its strings by value because the queued call runs after the worker has moved on. Parsing
// takes place on the receiver's thread; with no OnSearchResults handler the page is not parsed and
// no thumbnails are fetched.
void TSimpleSearch::PostPage(std::string pageXml, std::string userId, std::int32_t searchId,
                             std::uint8_t kind, bool lastPage) {
    std::shared_ptr<TSlots> running = slots_;
    std::uint64_t generation;
    {
        std::lock_guard guard(running->Lock);
        generation = running->Generation;
    }
    PostTo(receiver_.get(), [=, this] {
        if (running->IsCancelled(searchId, generation))
            return;
        if (OnSearchResults) {
            TSearchResults results;
            ExtractResults(pageXml, userId, results, lastPage, kind, searchId);
            OnSearchResults(userId, kind, results, searchId);
        }
        // Asked again because the OnSearchResults handler just called may itself have cancelled
        // the search. The order is fixed: the hits of the last page first, then the notice that
        // the friend is done.
        if (lastPage && OnSearchDone && !running->IsCancelled(searchId, generation))
            OnSearchDone(searchId, userId);
    });
}

// Passes the page on to GetThumbnails even when none of its hits is a picture: lastPage has to get
// there, or the "thumbnails complete" notice would not go out.
void TSimpleSearch::ExtractResults(const std::string& pageXml, const std::string& userId,
                                   TSearchResults& results, bool lastPage, std::uint8_t kind,
                                   std::int32_t searchId) {
    std::vector<TThumbPair> thumbs;
    const std::size_t before = results.size();
    // The cap is the page size that was asked for, so surplus hits from a friend are dropped.
    ParseResultPage(pageXml, userId, kind, searchId, kPageSize, results, thumbs);
    if (results.size() > before)
        GetThumbnails(thumbs, userId, lastPage, searchId);
}

// Queues a step and tests for a cancel when it is delivered, not just when it is posted; a cancel
// that comes in between still drops it. Takes the lock, so the caller must not hold it.
void TSimpleSearch::PostUnlessCancelled(std::int32_t searchId, std::function<void()> step) {
    std::shared_ptr<TSlots> running = slots_;
    std::uint64_t generation;
    {
        std::lock_guard guard(running->Lock);
        generation = running->Generation;
    }
    PostTo(receiver_.get(), [running, generation, searchId, step = std::move(step)] {
        if (!running->IsCancelled(searchId, generation))
            step();
    });
}

// The handler is looked up on delivery, so one that is set or cleared after posting is respected.
void TSimpleSearch::PostThumbnail(std::string userId, std::string fileName, std::int32_t fileId,
                                  std::int32_t searchId) {
    PostUnlessCancelled(searchId, [=, this] {
        if (OnThumbnail)
            OnThumbnail(userId, fileName, fileId, searchId);
    });
}

void TSimpleSearch::PostThumbnailsDone(std::string userId, std::int32_t searchId) {
    PostUnlessCancelled(searchId, [=, this] {
        if (OnThumbnailsDone)
            OnThumbnailsDone(searchId, userId);
    });
}

void TSimpleSearch::PostFailure(std::string userId, std::int32_t searchId, std::string reason) {
    PostUnlessCancelled(searchId, [=, this] {
        if (OnSearchFailed)
            OnSearchFailed(searchId, userId, reason);
    });
}

namespace {

// Decodes a friend's thumbnail and writes it to the cache as a bitmap of at most 96 x 96; false
// when it is no picture.
bool SaveThumbnail(const std::string& bytes, const std::string& path, int box) {
    TBitmap picture;
    TPictureLimits limits;
    limits.MaxFileBytes = TSimpleSearch::kMaxThumbnailBytes;
    limits.MaxPixels = 4'000'000;
    // A picture that cannot be read gives false instead of an exception, so the thread goes on
    // with the next file. An exception from the write further down is not caught here and ends the
    // calling thread's loop.
    try {
        picture.LoadFromBmp(bytes, limits);
    } catch (const std::exception& e) {
        WriteLog(std::string("TThumbnailThread.Execute - ") + e.what());
        return false;
    }
    if (picture.Empty())
        return false;
    // Pictures are only made smaller: one that already fits the box on both sides is stored at its
    // own size.
    if (picture.Width() > box || picture.Height() > box) {
        TThumbs thumbs;
        thumbs.Width = box;
        thumbs.Height = box;
        TBitmap small;
        thumbs.MakeThumb(picture, small);
        picture = std::move(small);
    }
    platform::AtomicWriteFile(path, picture.SaveToBmp(), 0600);
    return true;
}

} // namespace

void TSimpleSearch::GetThumbnails(const std::vector<TThumbPair>& pairs, const std::string& userId,
                                  bool lastPage, std::int32_t searchId) {
    try {
        // Left to fetch are files with no fresh copy in the cache and with a usable cache path.
        // For files already cached no OnThumbnail is posted from here.
        std::vector<TThumbPair> wanted;
        for (const TThumbPair& p : pairs)
            if (!ThumbExists(userId, p.second, p.first) &&
                !ThumbnailCacheFile(userId, p.second, p.first).empty())
                wanted.push_back(p);
        std::shared_ptr<TSlots> running = slots_;
        const auto key = std::make_pair(searchId, userId);
        if (wanted.empty()) {
            if (lastPage) {
                std::lock_guard guard(running->Lock);
                // Creates the entry if there is none, with Running at 0; the erase below then
                // removes it again.
                TSlots::TThumbState& state = running->ThumbStates[key];
                if (state.Running > 0) {
                    state.LastPageSeen = true; // the last running thread tells
                    return;
                }
                running->ThumbStates.erase(key);
            }
            // Stands outside the locked block because PostThumbnailsDone takes the same lock and
            // would deadlock inside it.
            if (lastPage)
                PostThumbnailsDone(userId, searchId);
            return;
        }
        {
            // Counted before the thread exists, so that an earlier page's thread ending now cannot
            // see zero too soon. Example: page 1 is still loading (Running 1) when the last page
            // raises it to 2 and sets LastPageSeen; the first thread to end leaves 1 and stays
            // silent, the second reaches 0 and tells.
            std::lock_guard guard(running->Lock);
            TSlots::TThumbState& state = running->ThumbStates[key];
            ++state.Running;
            state.LastPageSeen = state.LastPageSeen || lastPage;
        }
        std::uint64_t generation;
        {
            std::lock_guard guard(running->Lock);
            generation = running->Generation;
        }
        TTessalyPool* pool = &(pool_ ? *pool_ : TessalyPoolInstance());
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::thread worker([=, this] {
            try {
                // The result of mkdir is not looked at: for a friend with earlier thumbnails the
                // folder is already there.
                const std::string folder = PathInfo().GetThumbnailsPath() + "/" + userId;
                ::mkdir(folder.c_str(), 0700);
                TTessalyUtils utils(userId, *pool);
                for (const TThumbPair& p : wanted) {
                    if (running->IsCancelled(searchId, generation))
                        break;
                    const std::optional<std::string> bmp =
                        utils.GetThumbnail(p.second, false, kThumbnailSize, kThumbnailSize);
                    // No thumbnail or one over the size limit skips just this file.
                    if (!bmp || bmp->size() > kMaxThumbnailBytes)
                        continue;
                    if (SaveThumbnail(*bmp, ThumbnailCacheFile(userId, p.second, p.first), kThumbnailSize))
                        PostThumbnail(userId, p.first, p.second, searchId);
                }
            } catch (const std::exception& e) {
                WriteLog(std::string("TThumbnailThread.Execute - ") + e.what());
            }
            // Runs after an error or a cancel too, or Running would stay above zero and the notice
            // would not come. Count and flag are read under one lock, so only one thread finds
            // itself the last. The result is taken before the erase, which invalidates state.
            bool complete = false;
            {
                std::lock_guard guard(running->Lock);
                TSlots::TThumbState& state = running->ThumbStates[key];
                complete = --state.Running == 0 && state.LastPageSeen;
                if (state.Running == 0)
                    running->ThumbStates.erase(key);
            }
            if (complete && !running->IsCancelled(searchId, generation))
                PostThumbnailsDone(userId, searchId);
            ended->store(true);
        });
        std::lock_guard guard(running->Lock);
        running->Threads.push_back({std::move(worker), ended, false});
    } catch (const std::exception& e) {
        WriteLog(std::string("TSimpleSearch.GetThumbnails - ") + e.what());
    }
}

// ---- the instance

namespace {
std::unique_ptr<TSimpleSearch> instance;
} // namespace

// Made on first use, and the thread of that first call becomes the one the handlers run on. No
// lock guards the creation, so first use and FreeSimpleSearch must not overlap.
TSimpleSearch* SimpleSearchInstance() {
    if (!instance)
        instance = std::make_unique<TSimpleSearch>();
    return instance.get();
}

// Blocks until the running threads have ended, as the destructor joins them. A later
// SimpleSearchInstance call would make a new engine without any handlers set before.
void FreeSimpleSearch() {
    instance.reset();
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeSimpleSearch(platform::TService::SimpleSearch, "SimpleSearch",
                                                &FreeSimpleSearch);
} // namespace
