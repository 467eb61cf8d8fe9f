// The chat window's items and menus: files offered in the chat (open, copy, save, properties,
// drag out), pasting and dropping files and text, and the editors' text menus.
#include "desktop/chat/chatform.h"

#include "chat/chatformcontroller.h"
#include "chat/chathtml.h"
#include "chat/receiverids.h"
#include "common/base/datetime.h"
#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/settings/transportsettings.h"
#include "common/xml/xmlutils.h"
#include "desktop/chat/chatmanager.h"
#include "desktop/chat/dropremoteobjectsource.h"
#include "desktop/chat/propertiesform.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/dialogs/savedialogfrm.h"
#include "desktop/dialogs/skindatamodule.h"
#include "desktop/downloads/friendfilenames.h"
#include "network/peerdocument.h"
#include "sharing/downloadmanager.h"
#include "sharing/openwithprogram.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QUrl>

#include <filesystem>

namespace {

// Both PasteInto and HandleDrop hold to this limit, and they refuse the batch as a whole: 10 files
// are offered, while with 11 the user gets the TooManyFiles error and none of them is offered.
constexpr int kMaxPastedFiles = 10;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The local files a drag or the clipboard carries (empty when any entry is not a local file).
QStringList LocalFiles(const QMimeData* data) {
    // One entry that is not a local file empties the result, so a drag of two files and a web link
    // counts as no files at all. Callers read the empty list as "not a file transfer": PasteInto
    // goes on to the text, HandleDrop refuses. Null data gives the same empty list.
    QStringList files;
    if (data == nullptr || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        files << url.toLocalFile();
    }
    return files;
}

// A drag or clipboard entry of ours that names a friend's file: never offered back into a chat.
bool IsRemoteFileData(const QMimeData* data) {
    // The mark is the text/x-moz-url format without text beside it. Qt also reports text when the
    // data holds a URL list, so ordinary file lists do not match here.
    return data != nullptr && data->formats().contains(QStringLiteral("text/x-moz-url")) && !data->hasText();
}

// This decides whether Paste is enabled when a menu is built. The clipboard can change while the
// menu is open, so PasteInto reads and checks the data again when the entry is chosen.
bool ClipboardHasTextOrFiles() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data != nullptr && (data->hasText() || !LocalFiles(data).isEmpty());
}

// The entity types a friend's file is streamed for instead of downloaded.
bool IsStreamedType(const std::string& type) {
    return type == "video" || type == "audio" || type == "officedoc";
}

// An installed OnOpenFile hook takes over completely: its result is returned as it is, and a false
// from it does not lead to a second try with OpenWithProgram.
bool OpenFileOrUrl(const std::string& fileOrUrl) {
    if (ChatManagerInstance().OnOpenFile)
        return ChatManagerInstance().OnOpenFile(fileOrUrl);
    return OpenWithProgram(fileOrUrl, false, "");
}

} // namespace

// ---- finding items ----------------------------------------------------------------------------

TChatFrm::TItemAt TChatFrm::ItemAtPosition(QTextEdit* editor, int position) const {
    // Tries two cursor positions and returns the first picture that is an emoticon or an item
    // known to the controller. The item data comes from the controller's record of the picture
    // name; the alternative text is passed along in Alt and decides nothing.
    TItemAt found;
    QTextDocument* document = editor->document();
    // The picture is the character after the position (or before it, at a line's end).
    for (const int at : {position + 1, position}) {
        // QTextCursor::charFormat describes the character before the cursor, so position 0 has
        // nothing to look at. With a picture as character 5, a call with position 5 tests cursor
        // position 6 and finds it; a call with position 6 tests 7, sees no picture, then tests 6
        // and finds the same one.
        if (at <= 0 || at > document->characterCount())
            continue;
        QTextCursor cursor(document);
        cursor.setPosition(at);
        const QTextCharFormat format = cursor.charFormat();
        if (!format.isImageFormat())
            continue;
        const QUrl source(format.toImageFormat().name());
        const QString alt = format.property(QTextFormat::ImageAltText).toString();
        // The cursor stands behind the picture, so the picture itself starts one earlier.
        // RemoveItem starts its deletion at this value.
        found.Position = at - 1;
        found.Alt = alt;
        if (source.scheme() == QLatin1String("qvemoticon")) {
            found.Found = true;
            found.Emoticon = true;
            return found;
        }
        if (source.scheme() != QLatin1String(kItemScheme))
            continue;
        // The decoded path is the key under which the controller knows the item. The prefix
        // chooses the lookup, and the lookup must succeed as well; a name the controller does not
        // know is passed over like a picture of another scheme.
        const std::string picture = source.path(QUrl::FullyDecoded).toStdString();
        // Whose item it is follows from the picture name this window gave it, never from the
        // item's text: a friend's line cannot make its item one of ours.
        if (picture.rfind("own_", 0) == 0 && FController->OwnItem(picture, found.Item)) {
            found.Found = true;
            found.Own = true;
            return found;
        }
        if (picture.rfind("item_", 0) == 0 && FController->ReceivedItem(picture, found.Item)) {
            found.Found = true;
            return found;
        }
    }
    // A fresh value is returned instead of found, because a picture that matched no item may
    // already have filled in its Position and Alt.
    return TItemAt{};
}

TChatFrm::TItemAt TChatFrm::ItemAtPoint(QTextEdit* editor, const QPoint& viewportPoint) const {
    // hitTest works in document coordinates, so the scroll offsets are added to the viewport
    // point: with the view scrolled down by 300, a click at y 40 is looked up at y 340. ExactHit
    // gives -1 beside the text, so a click on empty space selects no item.
    const int position = editor->document()->documentLayout()->hitTest(
        viewportPoint + QPoint(editor->horizontalScrollBar()->value(), editor->verticalScrollBar()->value()),
        Qt::ExactHit);
    if (position < 0)
        return {};
    return ItemAtPosition(editor, position);
}

// The whole text block is searched, so one item picture protects the entire line, wherever in it
// the position lies. Emoticons have another scheme and leave their line editable.
bool TChatFrm::InItemLine(int position) const {
    const QTextBlock block = htmlResponse->document()->findBlock(position);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        if (format.isImageFormat() &&
            QUrl(format.toImageFormat().name()).scheme() == QLatin1String(kItemScheme))
            return true;
    }
    return false;
}

// The item is kept as a copy, and its Position is not adjusted when the document changes later.
// Select the item again after an edit and before an action such as RemoveItem that uses the
// position.
void TChatFrm::SelectItem(QTextEdit* editor, const TItemAt& item) {
    FSelected = item;
    FSelectedEditor = editor;
}

// ---- menus ------------------------------------------------------------------------------------

void TChatFrm::ItemMenuRequested(QTextEdit* editor, const QPoint& point) {
    const TItemAt item = ItemAtPoint(editor, point);
    QMenu* menu = nullptr;
    if (item.Found) {
        // The selection must be made before the menu is built: BuildItemMenu reads FSelected to
        // choose and enable its entries, and the actions read it again when they run.
        SelectItem(editor, item);
        menu = BuildItemMenu(editor);
    } else {
        menu = BuildTextMenu(editor);
    }
    // BuildItemMenu returns null for an emoticon in the chat view, where there is nothing to
    // offer.
    if (menu == nullptr)
        return;
    // popup returns at once while the menu stays open, so the menu cannot be freed here. Without
    // this attribute each right click would leave one more menu as a child of the window until the
    // window closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(editor->viewport()->mapToGlobal(point));
}

QMenu* TChatFrm::BuildItemMenu(QTextEdit* editor) {
    auto* menu = new QMenu(this);
    menu->setObjectName("pmItem");
    const bool reply = editor == htmlResponse;
    // The menu is the context object of the connection, so the stored lambdas go away together
    // with it. The action is returned so that the caller can still disable it.
    const auto add = [menu](const QString& caption, const std::function<void()>& run) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(caption);
        QObject::connect(action, &QAction::triggered, menu, run);
        return action;
    };
    if (FSelected.Emoticon) {
        // An emoticon offers only Remove, and only in the reply.
        if (!reply)
            return nullptr;
        add(tr("Remove"), [this] { RemoveItem(); });
        return menu;
    }
    add(tr("Open"), [this] { OpenItem(); });
    add(tr("Copy"), [this] { CopyItem(); });
    if (reply) {
        add(tr("Cut"), [this] { CutItem(); });
        add(tr("Remove"), [this] { RemoveItem(); });
    }
    add(tr("Paste"), [this, editor] {
        PasteInto(editor, QGuiApplication::clipboard()->mimeData());
    })->setEnabled(ClipboardHasTextOrFiles());
    // Folders are greyed out because SaveItemAs handles single files and returns without a word
    // for a folder. A cancelled dialog or an empty folder name leaves everything as it was.
    add(tr("Copy to Folder"), [this] {
        TSaveDialogFrm dialog(this);
        if (dialog.exec() == QDialog::Accepted && !dialog.Folder().isEmpty())
            SaveItemAs(dialog.Folder());
    })->setEnabled(!FSelected.Item.IsFolder());
    add(tr("Properties"), [this] { ShowItemProperties(); });
    return menu;
}

// Works in two steps: wanted names the captions that fit the editor and the selection, then the
// table below supplies their order, action and state. Captions are matched as exact strings, so a
// new entry needs the same spelling in both places or it silently stays out of the menu.
QMenu* TChatFrm::BuildTextMenu(QTextEdit* editor) {
    const bool reply = editor == htmlResponse;
    // The text is copied now, so Copy, Make File to Paste and the searches use what was selected
    // when the menu was built. Cut and Delete remove whatever the editor has selected when they
    // are chosen.
    const QString captured = editor->textCursor().selectedText();
    const bool selection = !captured.isEmpty();
    QStringList wanted;
    if (!selection)
        wanted << "Select All"
               << "Paste";
    else if (reply)
        wanted << "Copy"
               << "Cut"
               << "Paste"
               << "Make File to Paste"
               << "Delete"
               << "Select All"
               << "Search the Web"
               << "Search Quorvel for...";
    else
        wanted << "Copy"
               << "Paste"
               << "Make File to Paste"
               << "Select All"
               << "Search the Web"
               << "Search Quorvel for...";
    // Searching friends' files is the Find window's: without one to open, the entry is not shown.
    const auto searchFiles = ChatManagerInstance().OnSearchFiles;
    if (!searchFiles)
        wanted.removeAll("Search Quorvel for...");

    auto* menu = new QMenu(this);
    menu->setObjectName("pmText");
    // Cut and Delete are greyed out while the reply's cursor stands in an item line, since they
    // could leave half of the item's name and size behind. Items are taken out through RemoveItem.
    // For the chat view the flag stays false, as its menu has neither entry.
    const bool protectedLine = reply && InItemLine(editor->textCursor().position());
    struct TEntry {
        const char* Caption;
        std::function<void()> Run;
        bool Enabled;
        bool SeparatorBefore;
    };
    // The menu follows this order, not that of wanted: "Select All", "Paste" without a selection
    // appears as Paste, a separator, Select All.
    const std::vector<TEntry> entries = {
        {"Copy", [captured] { QGuiApplication::clipboard()->setText(captured); }, true, false},
        {"Cut",
         [editor, captured] {
             QGuiApplication::clipboard()->setText(captured);
             editor->textCursor().removeSelectedText();
         },
         !protectedLine, false},
        {"Paste", [this, editor] { PasteInto(editor, QGuiApplication::clipboard()->mimeData()); },
         ClipboardHasTextOrFiles(), false},
        {"Make File to Paste", [this, captured] { MakeFileToPaste(captured); }, true, false},
        {"Delete", [editor] { editor->textCursor().removeSelectedText(); }, !protectedLine, false},
        {"Select All", [editor] { editor->selectAll(); }, true, true},
        {"Search the Web",
         [captured] {
             // The selection is escaped because it becomes part of a query string, where a
             // character such as & would otherwise end the search text.
             QDesktopServices::openUrl(QUrl(QStringLiteral("https://search.yahoo.com/search?p=") +
                                            Q(UrlEscape(captured.toStdString()))));
         },
         true, true},
        {"Search Quorvel for...",
         [searchFiles, captured] {
             if (searchFiles)
                 searchFiles(captured);
         },
         true, false},
    };
    bool shownBefore = false;
    bool separatorPending = false;
    for (const TEntry& entry : entries) {
        // The separator is noted even when its own entry is not wanted, and is drawn before the
        // next entry that is shown. Without a selection, Search the Web sets the flag but nothing
        // follows, so the menu does not end in a separator; shownBefore likewise prevents one at
        // the top.
        if (entry.SeparatorBefore && shownBefore)
            separatorPending = true;
        if (!wanted.contains(QString::fromLatin1(entry.Caption)))
            continue;
        if (separatorPending)
            menu->addSeparator();
        separatorPending = false;
        QAction* action = menu->addAction(tr(entry.Caption));
        // The object name keeps the untranslated caption, so an action can be found by the same
        // name in every language.
        action->setObjectName(QString::fromLatin1(entry.Caption));
        action->setEnabled(entry.Enabled);
        connect(action, &QAction::triggered, menu, entry.Run);
        shownBefore = true;
    }
    return menu;
}

// Writes the text to a file in the temporary folder and puts that file on the clipboard, so that a
// later paste into a chat goes through the file branch of PasteInto.
void TChatFrm::MakeFileToPaste(const QString& text) {
    QString stamp = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    // The locale's short form may contain "/", which would be read as a folder in the path below.
    // For example "1/2/24 3:05 PM" becomes "1224 305 PM".
    stamp.remove('/').remove(':');
    const QString folder = Q(TPathInfo().GetTempPath());
    std::error_code error;
    // The error is not looked at here: if the folder could not be made, opening the file fails and
    // the user gets the message below.
    std::filesystem::create_directories(folder.toStdString(), error);
    const QString path = folder + "/ChatText_" + stamp + ".txt";
    QSaveFile file(path);
    // QSaveFile puts the file in place only at commit, so a failed write leaves no half-written
    // file under this name. An empty text writes 0 bytes, which is not a failure; only a negative
    // result is.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        ShowItemError(tr("The text could not be written to a file to paste."));
        return;
    }
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(path)});
    // The file managers' own mark of a cut file.
    mime->setData(QStringLiteral("x-special/gnome-copied-files"),
                  "cut\n" + QUrl::fromLocalFile(path).toEncoded());
    // The clipboard takes ownership of the data object, so it must not be deleted or changed
    // afterwards.
    QGuiApplication::clipboard()->setMimeData(mime);
}

// ---- pasting and dropping ---------------------------------------------------------------------

void TChatFrm::PasteInto(QTextEdit* editor, const QMimeData* mimeData) {
    if (mimeData == nullptr || IsRemoteFileData(mimeData))
        return;
    const bool reply = editor == htmlResponse;
    // Files are tested before text because Qt also reports text for a list of URLs; in the other
    // order, pasted files would arrive as their addresses.
    const QStringList files = LocalFiles(mimeData);
    if (!files.isEmpty()) {
        if (files.size() > kMaxPastedFiles) {
            ShowChatError(TChatError::TooManyFiles);
            return;
        }
        // The second argument is sendNow: files pasted into the reply wait there for the user to
        // send them, files pasted into the chat view go out at once.
        OfferFiles(files, !reply);
        return;
    }
    if (!mimeData->hasText())
        return;
    const QString text = mimeData->text();
    if (reply) {
        // Typing text into an item line would mix it with the item's name and size, which
        // RemoveItem deletes up to the end of the line. The paste is dropped without a message.
        if (InItemLine(htmlResponse->textCursor().position()))
            return;
        // Plain text: nothing pasted is ever read as markup.
        htmlResponse->textCursor().insertText(text);
        return;
    }
    // Both the id and the text are escaped before they are set into markup, so a pasted "<b>" is
    // shown as those characters.
    const std::string html = "<p><span class=\"name\">" + HtmlEscape(FController->OwnId()) +
                             " says: </span></p><p>" + HtmlEscape(text.toStdString()) + "</p>";
    // The time stamp is put in front for this window's own view; SendHtml is given the line
    // without it.
    InsertHtml(1, FController->TimeStampHtml() + html);
    FController->SendHtml(html);
}

// Expects a drag enter, drag move or drop event, which all derive from QDropEvent; whatever is not
// enter or move is treated as the drop. It returns true on every path, also when it refuses, to
// tell the caller that the event has been dealt with.
bool TChatFrm::HandleDrop(QTextEdit* editor, QEvent* event) {
    auto* drop = static_cast<QDropEvent*>(event);
    const QMimeData* mimeData = drop->mimeData();
    const bool reply = editor == htmlResponse;
    // A drag of our own: a friend's item never goes back into a chat, an own item only into the
    // reply.
    const bool ownDragAllowed = FOwnDrag == 0 || (FOwnDrag == 1 && reply);
    const QStringList files = LocalFiles(mimeData);
    const bool accepted = ownDragAllowed && !IsRemoteFileData(mimeData) && !files.isEmpty();
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        if (accepted) {
            // The action is set to copy whatever the source proposes, so a source that offers a
            // move is not told to remove its file after the drop.
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    if (!accepted) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    // The count is checked only at the drop itself, so 11 files look acceptable while they are
    // dragged over the editor and the error comes once they are released.
    if (files.size() > kMaxPastedFiles) {
        ShowChatError(TChatError::TooManyFiles);
        return true;
    }
    OfferFiles(files, !reply);
    return true;
}

// ---- item actions -----------------------------------------------------------------------------

TDropRemoteObjectSource TChatFrm::RemoteSourceOf(const TChatItem& item) const {
    // Gathers what is needed to fetch the item later; nothing is requested from the friend here.
    // ConversationId keeps its default unless the condition below holds, and DownloadItem hands
    // that value on to the download manager. Metadata[2] is read only after checking that there
    // are at least three entries.
    TDropRemoteObjectSource source;
    source.RemoteUser = item.Owner;
    // A one-to-one chat's items are fetched in the chat itself. A group chat's conversation serves
    // no file (its participants share its keys), even once all but one left, so its items come
    // through a conversation of our own with the friend, where we are proven.
    if (FController->Participants().Count() == 1 && !FController->Participants().WasGroup())
        source.ConversationId = FController->ConversationId();
    source.Filename = item.FileName();
    source.FileId = item.FileId;
    source.Size = item.Size;
    // The friend's modification date when the item has one, else now.
    source.FileDate =
        item.Metadata.size() > 2 && !item.Metadata[2].empty() ? YMDTextToDateTime(item.Metadata[2]) : Now();
    return source;
}

void TChatFrm::DownloadItem(const TChatItem& item, const QString& target, bool openAfter) {
    const TDropRemoteObjectSource source = RemoteSourceOf(item);
    const std::string path = target.isEmpty() ? source.TemporaryPath() : target.toStdString();
    // These values come with the friend's item and are checked before use. The id is narrowed to
    // 32 bits below, so 2147483648, one above INT32_MAX, is refused instead of turning into
    // another number. A size of 0 is allowed: an empty file can be fetched.
    if (path.empty() || item.FileId < 0 || item.FileId > INT32_MAX || item.Size < 0) {
        ShowItemError(tr("This item cannot be fetched from your friend."));
        return;
    }
    const std::filesystem::path file(path);
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    // The path is split for the request: "/a/b/c.txt" gives the folder "/a/b" here and the file
    // name "c.txt" in AddFile. The request is created by the manager and is not deleted here.
    TDownloadRequest* request = DownloadManagerInstance()->CreateRequest(
        item.Owner, file.parent_path().string(), "", false, openAfter, source.ConversationId);
    request->AddFile(file.filename().string(), static_cast<std::int32_t>(item.FileId), source.FileDate,
                     item.Size);
    request->Start(false);
}

// The order of the tests matters. Own items open from their local path, whether file or folder; a
// friend's folder must be caught before the last step, which would try to download it as a file.
void TChatFrm::OpenItem() {
    if (!FSelected.Found || FSelected.Emoticon)
        return;
    const TChatItem& item = FSelected.Item;
    if (FSelected.Own) {
        OpenFileOrUrl(item.Path);
        return;
    }
    if (item.IsFolder()) {
        // The friend's shares, by his user id.
        if (ChatManagerInstance().OnBrowseFriend)
            ChatManagerInstance().OnBrowseFriend(Q("\\" + item.Owner + "\\"));
        return;
    }
    // The size must be above 0 for streaming: an audio item of 0 bytes goes to DownloadItem like
    // other files, into the temporary copy that is opened once it is there.
    if (!item.Metadata.empty() && IsStreamedType(item.Metadata[0]) && item.Size > 0) {
        // Media and office documents are streamed by the local server to their program.
        OpenFileOrUrl(RemoteSourceOf(item).StreamUrl());
        return;
    }
    DownloadItem(item, QString(), true);
}

void TChatFrm::CopyItem() {
    if (!FSelected.Found || FSelected.Emoticon)
        return;
    // An own item is copied as a file URL, the form LocalFiles recognises, so it can be pasted
    // back into a chat as a file.
    if (FSelected.Own) {
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(Q(FSelected.Item.Path))});
        QGuiApplication::clipboard()->setMimeData(mime);
        return;
    }
    // An empty temporary path means there is no place to fetch the item to, so the user is told
    // and the clipboard keeps its content.
    if (RemoteSourceOf(FSelected.Item).TemporaryPath().empty()) {
        GetSkinMessage().MessageDlg(tr("Cannot open file as it is currently being downloaded"),
                                    TMsgDlgType::mtError, MsgBtn(TMsgDlgBtn::mbOK), 0);
        return;
    }
    RemoteSourceOf(FSelected.Item).CopyToClipboard();
}

// Copying has to come first, because RemoveItem clears the selection that CopyItem reads. For an
// emoticon the copy does nothing and only the removal takes effect.
void TChatFrm::CutItem() {
    CopyItem();
    RemoveItem();
}

void TChatFrm::RemoveItem() {
    // Removal works in the reply alone. In the chat view a friend's item brings the warning, while
    // an own item or an emoticon is left in place without a message.
    if (!FSelected.Found || FSelectedEditor != htmlResponse) {
        if (FSelected.Found && !FSelected.Own && !FSelected.Emoticon)
            GetSkinMessage().MessageDlg(tr("Cannot Remove Remote File"), TMsgDlgType::mtWarning,
                                        MsgBtn(TMsgDlgBtn::mbOK), 0);
        return;
    }
    if (!FSelected.Own && !FSelected.Emoticon) {
        GetSkinMessage().MessageDlg(tr("Cannot Remove Remote File"), TMsgDlgType::mtWarning,
                                    MsgBtn(TMsgDlgBtn::mbOK), 0);
        return;
    }
    // The picture, and for an item the name and size line after it, up to the end of its line.
    QTextCursor cursor(htmlResponse->document());
    cursor.setPosition(FSelected.Position);
    // The edit block makes the removal one step for undo.
    cursor.beginEditBlock();
    if (FSelected.Emoticon) {
        // An emoticon is a single character: at position 5 the selection runs from 5 to 6, and the
        // text after it stays.
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    } else {
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    cursor.endEditBlock();
    // The stored position now points at other text, so the selection is cleared; a second call
    // then returns at the first test instead of deleting what moved up.
    FSelected = TItemAt{};
}

void TChatFrm::SaveItemAs(const QString& folder) {
    if (!FSelected.Found || FSelected.Emoticon || FSelected.Item.IsFolder())
        return;
    const TChatItem& item = FSelected.Item;
    // The name is appended to the chosen folder below, so it is checked first, for own and
    // friends' items alike, before a target path is built from it.
    if (!IsConfinedName(item.FileName())) {
        ShowItemError(tr("This item's name cannot be used for a file here."));
        return;
    }
    // A long name is shortened as every window shortens a friend's file name, keeping its extension.
    const std::string name = FSelected.Own ? item.FileName() : SafeFileName(item.FileName());
    const QString target = folder + "/" + Q(name);
    if (FSelected.Own) {
        std::error_code error;
        // A file of the same name in the folder is overwritten without asking. The form with an
        // error code is used so that a failure reaches the user as a message and not as an
        // exception.
        std::filesystem::copy_file(item.Path, target.toStdString(),
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error)
            GetSkinMessage().MessageDlg(Q(error.message()), TMsgDlgType::mtError, MsgBtn(TMsgDlgBtn::mbOK),
                                        0);
        return;
    }
    DownloadItem(item, target, false);
}

void TChatFrm::ShowItemProperties() {
    if (!FSelected.Found || FSelected.Emoticon)
        return;
    const TChatItem& item = FSelected.Item;
    // The properties window gets the values by position, so the order is fixed: seven entries from
    // the tag to the size, then the metadata, whose first entry is therefore lines[7].
    std::vector<std::string> lines = {kItemAltTag,
                                      item.Path,
                                      item.TypeName,
                                      item.Owner,
                                      item.Thumbnail,
                                      std::to_string(item.FileId),
                                      std::to_string(item.Size)};
    lines.insert(lines.end(), item.Metadata.begin(), item.Metadata.end());
    // The chat window is the parent, so the properties window is freed with it at the latest.
    auto* properties = new TPropertiesFrm(this);
    properties->ShowItemProperties(item.Path, lines);
}

void TChatFrm::StartItemDrag(const TItemAt& item) {
    // A drag runs its own event loop, during which further mouse moves can arrive here; a set flag
    // keeps them from starting a second drag inside the first.
    if (FOwnDrag != 0 || item.Emoticon)
        return;
    if (item.Own) {
        // Set before the drag starts, because HandleDrop reads it while exec is still running to
        // tell a drag of our own from one that comes from outside.
        FOwnDrag = 1;
        auto* drag = new QDrag(htmlChat);
        auto* mime = new QMimeData;
        mime->setText(Q(item.Item.Path));
        drag->setMimeData(mime);
        // Offering nothing but a copy keeps the drop target from moving the user's file away.
        drag->exec(Qt::CopyAction);
        // exec returns after a drop and after a cancel, and the flag must be reset in both cases.
        // Left at 1, it would block later item drags and make the chat view refuse files from
        // outside.
        FOwnDrag = 0;
        return;
    }
    if (item.Item.IsFolder())
        return;
    // With the value 2, HandleDrop refuses the item over both editors for as long as Execute runs.
    FOwnDrag = 2;
    RemoteSourceOf(item.Item).Execute(htmlChat);
    FOwnDrag = 0;
}
