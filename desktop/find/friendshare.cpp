/*
 * Asks a friend for the contents of one shared folder at a time and turns the XML reply into plain
 * structures. ListFriendFolder sends the request and ParseFolderListing filters the answer;
 * WalkFriendFolders repeats this level by level, looking up each folder name in the listing before
 * it. SplitBrowsePath supplies the user id and names such a walk starts from. Failures come back
 * as a listing whose Ok is false, not as exceptions from the request or the parsing.
 */
#include "desktop/find/friendshare.h"

#include "common/base/debuglog.h"
#include "common/settings/transportsettings.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/conversationhandler.h"
#include "network/pluginprotocol.h"
#include "network/tessalypool.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace {

bool SameName(const std::string& a, const std::string& b) {
    // The comparison goes byte by byte, and the casts are needed because tolower is undefined for
    // negative char values other than EOF, which bytes above 127 can be.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A name the friend lists: no separators or control characters make it into a row.
bool UsableName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Without the cast, bytes above 127 would be negative where char is signed and count as
        // control characters, rejecting UTF-8 names with accents.
        return c == '/' || c == '\\' || (static_cast<unsigned char>(c) < 0x20);
    });
}

} // namespace

// "3000000000" is returned as it is, and "-1294967296" comes to the same size, since 4294967296 -
// 1294967296 = 3000000000. "-0", "12a" and an empty text give -1.
std::int64_t ParseListedSize(const std::string& text) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string digits = negative ? text.substr(1) : text;
    // 18 digits always fit in 64 bits; a longer count is no size of a file.
    if (digits.empty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    const std::int64_t value = std::stoll(digits);
    if (!negative)
        return value;
    // A negative count within 32 bits is a size of 2 to 4 GiB written as a signed 32-bit number.
    if (value > 0 && value <= 2147483648LL)
        return static_cast<std::int64_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(-value)));
    return -1;
}

TRemoteListing ParseFolderListing(const std::string& reply) {
    TRemoteListing listing;
    if (reply.empty())
        return listing;
    IXmlRecordPtr root;
    try {
        root = TXmlDatabase::Create(reply);
    } catch (const std::exception& e) {
        LogException("ParseFolderListing", e);
        return listing;
    }
    if (!root || root->IsNull() || root->GetName() != "VXMessageResponse")
        return listing;
    // Set before any row is read, so an empty folder is a successful listing and differs from a
    // failed request.
    listing.Ok = true;
    // One count covers folders and files together, so many folders leave less room for files.
    // Entries that are skipped do not use it up.
    std::size_t entries = 0;
    IXmlRecordsetPtr folders = root->GetRecordset("folders/folder");
    for (folders->First(); !folders->Eof() && entries < friendshare::kMaxEntries; folders->Next()) {
        TRemoteFolder f;
        f.Id = folders->GetInteger("@id");
        f.Name = folders->GetString("@name");
        // Ids up to kRootFolder are refused along with unusable names; a subfolder carrying the
        // root's id would lead a walk back to the top.
        if (f.Id <= friendshare::kRootFolder || !UsableName(f.Name))
            continue;
        f.FolderType = folders->GetString("@FolderType");
        f.Online = folders->GetInteger("@online") != 0;
        listing.Folders.push_back(std::move(f));
        ++entries;
    }
    IXmlRecordsetPtr files = root->GetRecordset("files/file");
    for (files->First(); !files->Eof() && entries < friendshare::kMaxEntries; files->Next()) {
        TRemoteFile f;
        f.Id = files->GetInteger("@id");
        f.Name = files->GetString("@name");
        if (f.Id <= friendshare::kRootFolder || !UsableName(f.Name))
            continue;
        f.Directory = files->GetString("@directory");
        f.Size = ParseListedSize(files->GetString("@size"));
        f.FileType = files->GetString("@filetype");
        f.Modified = files->GetString("@modifyTime");
        f.Title = files->GetString("@title");
        f.Artist = files->GetString("@artist");
        f.Duration = files->GetInteger("@duration");
        f.BitRate = files->GetInteger("@bitrate");
        f.Width = files->GetInteger("@width");
        f.Height = files->GetInteger("@height");
        f.Online = files->GetInteger("@online") != 0;
        listing.Files.push_back(std::move(f));
        ++entries;
    }
    return listing;
}

TRemoteListing ListFriendFolder(const std::string& userId, std::int32_t folderId) {
    TRemoteListing listing;
    // Cleared first, so that the reason read at the end cannot be left over from an earlier
    // request.
    ClearLastPeerFailure();
    try {
        // Reaching the friend (opening a conversation when there is none) and the listing
        // itself, every attempt included, end within one command's time-out: a friend who
        // vanished silently is reported as not reached after that, not after each step's.
        const TPeerDeadline bound(TessalyPoolInstance().Timings().CommandTimeoutMs);
        TTessalyUtils utils(userId);
        std::string reply;
        // The user named in the message is the one from our own transport settings; the friend is
        // addressed through utils.
        const std::string message = "<user>" + XmlEscape(TTransportSettings::GetUserId()) +
                                    "</user><folder>" + std::to_string(folderId) + "</folder>";
        if (utils.Connection().PerformAction(message, CommandCode(TFileCommand::ListFilesAndFolders), reply))
            listing = ParseFolderListing(reply);
    } catch (const std::exception& e) {
        LogException("ListFriendFolder", e);
    }
    // Covers an exception, a refused action and an unreadable reply alike, as all three leave the
    // listing as it was created.
    if (!listing.Ok)
        listing.Failure = LastPeerFailure();
    return listing;
}

bool SplitBrowsePath(const std::string& subPath, std::string& userId, std::vector<std::string>& folders) {
    userId.clear();
    folders.clear();
    std::vector<std::string> parts;
    std::string part;
    // The added separator flushes the last part. "\bob\Music\Jazz" gives "bob" with "Music" and
    // "Jazz"; empty parts are dropped, so doubled separators do no harm.
    for (char c : subPath + "\\") {
        if (c == '\\' || c == '/') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The extra one is the user id, which is a part but no folder: with a depth of 64, up to 65
    // parts pass.
    if (parts.empty() || parts.size() > friendshare::kMaxDepth + 1)
        return false;
    for (const std::string& p : parts)
        if (p == "." || p == "..")
            return false;
    userId = parts.front();
    folders.assign(parts.begin() + 1, parts.end());
    return true;
}

// Makes one request for the top and one for each name found. FolderIds always holds one entry more
// than FolderNames, for the root. After a name that is not listed, the ids, names and listing stay
// at the last folder reached. Found can be true while Listing.Ok is false, when the last folder
// was named but could not itself be listed, so callers need both.
TBrowseWalk WalkFriendFolders(const std::string& userId, const std::vector<std::string>& folders) {
    TBrowseWalk walk;
    walk.FolderIds.push_back(friendshare::kRootFolder);
    walk.Listing = ListFriendFolder(userId, friendshare::kRootFolder);
    walk.Found = walk.Listing.Ok;
    for (const std::string& name : folders) {
        if (!walk.Listing.Ok) {
            walk.Found = false;
            break;
        }
        auto it = std::find_if(walk.Listing.Folders.begin(), walk.Listing.Folders.end(),
                               [&](const TRemoteFolder& f) { return SameName(f.Name, name); });
        if (it == walk.Listing.Folders.end()) {
            walk.Found = false;
            break;
        }
        // The id and name are taken before the next listing is assigned, because that assignment
        // replaces the vector the iterator points into.
        walk.FolderIds.push_back(it->Id);
        walk.FolderNames.push_back(it->Name);
        walk.Listing = ListFriendFolder(userId, it->Id);
    }
    return walk;
}
