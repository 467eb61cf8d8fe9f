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

#include <charconv>
#include <optional>
#include <string_view>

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

bool AppendFileList(std::string& out, std::int32_t folderId, const std::string& user) {
    try {
        if (!IsFriendRequester(user))
            return false; // nobody's request: nothing is shared with it
        TDatabaseLease lease = TDatabaseLease::Of<TFileTable>();
        TSQLiteCursor row(lease.DB().Database(), FileListQuery(folderId, user));
        TDateText created, accessed, modified;
        TFolderLookup disk;
        bool any = false;
        while (row.Next()) {
            any = true;
            // Each column is read once: a text read converts the engine's value in place.
            out += "<file";
            Attribute(out, "directory", row.Text(kDirectoryName));
            Number(out, "id", row.Integer(kId));
            const std::string_view name = row.Text(kName);
            Attribute(out, "name", name);
            Number(out, "size", row.Int64(kSize));
            Attribute(out, "filetype", row.Text(kType));
            Attribute(out, "creationTime", created.Of(row.Text(kCreated)));
            Attribute(out, "accessTime", accessed.Of(row.Text(kAccessed)));
            Attribute(out, "modifyTime", modified.Of(row.Text(kModified)));
            Attribute(out, "title", row.Text(kTitle));
            Attribute(out, "artist", row.Text(kArtist));
            Attribute(out, "album", row.Text(kAlbum));
            Number(out, "year", row.Integer(kYear));
            Number(out, "duration", row.Integer(kDuration));
            Number(out, "bitrate", row.Integer(kBitRate));
            Number(out, "samplerate", row.Integer(kSampleRate));
            Number(out, "protected", row.Boolean(kProtected) ? 1 : 0);
            Number(out, "width", row.Integer(kWidth));
            Number(out, "height", row.Integer(kHeight));
            Attribute(out, "resolution", row.Text(kResolution));
            Number(out, "bitdepth", row.Integer(kBitDepth));
            Attribute(out, "author", row.Text(kAuthor));
            const auto info = disk.Find(row.Text(kFullPath), name);
            Number(out, "attribs", info ? static_cast<std::int64_t>(info->Attributes) : 0);
            Number(out, "online", info ? 1 : 0);
            out += "/>";
        }
        return any;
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
