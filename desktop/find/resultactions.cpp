/*
 * Carries out a search tab's actions on its results. Opening takes one of two paths: a streamed
 * type is handed to a program as a URL on the local server, and any other type goes through a
 * temporary file. Copying gathers the chosen rows into one download request per friend, while the
 * folder and drag helpers only translate a result's fields. The open and copy functions log
 * standard exceptions instead of passing them on.
 */
#include "desktop/find/resultactions.h"

#include "common/base/debuglog.h"
#include "common/settings/transportsettings.h"
#include "desktop/downloads/thumber.h"
#include "desktop/find/browsefriendform.h"
#include "desktop/find/findrules.h"
#include "sharing/downloadmanager.h"
#include "sharing/openwithprogram.h"

#include <exception>
#include <filesystem>
#include <map>

void OpenResult(const TSearchResult& r) {
    try {
        if (IsStreamedType(r.FileType)) {
            // Streamed through the local server, which reads it from the friend through the pool.
            OpenWithProgram(StreamUrl(TTransportSettings::GetLocalServerAddress(), r), false, "");
            return;
        }
        // An empty path ends the action here, with nothing downloaded or logged.
        const std::string temp = RemoteTempFile(r.UserId, r.FileId, r.Name);
        if (temp.empty())
            return;
        const std::filesystem::path path(temp);
        std::filesystem::create_directories(path.parent_path());
        TDownloadRequest* request =
            DownloadManagerInstance()->CreateRequest(r.UserId, path.parent_path().string(), "", false, true);
        request->AddFile(path.filename().string(), r.FileId, r.Modified, r.Size);
        request->Start(false);
    } catch (const std::exception& e) {
        LogException("TFrmNewSearch.OpenSelected", e);
    }
}

// The program and byExe go straight to OpenWithProgram for a stream or a current local copy, and
// otherwise travel inside the download request.
void OpenResultWith(const TSearchResult& r, const std::string& program, bool byExe) {
    try {
        if (IsStreamedType(r.FileType)) {
            OpenWithProgram(StreamUrl(TTransportSettings::GetLocalServerAddress(), r), byExe, program);
            return;
        }
        const std::string temp = RemoteTempFile(r.UserId, r.FileId, r.Name);
        if (temp.empty())
            return;
        // The temporary file is judged against the result's size and modification date; when it is
        // current, no request is created.
        if (LocalCopyIsCurrent(temp, r.Size, r.Modified)) {
            OpenWithProgram(temp, byExe, program);
            return;
        }
        const std::filesystem::path path(temp);
        std::filesystem::create_directories(path.parent_path());
        TDownloadRequest* request = DownloadManagerInstance()->CreateRequest(
            r.UserId, path.parent_path().string(), program, byExe, true);
        request->AddFile(path.filename().string(), r.FileId, r.Modified, r.Size);
        request->Start(false);
    } catch (const std::exception& e) {
        LogException("TFrmNewSearch.OpenWith", e);
    }
}

void CopyResultsTo(std::int32_t searchId, const std::vector<int>& indexes, const std::string& folder) {
    // One request per friend, the files in the order selected.
    std::map<std::string, TDownloadRequest*> requests;
    std::vector<TDownloadRequest*> order;
    try {
        for (int index : indexes) {
            const TSearchResult* r = ThumberInstance()->GetResult(searchId, index);
            // A row without a result is skipped, and the remaining rows are still copied.
            if (r == nullptr)
                continue;
            // The subscript adds a null entry for a friend not met before, and the reference
            // stores the new request back in the map. Rows 4, 0, 2 from friends A, B, A give two
            // requests: A with rows 4 and 2, B with row 0.
            TDownloadRequest*& request = requests[r->UserId];
            if (request == nullptr) {
                request = DownloadManagerInstance()->CreateRequest(r->UserId, folder, "", false, false);
                order.push_back(request);
            }
            request->AddFile(SafeFileName(r->Name), r->FileId, r->Modified, r->Size);
        }
        // Starting waits until each request has all its files. The vector keeps the order in which
        // friends were met; the map is sorted by user id.
        for (TDownloadRequest* request : order)
            request->Start(false);
    } catch (const std::exception& e) {
        LogException("TFrmNewSearch.CopyToFolder", e);
    }
}

void OpenResultFolder(const TSearchResult& r, QWidget* window) {
    // The friend is named by user id; the folder by its path in his share.
    BrowseShellFolder("\\" + r.UserId + "\\" + r.Directory, window);
}

TDropRemoteObjectSource DropSourceOf(const TSearchResult* r) {
    TDropRemoteObjectSource source;
    if (r == nullptr)
        return source;
    source.RemoteUser = r->UserId;
    source.Filename = r->Name;
    source.FileId = r->FileId;
    source.Size = r->Size;
    source.FileDate = r->Modified;
    return source;
}
