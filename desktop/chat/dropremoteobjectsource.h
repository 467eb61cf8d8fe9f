#pragma once

#include "common/base/datetime.h"

#include <cstdint>
#include <string>

class QMimeData;
class QWidget;

// Dragging a friend's file out of a window (a chat item, a Find result) to the file manager or the
// desktop, or putting it on the clipboard, though only its name is known here.
//
// The drag offers "text/uri-list" lazily: nothing is fetched while the drag runs; when the drop
// happens the target asks for the list, the file is downloaded through the download manager (its
// progress window and questions) to the temporary copy of the Temp folder, and the target gets
// that file's URL and copies it. File managers under X11 (XDND) and Wayland (the data-device
// protocol) both ask for the data only at the drop, through Qt, so one mechanism serves both. A
// failed download answers no data: the drop fails and no file appears. "text/x-moz-url" carries
// the loopback URL under which the local server streams the file, for targets that take links.
//
// GUI thread. The download keeps the event loop running while it waits.
class TDropRemoteObjectSource {
  public:
    std::string RemoteUser; // the friend's user id
    // The conversation the file is read in: the one-to-one chat's where the friend offered it (he
    // serves it in no other); empty: his shares, or an offer of a group chat, through the
    // file-share client's conversation.
    std::string ConversationId;
    std::string Filename; // the file's name only
    std::int64_t FileId = 0;
    TDateTime FileDate = 0;
    std::int64_t Size = 0;

    // The drop results of Execute.
    enum TResult : int { drCopied = 0, drMoved = 1, drLinked = 2, drCancelled = 3 };

    // Runs the drag from source (the copy effect) and answers how it ended.
    int Execute(QWidget* source) const;
    // Puts the file on the clipboard; it is fetched when pasted.
    void CopyToClipboard() const;
    // The data the drag and the clipboard carry (the caller owns it).
    QMimeData* MakeMimeData() const;

    // The temporary copy: the Temp folder's user id + "_" + file id + "_" + file name; empty when
    // the friend's name or id cannot name a file there (a separator, "..", a control character).
    std::string TemporaryPath() const;
    // Downloads the file to targetPath and waits for the end; true when it arrived whole. The
    // request is removed from the manager in every case.
    bool DownloadFile(const std::string& targetPath) const;
    // The loopback URL of the streamed file (naming the conversation when there is one).
    std::string StreamUrl() const;
};
