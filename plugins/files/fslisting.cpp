#include "plugins/files/fslisting.h"

#include "common/base/datetime.h"
#include "common/base/debuglog.h"
#include "common/db/filetables.h"
#include "common/db/qvtable.h"
#include "common/db/sharequeries.h"
#include "common/db/sqlitedatabase.h"
#include "common/xml/xmldom.h"
#include "platform/fileattributes.h"
#include "plugins/files/tessalyaccess.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The columns of a file listing, in the order the statement selects them.
enum TFileColumn : int {
    kName,
    kDirectoryName,
    kFullPath,
    kId,
    kSize,
    kType,
    kCreated,
    kModified,
    kAccessed,
    kTitle,
    kArtist,
    kAlbum,
    kYear,
    kDuration,
    kBitRate,
    kSampleRate,
    kProtected,
    kWidth,
    kHeight,
    kResolution,
    kBitDepth,
    kAuthor,
};

void Attribute(std::string& out, std::string_view name, std::string_view value) {
    xmldom::AppendAttributeText(out, name, value);
}

void Number(std::string& out, std::string_view name, std::int64_t value) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out += ' ';
    out.append(name);
    out += "=\"";
    out.append(buf, end);
    out += '"';
}

// A stored date as the record API writes it (read as a date, written without a time part at
// midnight, left out for none). Neighbouring rows often carry the same text: its answer is kept.
class TDateText {
  public:
    std::string_view Of(std::string_view stored) {
        if (!valid_ || stored != stored_) {
            stored_.assign(stored);
            text_ = DateTimeToYMDText(YMDTextToDateTime(stored_));
            valid_ = true;
        }
        return text_;
    }

  private:
    bool valid_ = false;
    std::string stored_;
    std::string text_;
};

// One file element written through a pointer into a buffer made large enough for the row before
// it starts, then appended to the reply at once: the reply's own appends checked its room and
// called into the library for each of the element's hundred pieces. The text is the one
// Attribute and Number write.
class TRowWriter {
  public:
    // Room for the row: its fixed text and numbers, and each text value at its longest (a byte
    // becomes at most six: "&quot;", or three for one CleanText replaces).
    void Start(std::size_t textBytes) {
        const std::size_t bound = kFixedBytes + 6 * textBytes;
        if (buffer_.size() < bound)
            buffer_.resize(bound);
        p_ = buffer_.data();
    }
    void AppendTo(std::string& out) const {
        out.append(buffer_.data(), static_cast<std::size_t>(p_ - buffer_.data()));
    }

    template <std::size_t N> void Literal(const char (&text)[N]) {
        std::memcpy(p_, text, N - 1);
        p_ += N - 1;
    }
    // " name=\"" comes as one literal.
    template <std::size_t N> void Number(const char (&head)[N], std::int64_t value) {
        Literal(head);
        p_ = std::to_chars(p_, p_ + 20, value).ptr;
        *p_++ = '"';
    }
    template <std::size_t N> void Text(const char (&head)[N], std::string_view value) {
        if (value.empty())
            return; // left out, as the record API leaves an empty attribute out
        Literal(head);
        const std::string_view clean = IsPlain(value) ? value : xmldom::CleanText(value, scratch_);
        for (const char c : clean) {
            const TEscape& e = kEscapes[static_cast<unsigned char>(c)];
            if (e.size == 0) {
                *p_++ = c;
                continue;
            }
            std::memcpy(p_, e.text, sizeof e.text);
            p_ += e.size;
        }
        *p_++ = '"';
    }

  private:
    // The element's names and quotes (about 260 bytes) and its numbers (12 of at most 20 digits).
    static constexpr std::size_t kFixedBytes = 640;

    struct TEscape {
        char text[6];
        std::uint8_t size; // 0: the byte itself
    };
    // The escapes of an attribute value, as the document writer makes them.
    static constexpr std::array<TEscape, 256> kEscapes = [] {
        std::array<TEscape, 256> t{};
        const auto set = [&t](char c, std::string_view text) {
            TEscape& e = t[static_cast<unsigned char>(c)];
            for (std::size_t i = 0; i < text.size(); ++i)
                e.text[i] = text[i];
            e.size = static_cast<std::uint8_t>(text.size());
        };
        set('&', "&amp;");
        set('<', "&lt;");
        set('>', "&gt;");
        set('\r', "&#13;");
        set('"', "&quot;");
        set('\n', "&#10;");
        set('\t', "&#9;");
        return t;
    }();

    // Printable ASCII only: nothing for CleanText to replace.
    static bool IsPlain(std::string_view value) {
        for (const char c : value)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80)
                return false;
        return true;
    }

    std::vector<char> buffer_;
    char* p_ = nullptr;
    std::string scratch_;
};

// The files of one folder are looked up on disk relative to the folder, opened once: a stat by
// the full path would walk every folder above it again for each file.
class TFolderLookup {
  public:
    ~TFolderLookup() { Close(); }

    std::optional<platform::FileInfo> Find(std::string_view folder, std::string_view name) {
        if (folder.empty() || name.empty())
            return std::nullopt;
        const bool plain = name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos &&
                           folder.find('\0') == std::string_view::npos;
        if (!plain)
            return platform::FindFileInfo(Join(folder, name));
        if (!open_ || folder != folder_) {
            Close();
            folder_.assign(folder);
            fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            open_ = true;
        }
        // A folder that cannot be opened (missing, not a folder, no right) answers by the path.
        if (fd_ < 0)
            return platform::FindFileInfo(Join(folder, name));
        name_.assign(name);
        return platform::FindFileInfoAt(fd_, name_);
    }

  private:
    static std::string Join(std::string_view folder, std::string_view name) {
        std::string path(folder);
        if (path.back() != '/')
            path += '/';
        path.append(name);
        return path;
    }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        open_ = false;
    }

    bool open_ = false;
    int fd_ = -1;
    std::string folder_;
    std::string name_;
};

// Room for the rest of a large listing, made once its first rows tell their size: growing the
// reply by doubling copied it at each step and wrote every step's fresh pages, which cost more than
// the rows themselves. The folder's files bound the rows; a reply left much larger than what it
// holds (a friend granted few files of a large folder) is cut down at the end.
class TReplyRoom {
  public:
    static constexpr std::int64_t kSampleRows = 32;

    TReplyRoom(std::string& out, std::int64_t folderFiles)
        : out_(out), start_(out.size()), folderFiles_(folderFiles) {}

    // After each row.
    void RowWritten() {
        if (++rows_ != kSampleRows || folderFiles_ <= rows_)
            return;
        const std::size_t perRow = (out_.size() - start_) / static_cast<std::size_t>(rows_);
        const std::size_t rest = static_cast<std::size_t>(folderFiles_ - rows_);
        // An eighth more for names longer than the first ones, and room for the closing tags.
        out_.reserve(out_.size() + perRow * rest + perRow * rest / 8 + 64);
        reserved_ = true;
    }

    void Finish() {
        if (reserved_ && out_.capacity() - out_.size() > out_.size())
            out_.shrink_to_fit();
    }

  private:
    std::string& out_;
    std::size_t start_;
    std::int64_t folderFiles_;
    std::int64_t rows_ = 0;
    bool reserved_ = false;
};

// Rows of a listing whose files are still to be looked up on disk: each row's element up to its
// disk attributes, and where the row's file is.
struct TPendingRows {
    static constexpr std::size_t kRows = 256;

    std::string heads;             // the rows' texts, one after another
    std::vector<std::size_t> ends; // where each row's text ends in heads
    std::vector<std::string> folders, names;
    std::vector<std::optional<platform::FileInfo>> found;
    std::size_t rows = 0;

    void Clear() {
        heads.clear();
        ends.clear();
        rows = 0;
    }
    void Add(std::string_view folder, std::string_view name) {
        if (folders.size() <= rows) {
            folders.emplace_back();
            names.emplace_back();
            found.emplace_back();
        }
        // Assigned, so the strings keep their room from one batch to the next.
        folders[rows].assign(folder);
        names[rows].assign(name);
        ends.push_back(heads.size());
        ++rows;
    }
    void LookUp(TFolderLookup& disk) {
        for (std::size_t i = 0; i < rows; ++i)
            found[i] = disk.Find(folders[i], names[i]);
    }
    // The rows, completed with their disk attributes, in order.
    void AppendTo(std::string& out, TReplyRoom& room) const {
        std::size_t from = 0;
        for (std::size_t i = 0; i < rows; ++i) {
            out.append(heads, from, ends[i] - from);
            from = ends[i];
            const auto& info = found[i];
            char tail[64];
            char* p = tail;
            const auto put = [&p](std::string_view text) {
                std::memcpy(p, text.data(), text.size());
                p += text.size();
            };
            put(" attribs=\"");
            p = std::to_chars(p, p + 20, info ? static_cast<std::int64_t>(info->Attributes) : 0).ptr;
            put(info ? "\" online=\"1\"/>" : "\" online=\"0\"/>");
            out.append(tail, static_cast<std::size_t>(p - tail));
            room.RowWritten();
        }
    }
};

// The disk look-ups of a large listing, on a thread of their own: the files of one batch of rows
// are looked up while the database steps to the rows of the next, which took as long again when
// each row waited for its look-up. Batches are handed over one at a time and written in order.
class TLookupThread {
  public:
    TLookupThread() : thread_([this] { Run(); }) {}
    ~TLookupThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    TLookupThread(const TLookupThread&) = delete;
    TLookupThread& operator=(const TLookupThread&) = delete;

    void Give(TPendingRows& rows) {
        {
            std::lock_guard lock(mutex_);
            job_ = &rows;
            done_ = false;
        }
        wake_.notify_all();
    }
    // Waits for the batch given last; an error of its look-ups raises here.
    void Wait() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return done_; });
        if (error_)
            std::rethrow_exception(std::exchange(error_, nullptr));
    }

  private:
    void Run() {
        TFolderLookup disk;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || job_ != nullptr; });
            if (stop_)
                return;
            TPendingRows* rows = std::exchange(job_, nullptr);
            lock.unlock();
            std::exception_ptr error;
            try {
                rows->LookUp(disk);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            error_ = error;
            done_ = true;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    TPendingRows* job_ = nullptr;
    bool done_ = false;
    bool stop_ = false;
    std::exception_ptr error_;
    std::thread thread_; // last: starts when the rest is ready
};

// Steps the cursor to up to a batch of rows and writes each up to its disk attributes.
class TFileRows {
  public:
    explicit TFileRows(TSQLiteCursor& row) : row_(row) {}

    // False when the cursor had no row left.
    bool Fill(TPendingRows& batch) {
        batch.Clear();
        while (batch.rows < TPendingRows::kRows && row_.Next()) {
            // Each column is read once: a text read converts the engine's value in place. A text
            // stays valid while other columns are read.
            const std::string_view directory = row_.Text(kDirectoryName);
            const std::int32_t id = row_.Integer(kId);
            const std::string_view name = row_.Text(kName);
            const std::int64_t size = row_.Int64(kSize);
            const std::string_view type = row_.Text(kType);
            const std::string_view createdText = created_.Of(row_.Text(kCreated));
            const std::string_view accessedText = accessed_.Of(row_.Text(kAccessed));
            const std::string_view modifiedText = modified_.Of(row_.Text(kModified));
            const std::string_view title = row_.Text(kTitle);
            const std::string_view artist = row_.Text(kArtist);
            const std::string_view album = row_.Text(kAlbum);
            const std::int32_t year = row_.Integer(kYear);
            const std::int32_t duration = row_.Integer(kDuration);
            const std::int32_t bitRate = row_.Integer(kBitRate);
            const std::int32_t sampleRate = row_.Integer(kSampleRate);
            const bool isProtected = row_.Boolean(kProtected);
            const std::int32_t width = row_.Integer(kWidth);
            const std::int32_t height = row_.Integer(kHeight);
            const std::string_view resolution = row_.Text(kResolution);
            const std::int32_t bitDepth = row_.Integer(kBitDepth);
            const std::string_view author = row_.Text(kAuthor);

            w_.Start(directory.size() + name.size() + type.size() + createdText.size() + accessedText.size() +
                     modifiedText.size() + title.size() + artist.size() + album.size() + resolution.size() +
                     author.size());
            w_.Literal("<file");
            w_.Text(" directory=\"", directory);
            w_.Number(" id=\"", id);
            w_.Text(" name=\"", name);
            w_.Number(" size=\"", size);
            w_.Text(" filetype=\"", type);
            w_.Text(" creationTime=\"", createdText);
            w_.Text(" accessTime=\"", accessedText);
            w_.Text(" modifyTime=\"", modifiedText);
            w_.Text(" title=\"", title);
            w_.Text(" artist=\"", artist);
            w_.Text(" album=\"", album);
            w_.Number(" year=\"", year);
            w_.Number(" duration=\"", duration);
            w_.Number(" bitrate=\"", bitRate);
            w_.Number(" samplerate=\"", sampleRate);
            w_.Number(" protected=\"", isProtected ? 1 : 0);
            w_.Number(" width=\"", width);
            w_.Number(" height=\"", height);
            w_.Text(" resolution=\"", resolution);
            w_.Number(" bitdepth=\"", bitDepth);
            w_.Text(" author=\"", author);
            w_.AppendTo(batch.heads);
            batch.Add(row_.Text(kFullPath), name);
        }
        return batch.rows != 0;
    }

  private:
    TSQLiteCursor& row_;
    TDateText created_, accessed_, modified_;
    TRowWriter w_;
};

bool AppendFileList(std::string& out, std::int32_t folderId, const std::string& user) {
    try {
        if (!IsFriendRequester(user))
            return false; // nobody's request: nothing is shared with it
        TDatabaseLease lease = TDatabaseLease::Of<TFileTable>();
        TSQLiteDatabase& db = lease.DB().Database();
        // The folder's entries of its index, counted without reading a row.
        TReplyRoom room(
            out, db.QueryKeptInt("select count(*) from file where directory_id = ?", {std::int64_t{folderId}})
                     .value_or(0));
        TSQLiteCursor row(db, FileListQuery(folderId, user));
        TFileRows rows(row);
        TPendingRows batches[2];
        if (!rows.Fill(batches[0]))
            return false;
        // A folder of one batch is looked up here: a thread would cost more than it saves.
        if (batches[0].rows < TPendingRows::kRows) {
            TFolderLookup disk;
            batches[0].LookUp(disk);
            batches[0].AppendTo(out, room);
            room.Finish();
            return true;
        }
        // Declared after the batches: stopped and joined before they go.
        TLookupThread lookups;
        lookups.Give(batches[0]);
        for (std::size_t next = 1;; next ^= 1) {
            const bool more = rows.Fill(batches[next]);
            lookups.Wait();
            batches[next ^ 1].AppendTo(out, room);
            if (!more)
                break;
            lookups.Give(batches[next]);
        }
        room.Finish();
        return true;
    } catch (const std::exception& e) {
        LogException("TTessalyServer.GetFileList", e);
        throw;
    }
}

bool AppendDirectoryList(std::string& out, std::int32_t parentId, const std::string& user) {
    try {
        if (!IsFriendRequester(user))
            return false;
        auto t = FetchFolders(parentId, user, false);
        bool any = false;
        for (; !t->Eof(); t->Next()) {
            any = true;
            const std::int32_t id = GetIntegerColumn(*t, "directory_id");
            out += "<folder";
            Number(out, "id", id);
            Attribute(out, "name", GetStringColumn(*t, "directory_name"));
            Attribute(out, "FolderType", GetFolderType(id));
            const std::string fullPath = GetStringColumn(*t, "full_path");
            const auto info = fullPath.empty() ? std::nullopt : platform::FindFileInfo(fullPath);
            Number(out, "attribs", info ? static_cast<std::int64_t>(info->Attributes) : 16);
            Attribute(out, "creationTime",
                      DateTimeToYMDText(info ? FileTimeToDateTime(info->LastWriteTime) : 0));
            Number(out, "online", info ? 1 : 0);
            out += "/>";
        }
        return any;
    } catch (const std::exception& e) {
        LogException("TTessalyServer.GetDirectoryList", e);
        throw;
    }
}

void AppendElement(std::string& out, const char* name,
                   bool (*append)(std::string&, std::int32_t, const std::string&), std::int32_t folderId,
                   const std::string& user) {
    const std::size_t start = out.size();
    out += '<';
    out += name;
    out += '>';
    if (!append(out, folderId, user)) {
        out.resize(start);
        out += '<';
        out += name;
        out += "/>";
        return;
    }
    out += "</";
    out += name;
    out += '>';
}

} // namespace

void AppendFileListElement(std::string& out, std::int32_t folderId, const std::string& user) {
    AppendElement(out, "files", AppendFileList, folderId, user);
}

void AppendDirectoryListElement(std::string& out, std::int32_t parentId, const std::string& user) {
    AppendElement(out, "folders", AppendDirectoryList, parentId, user);
}

std::string FileListElement(std::int32_t folderId, const std::string& user) {
    std::string out;
    AppendFileListElement(out, folderId, user);
    return out;
}

std::string DirectoryListElement(std::int32_t parentId, const std::string& user) {
    std::string out;
    AppendDirectoryListElement(out, parentId, user);
    return out;
}

std::string FileListQuery(std::int32_t folderId, const std::string& user) {
    const std::string name = SQLString(user);
    // Each of the folder's files has its grant looked up in the grants' index, instead of the set
    // of every file granted to the friend being built for each listing: with a million shared
    // files that set took seconds. The rows and their order (the folder's index, by name) are the
    // same as the set form's.
    return "select file.file_name, directory.directory_name, directory.full_path, file.file_id, "
           "file.file_size,file.file_type, file.created, file.modified, file.accessed, file.song_title, "
           "file.artist, file.album, file.year, file.duration, file.bitrate, file.samplerate, "
           "file.protected, file.width, file.height, file.resolution, file.bitdepth, file.author from "
           "file,directory where file.directory_id = " +
           std::to_string(folderId) +
           " and directory.directory_id = file.directory_id and exists (select 1 from security where "
           "security.filedir_id = file.file_id and security.entry_type = 0 and ((security.isgroup = 0 and "
           "security.entity_id in (select users.users_id from users where users.users_name = " +
           name +
           ")) or (security.isgroup <> 0 and security.entity_id in (select groupuser.groups_id from "
           "groupuser,users where users.users_name = " +
           name + " and groupuser.users_id = users.users_id))))";
}
