#include "plugins/files/tessalyserver.h"

#include "common/base/binarytext.h"
#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/base/textutils.h"
#include "common/base/traceswitch.h"
#include "common/db/filetables.h"
#include "common/db/qvtable.h"
#include "common/db/sharequeries.h"
#include "common/db/sqlitedatabase.h"
#include "common/settings/transportsettings.h"
#include "common/xml/xmlutils.h"
#include "network/nodeinformation.h"
#include "network/pluginguard.h"
#include "network/pluginprotocol.h"
#include "platform/exception.h"
#include "platform/fileattributes.h"
#include "platform/folders.h"
#include "platform/requestscope.h"
#include "plugins/files/filestream.h"
#include "plugins/files/fsfiletable.h"
#include "plugins/files/fslisting.h"
#include "plugins/files/fsrequest.h"
#include "plugins/files/fssearch.h"
#include "plugins/files/keptreadfiles.h"
#include "plugins/files/tessalyaccess.h"
#include "sharing/props/bmpcodec.h"
#include "sharing/props/thumbs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

namespace {

// Runs a handler with its traces and its exception line.
template <class F> bool Run(const char* handler, const char* logName, bool traceIn, bool traceOut, F&& body) {
    const std::string name = std::string("TTessalyServer.") + handler;
    if (traceIn && TraceEnabled())
        TraceLog(name + " in");
    bool result = false;
    try {
        result = body();
    } catch (const std::exception& e) {
        if (logName)
            LogException(std::string("TTessalyServer.") + logName, e);
        throw;
    }
    if (traceOut && TraceEnabled())
        TraceLog(name + " out");
    return result;
}

std::string Reply(const IXmlRecordPtr& doc) {
    return doc->GetXml();
}

// The authenticated requester the host gave with the command.
std::string Requester(const TFSRequest& r) {
    return r.Requester();
}

// ---- information forms ---------------------------------------------------------------------------

std::unique_ptr<TFileRecord> LoadFileInfo(std::int32_t id) {
    return DoFetchFileInfo(
        "select file.*,directory.directory_name,directory.full_path from file,directory where "
        "file_id = " +
        std::to_string(id) + " and directory.directory_id = file.directory_id");
}

std::unique_ptr<TDirectoryRecord> LoadFolderInfo(std::int32_t id) {
    return DoFetchDirectoryInfo("select * from directory where directory_id = " + std::to_string(id));
}

std::string FileInfoReply(const TFileRecord& f) {
    IXmlRecordPtr doc = TXmlDatabase::Create("<VXMessageResponse/>");
    IXmlRecordPtr e = doc->AddChild("file");
    e->SetString("@directory", f.Directory);
    e->SetString("@path", f.Path);
    e->SetInteger("@id", f.EntityId);
    e->SetString("@name", f.EntityName);
    e->SetString("@size", std::to_string(f.Size));
    e->SetString("@filetype", f.EntityType);
    e->SetDateTime("@creationTime", f.CreationDate);
    e->SetDateTime("@accessTime", f.LastAccessed);
    e->SetDateTime("@modifyTime", f.ModificationDate);
    e->SetInteger("@attribs", static_cast<int>(f.Attributes));
    e->SetInteger("@online", f.Online ? 1 : 0);
    e->SetString("@title", f.Title);
    e->SetString("@artist", f.Artist);
    e->SetString("@album", f.Album);
    e->SetInteger("@year", f.Year);
    e->SetInteger("@duration", f.Duration);
    e->SetInteger("@bitrate", f.BitRate);
    e->SetInteger("@samplerate", f.SampleRate);
    e->SetInteger("@protected", f.IsProtected ? 1 : 0);
    e->SetInteger("@width", f.Width);
    e->SetInteger("@height", f.Height);
    e->SetString("@resolution", f.Resolution);
    e->SetInteger("@bitdepth", f.BitDepth);
    e->SetString("@author", f.Author);
    return Reply(doc);
}

std::string FolderInfoReply(const TDirectoryRecord& d) {
    IXmlRecordPtr doc = TXmlDatabase::Create("<VXMessageResponse/>");
    IXmlRecordPtr e = doc->AddChild("folder");
    e->SetInteger("@id", d.EntityId);
    e->SetString("@name", d.EntityName);
    e->SetInteger("@attribs", static_cast<int>(d.Attributes));
    e->SetDateTime("@creationTime", d.CreationDate);
    e->SetInteger("@online", d.Online ? 1 : 0);
    e->SetString("@FolderType", GetFolderType(d.EntityId));
    return Reply(doc);
}

// ---- file content --------------------------------------------------------------------------------

// The full path of a file by id; false when no file has it.
bool LocateFile(std::int32_t id, std::string& folder, std::string& fullPath) {
    auto t = ShareDatabase().GetTableCached(
        "select directory.full_path,file.file_name from directory,file where file_id = " +
        std::to_string(id) + " and directory.directory_id = file.directory_id");
    if (t->Count() == 0)
        return false;
    folder = GetStringColumn(*t, "full_path");
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    fullPath = folder + GetStringColumn(*t, "file_name");
    return true;
}

// Written as text, the same bytes a document would serialise to: the binary text form holds no
// character that XML escapes, and a document would copy a block of up to 1 MiB several times.
std::string ContentReply(const std::string& bytes) {
    static constexpr std::string_view kHead = "<VXMessageResponse><content bytesRead=\"";
    static constexpr std::string_view kData = "\" data=\"";
    static constexpr std::string_view kTail = "\"/></VXMessageResponse>";
    const std::string count = std::to_string(bytes.size());
    std::string reply;
    reply.reserve(kHead.size() + count.size() + kData.size() + EncodedDataSize(bytes.size()) + kTail.size());
    reply.append(kHead).append(count).append(kData);
    AppendEncodedData(bytes, reply);
    reply.append(kTail);
    return reply;
}

std::string TransferEvent(const std::string& user, const std::string& file, std::int64_t start,
                          std::size_t n) {
    return "<VXEvent><user>" + XmlEscape(user) + "</user><file>" + XmlEscape(file) + "</file><start>" +
           std::to_string(start) + "</start><length>" + std::to_string(n) + "</length></VXEvent>";
}

std::string HandleReply(std::int32_t handle) {
    return "<VXMessageResponse><result>OK</result><handle>" + std::to_string(handle) +
           "</handle></VXMessageResponse>";
}

// The position of a read or a write: 0 when absent or empty; else it must be a decimal number
// from 0 up that 64 bits hold (a start at or past 2 GiB is that offset). Anything else is refused
// (-1), never taken as 0: the bytes would silently come from, or go to, the file's beginning.
std::int64_t Position(const TFSRequest& r) {
    if (!r.Has("start") || r.Text("start").find_first_not_of(" \t\r\n") == std::string::npos)
        return 0;
    return ParseFSNumber64(r.Text("start")).value_or(-1);
}

// Reads start and blocksize; false with a fault when either is out of bounds.
bool ReadBlock(const TFSRequest& r, std::int64_t& start, std::int32_t& blockSize, std::string& response) {
    start = Position(r);
    blockSize = r.Number("blocksize", 512);
    if (start < 0) {
        response = BuildError(1, "Bad start position");
        return false;
    }
    if (blockSize < 0 || blockSize > TTessalyServer::kMaxBlockSize) {
        response = BuildError(1, "Bad block size");
        return false;
    }
    return true;
}

// The fault of a handle cap reached; closing a handle still works.
constexpr char kTooManyOpen[] = "Too many open files";

} // namespace

TTessalyServer::TTessalyServer(IQuorvelCoreServices* services) : services_(services) {
    // Uploads an earlier run left half-written are never completed: nobody holds their handles.
    try {
        RemoveLeftoverUploads(PathInfo().GetDropboxPath());
    } catch (const std::exception& e) {
        LogException("TTessalyServer.Create", e);
    }
}

TTessalyServer::~TTessalyServer() {
    // The files kept for block reads close with the server the host frees at the plug-in's end.
    KeptReadFiles().Clear();
}

bool TTessalyServer::IsFileCommand(const std::string& command) {
    return FindFileCommand(command).has_value();
}

HRESULT TTessalyServer::Get_ReceiverName(std::string& name) noexcept {
    name = kReceiverName;
    return S_OK;
}

WordBool TTessalyServer::WantsMessage(const TVariant& command) noexcept {
    try {
        return ToWordBool(IsFileCommand(command.ToString()));
    } catch (...) {
        return kWordFalse;
    }
}

WordBool TTessalyServer::WantsEvents() noexcept {
    return kWordFalse;
}

HRESULT TTessalyServer::Notify(std::int32_t, std::int32_t, const TVariant&) noexcept {
    // The host's events come also when no friend is reading: a chance to close the files kept
    // for block reads that are idle, so a shared file's folder (a removable disk) is not held
    // open long after a download.
    try {
        KeptReadFiles().Sweep();
    } catch (...) {
        return E_OUTOFMEMORY; // the only thing a sweep can meet
    }
    return S_OK;
}

HRESULT TTessalyServer::HandleCommand(std::int32_t, const TVariant& conversationId, const TVariant& command,
                                      const TVariant& message, const TVariant&, const TVariant&, std::int32_t,
                                      const TVariant& requester, TVariant& response,
                                      WordBool& handled) noexcept {
    handled = kWordFalse;
    // Nothing may be raised into the host: the error's message travels in Response (the handler
    // has logged it).
    return GuardPluginCommand(response, nullptr, [&] {
        // One command is one point in time for this module's checks of kept things (the host's
        // scope does not reach this module's copy of them).
        const platform::RequestScope scope;
        KeptReadFiles().Sweep();
        std::string text;
        const bool result = Dispatch(conversationId.ToString(), command.ToString(), message.ToString(),
                                     requester.ToString(), text);
        response = TVariant(std::move(text));
        handled = ToWordBool(result);
        return S_OK;
    });
}

void TTessalyServer::Fire(TFileEvent event, const std::string& text) {
    if (services_) {
        const HRESULT hr =
            services_->FireEvent(WireValue(TEventGroup::File), WireValue(event), TVariant(text));
        if (Failed(hr))
            throw Exception(HResultText(hr));
    }
}

// One row per command: its code, the handler name of its exception line (none: the handler lets
// the exception pass without one) and the handler. A captureless lambda defined in a member
// reaches the private handlers and converts to a plain function pointer.
struct TTessalyServer::TCommandCall {
    const std::string& conversationId;
    const std::string& message;
    const TFSRequest& request;
};

struct TTessalyServer::TCommandEntry {
    TFileCommand command;
    const char* logName;
    bool (*run)(TTessalyServer& self, const TCommandCall& call, std::string& response);
};

const TTessalyServer::TCommandEntry* TTessalyServer::FindCommand(const std::string& command) {
    using C = TCommandCall;
    static constexpr TCommandEntry kTable[] = {
        {TFileCommand::ListDirectories, "ListDirectories",
         [](TTessalyServer& s, const C& c, std::string& out) { return s.ListDirectories(c.request, out); }},
        {TFileCommand::ListFiles, "ListFiles",
         [](TTessalyServer& s, const C& c, std::string& out) { return s.ListFiles(c.request, out); }},
        {TFileCommand::ReadFileContent, "ReadFileContent",
         [](TTessalyServer& s, const C& c, std::string& out) { return s.ReadFileContent(c.request, out); }},
        {TFileCommand::GetFileContent, "GetFileContent",
         [](TTessalyServer& s, const C& c, std::string& out) { return s.GetFileContent(c.request, out); }},
        {TFileCommand::SetFileContent, "SetFileContent",
         [](TTessalyServer& s, const C& c, std::string& out) { return s.SetFileContent(c.request, out); }},
        {TFileCommand::OpenFile, "OpenFile",
         [](TTessalyServer& s, const C& c, std::string& out) {
             return s.OpenFile(c.conversationId, c.request, out);
         }},
        {TFileCommand::CloseFile, "CloseFile",
         [](TTessalyServer& s, const C& c, std::string& out) { return s.CloseFile(c.request, out); }},
        // The search reads its own request (its "user" is the requester, checked before).
        {TFileCommand::SearchCount, "SearchCount",
         [](TTessalyServer& s, const C& c, std::string& out) { return s.SearchCount(c.message, out); }},
        {TFileCommand::SearchServer, "SearchServer",
         [](TTessalyServer& s, const C& c, std::string& out) { return s.SearchServer(c.message, out); }},
        {TFileCommand::UserCanPush, "UserCanPush",
         [](TTessalyServer& s, const C& c, std::string& out) { return s.UserCanPush(c.request, out); }},
        {TFileCommand::CreateDropBoxFile, "CreateDropboxFile",
         [](TTessalyServer& s, const C& c, std::string& out) {
             return s.CreateDropBoxFile(c.conversationId, c.request, out);
         }},
        {TFileCommand::ListFilesAndFolders, "ListFilesandFolders",
         [](TTessalyServer& s, const C& c, std::string& out) {
             return s.ListFilesAndFolders(c.request, out);
         }},
        {TFileCommand::GetThumbnail, "GetThumbnail",
         [](TTessalyServer& s, const C& c, std::string& out) { return s.GetThumbnail(c.request, out); }},
        {TFileCommand::FetchFileInfo, "FetchFileInfo",
         [](TTessalyServer& s, const C& c, std::string& out) { return s.FetchFileInfo(c.request, out); }},
        {TFileCommand::FetchDirectoryInfo, "FetchDirectoryInfo",
         [](TTessalyServer& s, const C& c, std::string& out) {
             return s.FetchDirectoryInfo(c.request, out);
         }},
        {TFileCommand::FetchEntityInfo, nullptr,
         [](TTessalyServer& s, const C& c, std::string& out) { return s.FetchEntityInfo(c.request, out); }},
    };
    static_assert(std::size(kTable) == kFileCommandCount, "one row per file command");
    const std::optional<TFileCommand> which = FindFileCommand(command);
    if (!which)
        return nullptr;
    for (const TCommandEntry& entry : kTable)
        if (entry.command == *which)
            return &entry;
    return nullptr;
}

bool TTessalyServer::Dispatch(const std::string& conversationId, const std::string& command,
                              const std::string& message, const std::string& requester,
                              std::string& response) {
    response.clear();
    const TCommandEntry* entry = FindCommand(command);
    if (!entry)
        return false;
    std::optional<TFSRequest> parsed;
    try {
        parsed.emplace(message, requester, conversationId);
    } catch (const std::exception& e) {
        // A message that is not XML breaks the handler down like any other error of its own.
        if (entry->logName)
            LogException(std::string("TTessalyServer.") + entry->logName, e);
        throw;
    }
    const TFSRequest& r = *parsed;
    // Who asks decides what is answered: only the one proven peer of the conversation, and only
    // for himself. Nothing is read, listed or written otherwise. Whether he may push (his own
    // flag, no share) is also told to the one this side is opening the conversation to while its
    // opening is on its way: a friend who gets it through the relay asks that to confirm that it
    // came from here.
    TNodeInformation nodes;
    const bool proven =
        nodes.IsSoleBoundNode(conversationId, requester) ||
        (entry->command == TFileCommand::UserCanPush && nodes.IsOpeningTo(conversationId, requester));
    if (!proven || (r.Has("user") && r.Text("user") != requester)) {
        response = BuildError(1, kAccessDenied);
        return false;
    }
    // Someone who is not (or no longer) a friend is told so, rather than shown empty folders.
    const bool listing = entry->command == TFileCommand::ListDirectories ||
                         entry->command == TFileCommand::ListFiles ||
                         entry->command == TFileCommand::ListFilesAndFolders;
    if (listing && !IsFriendRequester(requester)) {
        // A bare text: the host makes it the fault he reads.
        response = kAccessDenied;
        return false;
    }
    return entry->run(*this, TCommandCall{conversationId, message, r}, response);
}

bool TTessalyServer::ListDirectories(const TFSRequest& r, std::string& response) {
    return Run("ListDirectories", "ListDirectories", true, true, [&] {
        if (!r.Has("folder")) {
            response = BuildError(0, "Missing folder name in ListDirectories");
            return false;
        }
        // Written as the rows come (a large folder is not built as a document first).
        response = "<VXMessageResponse>";
        AppendDirectoryListElement(response, r.Number("folder", 0), Requester(r));
        response += "</VXMessageResponse>";
        return true;
    });
}

bool TTessalyServer::ListFiles(const TFSRequest& r, std::string& response) {
    const bool result = Run("ListFiles", "ListFiles", true, false, [&] {
        if (!r.Has("folder")) {
            response = BuildError(0, "Missing folder name in ListFile");
            return false;
        }
        response = "<VXMessageResponse>";
        AppendFileListElement(response, r.Number("folder", 0), Requester(r));
        response += "</VXMessageResponse>";
        return true;
    });
    TraceLog("TTessalyServer.ListFile out");
    return result;
}

bool TTessalyServer::ListFilesAndFolders(const TFSRequest& r, std::string& response) {
    return Run("ListFilesAndFolders", "ListFilesandFolders", true, true, [&] {
        if (!r.Has("folder")) {
            response = BuildError(0, "Missing folder name in ListFilesAndFolders");
            return false;
        }
        const std::int32_t folder = r.Number("folder", 0);
        response = "<VXMessageResponse>";
        AppendFileListElement(response, folder, Requester(r));
        AppendDirectoryListElement(response, folder, Requester(r));
        response += "</VXMessageResponse>";
        return true;
    });
}

bool TTessalyServer::FetchFileInfo(const TFSRequest& r, std::string& response) {
    return Run("FetchFileInfo", "FetchFileInfo", true, true, [&] {
        if (!r.Has("fileid")) {
            response = BuildError(2, "Missing file id in FetchFileInfo");
            return false;
        }
        const auto id = r.Id("fileid");
        if (!id) {
            response = BuildError(1, "Bad file id");
            return false;
        }
        // A file not shared with the friend is answered as one that does not exist.
        std::unique_ptr<TFileRecord> file;
        if (IsFileSharedWith(*id, Requester(r), r.Conversation()))
            file = LoadFileInfo(*id);
        if (!file) {
            response = BuildError(3, "File does not exist");
            return false;
        }
        response = FileInfoReply(*file);
        return true;
    });
}

bool TTessalyServer::FetchDirectoryInfo(const TFSRequest& r, std::string& response) {
    return Run("FetchDirectoryInfo", "FetchDirectoryInfo", true, true, [&] {
        if (!r.Has("dirid")) {
            response = BuildError(2, "Missing folder id in FetchDirectoryInfo");
            return false;
        }
        const auto id = r.Id("dirid");
        if (!id) {
            response = BuildError(1, "Bad folder id");
            return false;
        }
        std::unique_ptr<TDirectoryRecord> folder;
        if (IsFolderSharedWith(*id, Requester(r)))
            folder = LoadFolderInfo(*id);
        if (!folder) {
            response = BuildError(3, "Directory does not exist");
            return false;
        }
        response = FolderInfoReply(*folder);
        return true;
    });
}

bool TTessalyServer::FetchEntityInfo(const TFSRequest& r, std::string& response) {
    return Run("FetchEntityInfo", nullptr, true, true, [&] {
        if (!r.Has("entityid")) {
            response = BuildError(2, "Missing entity id in FetchEntityInfo");
            return false;
        }
        const auto id = r.Id("entityid");
        if (!id) {
            response = BuildError(1, "Bad entity id");
            return false;
        }
        const std::string user = Requester(r);
        if (IsFileSharedWith(*id, user, r.Conversation())) {
            if (auto file = LoadFileInfo(*id)) {
                response = FileInfoReply(*file);
                return true;
            }
        }
        if (IsFolderSharedWith(*id, user)) {
            if (auto folder = LoadFolderInfo(*id)) {
                response = FolderInfoReply(*folder);
                return true;
            }
        }
        response = BuildError(3, "Entity does not exist");
        return false;
    });
}

bool TTessalyServer::GetThumbnail(const TFSRequest& r, std::string& response) {
    return Run("GetThumbnail", "GetThumbnail", true, true, [&] {
        if (!r.Has("fileid")) {
            response = BuildError(2, "Missing file id in GetThumbnail");
            return false;
        }
        const auto id = r.Id("fileid");
        if (!id) {
            response = BuildError(1, "Bad file id");
            return false;
        }
        std::string folder, fullPath;
        if (!IsFileSharedWith(*id, Requester(r), r.Conversation()) || !LocateFile(*id, folder, fullPath)) {
            response = BuildError(3, "File not shared");
            return false;
        }
        TThumbs thumbs; // keeps the box within 1..MaxBox whatever the request asks
        thumbs.Width = r.Number("width", 96);
        thumbs.Height = r.Number("height", 96);
        thumbs.Resample = r.Number("quality", 0) != 0;
        TBitmap bitmap;
        thumbs.LoadThumbnail(fullPath, bitmap); // no picture: the empty bitmap
        const std::string bytes = EncodeBmp(bitmap);
        IXmlRecordPtr doc = TXmlDatabase::Create("<VXMessageResponse/>");
        IXmlRecordPtr content = doc->AddChild("content");
        content->SetInteger("@size", static_cast<int>(bytes.size()));
        content->SetEncoded("@data", bytes);
        response = Reply(doc);
        return true;
    });
}

bool TTessalyServer::SearchCount(const std::string& message, std::string& response) {
    return Run("SearchCount", "SearchCount", false, false, [&] {
        response = TFSSearch().Count(message);
        return true;
    });
}

bool TTessalyServer::SearchServer(const std::string& message, std::string& response) {
    return Run("SearchServer", "SearchServer", false, false, [&] {
        response = TFSSearch().Search(message);
        return true;
    });
}

bool TTessalyServer::UserCanPush(const TFSRequest& r, std::string& response) {
    return Run("UserCanPush", "UserCanPush", true, false, [&] {
        if (!r.Has("user"))
            return false;
        response = std::string("<VXMessageResponse><result>") + (CanPush(Requester(r)) ? "TRUE" : "FALSE") +
                   "</result></VXMessageResponse>";
        return true;
    });
}

bool TTessalyServer::ReadFileContent(const TFSRequest& r, std::string& response) {
    return Run("ReadFileContent", "ReadFileContent", true, true, [&] {
        if (!r.Has("fileid")) {
            response = BuildError(2, "Missing file id in ReadFileContent");
            return false;
        }
        const auto id = r.Id("fileid");
        const std::string user = Requester(r);
        std::string folder, fullPath;
        if (!id || !IsFileSharedWith(*id, user, r.Conversation()) || !LocateFile(*id, folder, fullPath)) {
            response = BuildError(1, "Bad file id");
            return false;
        }
        std::int64_t start = 0;
        std::int32_t blockSize = 0;
        if (!ReadBlock(r, start, blockSize, response))
            return false;
        // Kept open between the blocks of a download (KeptReadFiles checks that it is still the file
        // at the path).
        const TKeptReadFiles::TOpened file = KeptReadFiles().Open(fullPath);
        // One block buffer per serving thread (one per connection): a download's blocks reuse it.
        thread_local std::string bytes;
        file.stream->ReadAtInto(start, static_cast<std::size_t>(blockSize), file.size, bytes);
        response = ContentReply(bytes);
        Fire(TFileEvent::Read, TransferEvent(user, fullPath, start, bytes.size()));
        return true;
    });
}

bool TTessalyServer::OpenFile(const std::string& conversationId, const TFSRequest& r, std::string& response) {
    return Run("OpenFile", "OpenFile", true, true, [&] {
        if (!r.Has("fileid")) {
            response = BuildError(0, "Missing file id in OpenFile");
            return false;
        }
        const auto id = r.Id("fileid");
        const std::string user = Requester(r);
        std::string folder, fullPath;
        if (!id || !IsFileSharedWith(*id, user, r.Conversation()) || !LocateFile(*id, folder, fullPath)) {
            response = BuildError(1, "File is not an quorvel file");
            return false;
        }
        if (!r.Has("mode")) {
            response = BuildError(2, "Missing mode in OpenFile");
            return false;
        }
        std::string mode = AsciiLower(r.Text("mode"));
        if (mode.empty())
            mode = "read";
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            response = BuildError(3, "Path not found " + folder);
            return false;
        }
        // Friends read shared files; they write only into the drop box, never into a shared file.
        const bool writing =
            mode.find("write") != std::string::npos || mode.find("create") != std::string::npos;
        const bool present = ::stat(fullPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (writing || !present) {
            response = BuildError(4, "Access denied on file " + fullPath);
            return false;
        }
        auto item =
            FSFileTable().AddStream(std::unique_ptr<TFileStream>(TFileStream::Open(fullPath, O_RDONLY)),
                                    conversationId, fullPath, user);
        if (!item) {
            response = BuildError(5, kTooManyOpen);
            return false;
        }
        Fire(TFileEvent::Open, "<VXEvent><user>" + XmlEscape(user) + "</user><fileid>" + std::to_string(*id) +
                                   "</fileid><file>" + XmlEscape(fullPath) + "</file><mode>" +
                                   XmlEscape(mode) + "</mode></VXEvent>");
        response = HandleReply(item->Handle());
        return true;
    });
}

bool TTessalyServer::GetFileContent(const TFSRequest& r, std::string& response) {
    return Run("GetFileContent", "GetFileContent", true, true, [&] {
        if (!r.Has("handle")) {
            response = BuildError(2, "Missing file handle in GetFileContent");
            return false;
        }
        const auto handle = r.Id("handle");
        const auto item = handle ? FSFileTable().FindStream(*handle, Requester(r)) : nullptr;
        if (!item) {
            response = BuildError(1, "Bad file handle");
            return false;
        }
        std::int64_t start = 0;
        std::int32_t blockSize = 0;
        if (!ReadBlock(r, start, blockSize, response))
            return false;
        const std::string bytes = item->Stream().ReadAt(start, static_cast<std::size_t>(blockSize));
        response = ContentReply(bytes);
        Fire(TFileEvent::Read, TransferEvent(Requester(r), item->Path(), start, bytes.size()));
        return true;
    });
}

bool TTessalyServer::SetFileContent(const TFSRequest& r, std::string& response) {
    return Run("SetFileContent", "SetFileContent", true, true, [&] {
        if (!r.Has("handle")) {
            response = "Missing handle in SetFileContent";
            return false;
        }
        const auto handle = r.Id("handle");
        const auto item = handle ? FSFileTable().FindStream(*handle, Requester(r)) : nullptr;
        if (!item) {
            response = BuildError(1, "Bad handle in SetFileContent");
            return false;
        }
        const std::int64_t start = Position(r);
        const IXmlRecordPtr content = r.Field("content");
        if (content->IsNull()) {
            response = BuildError(0, "Missing data to write in SetFileContent");
            return false;
        }
        if (start < 0) {
            response = BuildError(1, "Bad start position");
            return false;
        }
        const std::int32_t wanted = ParseFSNumber(content->GetString("@bytesToWrite")).value_or(0);
        const std::string data = content->GetEncoded("@data");
        const std::size_t count =
            std::min<std::size_t>(wanted > 0 ? static_cast<std::size_t>(wanted) : 0, data.size());
        if (count > static_cast<std::size_t>(kMaxBlockSize)) {
            response = BuildError(1, "Bad block size");
            return false;
        }
        const std::size_t n = item->Stream().WriteAt(start, data.data(), count);
        response =
            "<VXMessageResponse><bytesWritten>" + std::to_string(n) + "</bytesWritten></VXMessageResponse>";
        Fire(TFileEvent::Write, TransferEvent(Requester(r), item->Path(), start, n));
        return true;
    });
}

bool TTessalyServer::CloseFile(const TFSRequest& r, std::string& response) {
    return Run("CloseFile", "CloseFile", true, true, [&] {
        if (!r.Has("handle")) {
            response = BuildError(0, "Missing file handle in CloseFile");
            return false;
        }
        const auto handle = r.Id("handle");
        const auto item = handle ? FSFileTable().FindStream(*handle, Requester(r)) : nullptr;
        if (!item) {
            response = BuildError(1, "Bad file handle in CloseFile");
            return false;
        }
        const std::string event = "<VXEvent><user>" + XmlEscape(Requester(r)) + "</user><file>" +
                                  XmlEscape(item->Path()) + "</file></VXEvent>";
        // An upload's pending file is completed by the one close that claims it; an upload whose
        // handle went idle meanwhile was deleted and is not completed.
        const bool upload = !item->PendingPath().empty();
        const bool claimed = item->ClaimPending();
        FSFileTable().RemoveStream(*handle);
        if (upload && !claimed) {
            response = BuildError(1, "Bad file handle in CloseFile");
            return false;
        }
        // A drop-box file appears under its name only once it is whole.
        if (upload)
            CompleteUpload(PathInfo().GetDropboxPath(), item->Path(), item->Stream());
        Fire(TFileEvent::Close, event);
        response = "<VXMessageResponse>OK</VXMessageResponse>";
        return true;
    });
}

bool TTessalyServer::CreateDropBoxFile(const std::string& conversationId, const TFSRequest& r,
                                       std::string& response) {
    return Run("CreateDropBoxFile", "CreateDropboxFile", true, true, [&] {
        // Only a friend allowed to push may: a request naming nobody (or the local user) may not.
        const std::string user = Requester(r);
        if (!IsFriendRequester(user) || !CanPush(user)) {
            response = BuildError(1, "Access denied");
            return false;
        }
        if (!r.Has("item"))
            return false;
        std::string name = AsciiLower(r.Text("item"));
        if (!IsPlainDropboxName(name) || name == "." || name == "..") {
            response = BuildError(1, "Bad file name");
            return false;
        }
        const std::string folder = PathInfo().GetDropboxPath();
        platform::ForceDirectories(folder);
        if (FSFileTable().CountOf(user) >= TFSFileTable::kMaxPerRequester ||
            FSFileTable().Count() >= TFSFileTable::kMaxTotal) {
            response = BuildError(1, kTooManyOpen);
            return false;
        }
        std::unique_ptr<TFileStream> stream(CreatePendingUpload(folder, name));
        const std::string pending = PendingUploadPath(folder, name);
        auto item = FSFileTable().AddStream(std::move(stream), conversationId, name, user, pending);
        if (!item) {
            // Taken by others meanwhile: the reserved name is given back.
            ::unlink(pending.c_str());
            response = BuildError(1, kTooManyOpen);
            return false;
        }
        response = HandleReply(item->Handle());
        return true;
    });
}
