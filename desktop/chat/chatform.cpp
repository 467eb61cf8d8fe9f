/*
 * Builds the chat window in plain Qt widgets and ties it to a TChatFormController, which runs the
 * conversation. Control goes both ways: the window gives the controller a set of host callbacks
 * for showing, hiding, closing and reporting errors, and subscribes to its events to add lines,
 * participant rows and the typing line. A reply goes from the editor through the sanitiser into
 * the chat view and then to the controller, while most editing rules, drags and drops are decided
 * in eventFilter. The callbacks hold the window's pointer, so the controller is made after the
 * widgets and destroyed before them. FHiddenIncoming is shared by the host callbacks and
 * OpenIncomingConversation, and keeps an incoming conversation counted as not visible until it is
 * shown.
 */
#include "desktop/chat/chatform.h"

#include "chat/basechatutils.h"
#include "chat/chatformcontroller.h"
#include "chat/chathtml.h"
#include "chat/receiverids.h"
#include "chat/wavfiles.h"
#include "common/base/debuglog.h"
#include "common/xml/xmlutils.h"
#include "desktop/chat/emoticonpictures.h"
#include "desktop/chat/friendsselectionform.h"
#include "desktop/chat/personrow.h"
#include "desktop/chat/quorvelemoticons.h"
#include "desktop/controls/themeicon.h"
#include "desktop/dialogs/opendialogfrm.h"
#include "desktop/dialogs/saveasdialogfrm.h"
#include "desktop/dialogs/skindatamodule.h"
#include "desktop/downloads/newsystemimages.h"
#include "desktop/friends/contactrec.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Rows are found by the user id kept under this role, not by the name they display. The status and
// online roles of TPersonRowDelegate sit on the same items, so this value must stay different from
// theirs.
constexpr int kUserIdRole = Qt::UserRole;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

TChatFrm::TChatFrm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("ChatFrm");
    // Closing deletes the window, so it has to be created with new, and nobody may use a pointer
    // to it after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Secure Chat"));

    // Each step uses what the steps before it made: the widgets, then the layout that places
    // them, then the controller whose events reach them.
    BuildViews();
    BuildParticipantParts();
    BuildButtons();
    // The format row places btnEmoticons and both bsSkin buttons, so BuildButtons has to run
    // before this line.
    LayOut(BuildFormatRow());
    BuildEmoticons();
    ConnectButtons();
    MakeController();
    ConnectController();
    htmlResponse->setFocus();
}

// The chat view and the reply editor, with what items need of them: icons, clicks, drags, drops
// and the item menu.
void TChatFrm::BuildViews() {
    auto* chatDocument = new TChatDocument(this);
    // A document's default style sheet affects only HTML inserted after it is set, so it is set
    // here, before the first line can arrive.
    chatDocument->setDefaultStyleSheet(ChatStyleSheet());
    htmlChat = new QTextBrowser(this);
    htmlChat->setObjectName("htmlChat");
    htmlChat->setDocument(chatDocument);
    htmlChat->setReadOnly(true);
    // With links open, a click would make the browser load the target in place of the
    // conversation.
    htmlChat->setOpenLinks(false);
    htmlChat->setOpenExternalLinks(false);

    htmlResponse = new QTextEdit(this);
    htmlResponse->setObjectName("htmlResponse");
    auto* replyDocument = new TChatDocument(htmlResponse);
    htmlResponse->setDocument(replyDocument);
    // An item without a thumbnail shows its kind's icon (a folder the folder's).
    for (TChatDocument* document : {chatDocument, replyDocument})
        document->OnItemIcon = [this](const QString& picture) { return ItemKindIcon(picture); };
    htmlResponse->setAcceptRichText(true);
    // Key events reach the editor itself while mouse and drop events reach its viewport, so the
    // reply editor is filtered twice; eventFilter tells the two apart by the watched object.
    htmlResponse->installEventFilter(this);
    // Items are clicked, dragged and dropped on the editors' viewports.
    for (QTextEdit* editor : {static_cast<QTextEdit*>(htmlChat), htmlResponse}) {
        editor->viewport()->installEventFilter(this);
        editor->viewport()->setAcceptDrops(true);
        editor->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(editor, &QWidget::customContextMenuRequested, this,
                [this, editor](const QPoint& point) { ItemMenuRequested(editor, point); });
    }
}

// The headings, the participant list and the typing line.
void TChatFrm::BuildParticipantParts() {
    lblChatFriends1 = new QLabel(tr("Secure Chat"), this);
    lblChatFriends1->setObjectName("lblChatFriends1");
    lblChatFriends1->setTextFormat(Qt::PlainText);
    lblchatFriends2 = new QLabel(tr("Secure Chat"), this);
    lblchatFriends2->setObjectName("lblchatFriends2");
    lblchatFriends2->setTextFormat(Qt::PlainText);
    osContacts = new QListWidget(this);
    osContacts->setObjectName("osContacts");
    osContacts->setIconSize(QSize(TPersonRowDelegate::kPictureSide, TPersonRowDelegate::kPictureSide));
    osContacts->setItemDelegate(new TPersonRowDelegate(osContacts));
    // Friends dragged from the main window's list join the conversation; rows are not dragged out.
    osContacts->setAcceptDrops(true);
    osContacts->setDragEnabled(false);
    // Drops are delivered to the viewport, so the filter goes there; eventFilter then answers them
    // instead of the list widget.
    osContacts->viewport()->installEventFilter(this);
    lblFriendIsTyping = new QLabel(this);
    lblFriendIsTyping->setObjectName("lblFriendIsTyping");
    lblFriendIsTyping->setTextFormat(Qt::PlainText);
    lblFriendIsTyping->hide();
    ImgFriendIsTyping = new QLabel(this);
    ImgFriendIsTyping->setObjectName("ImgFriendIsTyping");
    ImgFriendIsTyping->setPixmap(ThemeIcon("document-edit").pixmap(16, 16));
    ImgFriendIsTyping->hide();
}

void TChatFrm::BuildButtons() {
    btnSend = new QPushButton(tr("Send"), this);
    btnSend->setObjectName("btnSend");
    btnEmoticons = new QPushButton(this);
    btnEmoticons->setObjectName("btnEmoticons");
    btnEmoticons->setIcon(QIcon(EmoticonPixmap(0, 20)));
    btnEmoticons->setToolTip(tr("Emoticons"));
    btnAdd = new QPushButton(tr("Add"), this);
    btnAdd->setObjectName("btnAdd");
    bsSkinButton1 = new QPushButton(tr("Share While You Chat"), this);
    bsSkinButton1->setObjectName("bsSkinButton1");
    bsSkinButton2 = new QPushButton(tr("Save"), this);
    bsSkinButton2->setObjectName("bsSkinButton2");
}

// The row above the reply editor: bold, italic and underline (actions with their shortcuts, and
// buttons that follow them), emoticons, sharing and saving.
QHBoxLayout* TChatFrm::BuildFormatRow() {
    struct TFormat {
        const char* Name;
        const char* Hint;
        QKeySequence Keys;
        std::function<void(bool)> Apply;
    };
    const TFormat formats[] = {
        {"psBoldAction1", "Boldface", QKeySequence::Bold,
         [this](bool on) { htmlResponse->setFontWeight(on ? QFont::Bold : QFont::Normal); }},
        {"psItalicAction1", "Italic", QKeySequence::Italic,
         [this](bool on) { htmlResponse->setFontItalic(on); }},
        {"psUnderlineAction1", "Underline", QKeySequence::Underline,
         [this](bool on) { htmlResponse->setFontUnderline(on); }},
    };
    // The row has no parent here; LayOut takes it over when it adds it to the reply layout.
    auto* formatRow = new QHBoxLayout;
    for (const TFormat& format : formats) {
        auto* action = new QAction(tr(format.Hint), this);
        action->setObjectName(format.Name);
        action->setCheckable(true);
        action->setShortcut(format.Keys);
        // The shortcut works while the focus is in this window or one of its children, so it also
        // works from inside the reply editor. It needs the addAction call below, which ties the
        // action to the window.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // The function is copied into the lambda because the formats array is gone once this
        // method returns.
        connect(action, &QAction::toggled, this, [this, apply = format.Apply](bool on) {
            // Item lines keep their form: no bold, italic or underline there.
            if (!InItemLine(htmlResponse->textCursor().position()))
                apply(on);
        });
        addAction(action);
        auto* button = new QPushButton(tr(format.Hint).left(1), this);
        button->setToolTip(tr(format.Hint));
        button->setCheckable(true);
        // Button and action mirror each other without looping, because toggled is emitted only on
        // a real change. A click checks the button, which checks the action, which applies the
        // format and checks the button again; that last call changes nothing and the chain ends.
        connect(button, &QPushButton::toggled, action, &QAction::setChecked);
        connect(action, &QAction::toggled, button, &QPushButton::setChecked);
        formatRow->addWidget(button);
    }
    formatRow->addWidget(btnEmoticons);
    formatRow->addStretch();
    formatRow->addWidget(bsSkinButton1);
    formatRow->addWidget(bsSkinButton2);
    return formatRow;
}

// The reply panel under the chat view in a splitter on the left, the participants on the right,
// and the window's first size.
void TChatFrm::LayOut(QHBoxLayout* formatRow) {
    auto* replyRow = new QHBoxLayout;
    replyRow->addWidget(htmlResponse, 1);
    replyRow->addWidget(btnSend);
    auto* panelReply = new QWidget(this);
    panelReply->setObjectName("panelReply");
    auto* replyLayout = new QVBoxLayout(panelReply);
    replyLayout->setContentsMargins(0, 0, 0, 0);
    replyLayout->addLayout(formatRow);
    replyLayout->addLayout(replyRow);
    panelReply->setMinimumHeight(fontMetrics().height() * 5);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(htmlChat);
    splitter->addWidget(panelReply);
    // The reply panel keeps a stretch factor of 0, so height gained by enlarging the window goes
    // to the chat view.
    splitter->setStretchFactor(0, 3);

    auto* typingRow = new QHBoxLayout;
    typingRow->addWidget(ImgFriendIsTyping);
    typingRow->addWidget(lblFriendIsTyping, 1);
    auto* left = new QVBoxLayout;
    left->addWidget(lblChatFriends1);
    left->addWidget(splitter, 1);
    left->addLayout(typingRow);

    auto* panelFriends = new QWidget(this);
    panelFriends->setObjectName("panelFriends");
    auto* friendsLayout = new QVBoxLayout(panelFriends);
    friendsLayout->setContentsMargins(0, 0, 0, 0);
    friendsLayout->addWidget(lblchatFriends2);
    friendsLayout->addWidget(osContacts, 1);
    friendsLayout->addWidget(btnAdd);
    panelFriends->setMinimumWidth(fontMetrics().averageCharWidth() * 22);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addWidget(panelFriends);
    // Sizes are counted in characters and text lines, here 80 by 24, so the window grows with the
    // user's font.
    resize(fontMetrics().averageCharWidth() * 80, fontMetrics().height() * 24);
}

void TChatFrm::BuildEmoticons() {
    FEmoticons = std::make_unique<TEmoticons>();
    FEmoticons->Images = EmoticonImageList();
    FEmoticons->GridWidth = 6;
    FEmoticons->ButtonWidth = 40;
    FEmoticons->ButtonHeight = 40;
    FEmoticons->Button = btnEmoticons;
    // The pick goes to the reply editor. The callback holds this window's pointer, which is sound
    // because FEmoticons belongs to the window.
    FEmoticons->OnPicked = [this](TEmoticons& sender) { InsertPickedEmoticon(*htmlResponse, sender.Index); };
}

void TChatFrm::ConnectButtons() {
    connect(btnSend, &QPushButton::clicked, this, [this] { btnSendClick(); });
    connect(btnEmoticons, &QPushButton::clicked, this, [this] { FEmoticons->Popup(); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(bsSkinButton2, &QPushButton::clicked, this, [this] { SaveChatClick(); });
    connect(bsSkinButton1, &QPushButton::clicked, this, [this] { ShareWhileYouChatClick(); });
}

// The controller, with what it may do to the window.
void TChatFrm::MakeController() {
    TChatWindowHost host;
    host.SetCaption = [this](const std::string& caption) { setWindowTitle(Q(caption)); };
    // An incoming conversation that has not been shown yet counts as not visible, whatever Qt says
    // of the widget.
    host.IsVisible = [this] { return isVisible() && !FHiddenIncoming; };
    host.IsActive = [this] { return isActiveWindow() && !isMinimized(); };
    host.ShowNormal = [this] {
        // The flag has to be cleared as well as the window shown, or IsVisible would go on
        // answering false.
        FHiddenIncoming = false;
        show();
        raise();
        activateWindow();
    };
    host.ShowMinimised = [this] {
        FHiddenIncoming = false;
        setWindowFlag(Qt::Tool, false);
        showMinimized();
    };
    host.HideWindow = [this] {
        FHiddenIncoming = true;
        hide();
    };
    // The close waits for the next turn of the event loop, so the controller's call that asked for
    // it returns before the window, and the controller with it, goes away. With the window as
    // context the timer is dropped if the window is deleted first.
    host.CloseWindow = [this] { QTimer::singleShot(0, this, [this] { close(); }); };
    host.Flash = [this] { QApplication::alert(this); };
    host.ShowChatError = [this](TChatError error) { ShowChatError(error); };
    host.ShowStartFailure = [this](const std::string& reason) {
        // The reason is copied into the lambda, since the caller's string may be gone by the time
        // the box is shown.
        QTimer::singleShot(0, this, [reason] { ShowGuiError(0, "ce", reason); });
    };
    FController = std::make_unique<TChatFormController>(std::move(host));
}

// The controller's events, shown in the window.
void TChatFrm::ConnectController() {
    TChatFormController& c = *FController;
    c.OnInsertHtml = [this](int target, const std::string& html) { InsertHtml(target, html); };
    // The participant's row reads off line while he is unavailable.
    c.OnUnavailable = [this](const std::string& id) {
        UpdateParticipantRow(id);
        AppendLine("<p><span class=\"send\">" + HtmlEscape(TChatFormController::DisplayName(id)) + " " +
                   tr(" appears to be unavailable").toStdString() + "</span></p>");
    };
    // The row is brought up to date in either case; show decides only whether a line is also
    // written into the chat.
    c.OnAvailable = [this](const std::string& id, bool show) {
        UpdateParticipantRow(id);
        if (show)
            AppendLine("<p><span class=\"send\">" + HtmlEscape(TChatFormController::DisplayName(id)) + " " +
                       tr(" is now available").toStdString() + "</span></p>");
    };
    // The whole list is built anew, so the rows follow the order of the controller's participant
    // list.
    c.OnParticipantAdded = [this](const std::string&, const std::string&, std::int32_t) {
        RebuildParticipants();
    };
    c.OnParticipantRemoved = [this](const std::string& id) {
        // Walking backwards keeps the remaining indexes valid while rows are taken out. takeItem
        // hands the item over to the caller, so it has to be deleted here.
        for (int i = osContacts->count() - 1; i >= 0; --i)
            if (osContacts->item(i)->data(kUserIdRole).toString() == Q(id))
                delete osContacts->takeItem(i);
        UpdateHeading();
        UpdateTypingLine();
    };
    c.OnParticipantState = [this](const std::string& id, bool, const std::string&, std::int32_t) {
        UpdateParticipantRow(id);
        UpdateTypingLine();
    };
    c.OnTypingTick = [this] { UpdateTypingLine(); };
    c.OnRefresh = [this] {
        htmlChat->verticalScrollBar()->setValue(htmlChat->verticalScrollBar()->maximum());
    };
    c.OnStart = [this] {
        if (OnFlash)
            OnFlash(*this);
    };
    // The popup is offered only while the window is minimised or not shown; a window that is
    // merely behind others gets none.
    c.OnFirstMessage = [this](const std::string& sender, const std::string& html) {
        if ((isMinimized() || !isVisible()) && OnPopup)
            OnPopup(*this, Q(sender), Q(html));
    };
}

TChatFrm::~TChatFrm() {
    // The controller first: it stops every result for this window before the controls go.
    FController.reset();
}

void TChatFrm::StartChatWith(const QString& ownId, const QString& userId) {
    FFirstFriend = userId;
    FController->StartChatWith(ownId.toStdString(), userId.toStdString());
}

// The ids are handed over as one string with a line break between them, so the list a, b becomes
// "a\nb". An empty list leaves FFirstFriend as it was.
void TChatFrm::StartChatWithList(const QString& ownId, const QStringList& userIds) {
    if (!userIds.isEmpty())
        FFirstFriend = userIds.front();
    FController->StartChatWithList(ownId.toStdString(), userIds.join('\n').toStdString());
}

void TChatFrm::OpenIncomingConversation(const QString& ownId, const QString& conversationId,
                                        const QString& fromUserId) {
    FFirstFriend = fromUserId;
    // An incoming conversation's window is hidden until its first line shows it.
    FHiddenIncoming = true;
    // The hidden flag is set before this call, so the controller finds the window not visible from
    // its first question on.
    FController->OpenIncomingConversation(ownId.toStdString(), conversationId.toStdString(),
                                          fromUserId.toStdString());
}

QString TChatFrm::ChatStyleSheet() {
    // The class names must match those in the inserted lines, such as name and send. The same
    // sheet is written into saved chats, so a change here alters both.
    return ".name { color: gray; } .join { color: brown; } .send { color: olive; } "
           ".image { margin-left: 0px; } .emoticon { margin-left: 0px; } "
           ".file { font-family: Arial; font-size: 7pt; color: gray; margin-left: 0px; } "
           "p { font-family: Arial; font-size: 9pt; margin-left: 5px; margin-right: 15px; margin-top: 1px; } "
           "body { font-family: Verdana; font-size: 9pt; }";
}

// Target 1 is the chat view and any other value the reply editor. Moving to the end first drops
// the user's selection, which insertHtml would otherwise replace. The closing block makes the next
// insertion start its own paragraph, and the last move scrolls the new text into view.
void TChatFrm::InsertHtml(int target, const std::string& html) {
    QTextEdit* editor = target == 1 ? static_cast<QTextEdit*>(htmlChat) : htmlResponse;
    editor->moveCursor(QTextCursor::End);
    editor->textCursor().insertHtml(Q(html));
    editor->textCursor().insertBlock();
    editor->moveCursor(QTextCursor::End);
}

// The text is inserted as HTML without escaping, so callers must pass names and other foreign text
// through HtmlEscape first.
void TChatFrm::AppendLine(const std::string& html) {
    InsertHtml(1, html);
}

// Sends the content of the reply editor. The plain text, used to tell whether there is anything to
// send, and the sanitised HTML are both taken before the editor is cleared.
void TChatFrm::btnSendClick() {
    const QString plain = htmlResponse->toPlainText();
    // Own items keep their pictures; anything else is shown and sent as the sanitiser allows.
    const std::string body =
        SanitizeChatHtml(htmlResponse->toHtml().toStdString(), [this](const std::string& alt) {
            // An image is known by its alt text: if that names an own item, the source becomes the
            // item scheme, a colon and the picture's name; otherwise the emoticon lookup supplies
            // it.
            const std::string own = FController->OwnItemPicture(alt);
            return own.empty() ? EmoticonImageSource(alt) : std::string(kItemScheme) + ":" + own;
        });
    htmlResponse->clear();
    // Blank space alone sends nothing, though the editor has been cleared by now. The search for
    // an image lets a reply made of pictures only go through.
    if (plain.trimmed().isEmpty() && body.find("<img") == std::string::npos)
        return;
    const std::string own = FController->OwnId();
    // A reply that offers an item shares; the editor keeps no class names, the item's picture tells.
    const std::string verb = body.find("class=\"file\"") != std::string::npos ||
                                     body.find(std::string(kItemScheme) + ":own_") != std::string::npos
                                 ? "shares"
                                 : "says";
    // The display name is escaped because it is plain text; the body is not, because it is
    // sanitised HTML already. For Ann this gives "Ann says: " or "Ann shares: " in the name style,
    // followed by the body.
    const std::string html = "<span class=\"name\">" + HtmlEscape(TChatFormController::DisplayName(own)) +
                             " " + verb + ": </span>" + body;
    // The time stamp is put only on the line shown here; SendHtml gets the line without it.
    InsertHtml(1, FController->TimeStampHtml() + html);
    htmlResponse->setFocus();
    FController->SendHtml(html);
    WavFiles::PlayWav("wav_im_sent");
}

// Reads dropped user ids, one a line in UTF-8, and adds them to the conversation. Returns false if
// the data has another format or holds no plausible id, which makes eventFilter refuse the drop.
bool TChatFrm::DropFriends(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasFormat(kFriendIdsMimeType))
        return false;
    // A drag names at most a friends list's worth of ids; anything else in it is not an id.
    constexpr int kMaxDroppedFriends = 500;
    std::vector<std::string> ids;
    for (const QString& line : QString::fromUtf8(mime->data(kFriendIdsMimeType)).split('\n')) {
        const std::string id = line.trimmed().toStdString();
        // Blank lines and stray carriage returns are trimmed away before the check, and an id that
        // occurs twice is taken once.
        if (IsPlausibleUserId(id) && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
        if (static_cast<int>(ids.size()) >= kMaxDroppedFriends)
            break;
    }
    // A second pass is needed because each call is given the complete list of ids that join
    // together.
    for (const std::string& id : ids)
        FController->IncludeParticipant(id, ids);
    return !ids.empty();
}

// Returning true ends the event here; false lets the watched widget handle it as usual. The
// participant list comes first, then the two editors' viewports, then the reply editor's keys.
bool TChatFrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == osContacts->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Drag enter and drag move events derive from QDropEvent, so one cast serves both.
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData()->hasFormat(kFriendIdsMimeType)) {
                // The action is forced to a copy, so the source list is not told that its friends
                // were moved away.
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (DropFriends(drop->mimeData())) {
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
            } else {
                drop->ignore();
            }
            return true;
        }
        default:
            break;
        }
    }
    QTextEdit* viewportOf = watched == htmlChat->viewport()       ? static_cast<QTextEdit*>(htmlChat)
                            : watched == htmlResponse->viewport() ? htmlResponse
                                                                  : nullptr;
    if (viewportOf != nullptr) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return HandleDrop(viewportOf, event);
        case QEvent::MouseButtonDblClick: {
            const TItemAt item =
                ItemAtPoint(viewportOf, static_cast<QMouseEvent*>(event)->position().toPoint());
            // Emoticons are found as items too but have nothing to open, so a double click on one,
            // as on plain text, is left to the editor.
            if (item.Found && !item.Emoticon) {
                SelectItem(viewportOf, item);
                OpenItem();
                return true;
            }
            break;
        }
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Each press forgets the item of the one before, so a press with another button or
            // beside an item cannot start a drag of the old item. Only items in the chat view can
            // be dragged.
            FPressItem = TItemAt{};
            if (mouse->button() == Qt::LeftButton && viewportOf == htmlChat) {
                FPressItem = ItemAtPoint(viewportOf, mouse->position().toPoint());
                FPressPoint = mouse->position().toPoint();
                if (FPressItem.Found)
                    SelectItem(viewportOf, FPressItem);
            }
            break;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // A drag begins once the horizontal and vertical distances together reach the system's
            // threshold: with a threshold of 10, moving 6 across and 4 down is enough. Less counts
            // as a click.
            if (FPressItem.Found && (mouse->buttons() & Qt::LeftButton) &&
                (mouse->position().toPoint() - FPressPoint).manhattanLength() >=
                    QApplication::startDragDistance()) {
                const TItemAt item = FPressItem;
                // Cleared before the drag starts, so a further mouse move handled while it runs
                // cannot start a second one.
                FPressItem = TItemAt{};
                StartItemDrag(item);
                return true;
            }
            break;
        }
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == htmlResponse && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Paste is handled before the checks for item lines and typing below, so those do not
        // apply to it; PasteInto decides what goes in.
        if (key->matches(QKeySequence::Paste)) {
            PasteInto(htmlResponse, QGuiApplication::clipboard()->mimeData());
            return true;
        }
        // Item lines are protected: nothing typed, cut or deleted there.
        const QTextCursor caret = htmlResponse->textCursor();
        // Any key that carries text counts as editing. Ctrl combinations may carry a control
        // character as text, which is why Copy is let through by name below. Enter is exempt too,
        // so a reply can be sent with the caret in an item line.
        const bool editing = key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Delete) ||
                             key->key() == Qt::Key_Backspace || !key->text().isEmpty();
        const bool enterKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (editing && !enterKey && !key->matches(QKeySequence::Copy) &&
            (InItemLine(caret.position()) || (caret.hasSelection() && InItemLine(caret.selectionStart())))) {
            // Backspace right after an item's line still may remove nothing of it.
            return true;
        }
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Only Ctrl is looked at, so Shift+Enter sends as well; Ctrl+Enter starts a new paragraph
        // instead.
        if (enter && !(key->modifiers() & Qt::ControlModifier)) {
            btnSendClick();
            return true;
        }
        if (enter) {
            htmlResponse->textCursor().insertBlock();
            FController->SendTyping();
            return true;
        }
        // The typing notice goes out here, and the key itself still reaches the editor because the
        // filter returns false at the end.
        FController->SendTyping();
    } else if (watched == htmlResponse && event->type() == QEvent::KeyRelease) {
        // On release the typed character is already in the document, so a finished emoticon code
        // can be found; on the press it would still lack its last character.
        ReplaceTypedEmoticon(*htmlResponse);
    }
    return QWidget::eventFilter(watched, event);
}

void TChatFrm::closeEvent(QCloseEvent* event) {
    hide();
    event->accept();
}

void TChatFrm::RebuildParticipants() {
    osContacts->clear();
    const TReceiverIds& participants = FController->Participants();
    for (const std::string& id : participants.GetList()) {
        auto* item = new QListWidgetItem(Q(TChatFormController::DisplayName(id)), osContacts);
        // The id has to be on the row before UpdateParticipantRow is called, as that method finds
        // the row by it.
        item->setData(kUserIdRole, Q(id));
        UpdateParticipantRow(id);
    }
    UpdateHeading();
}

// Finds the icon for an item's picture name among the received items first, then the own ones. A
// null image means that the name belongs to neither.
QImage TChatFrm::ItemKindIcon(const QString& pictureName) const {
    // The documents get this callback before the controller exists and may still ask once the
    // destructor has released it.
    if (!FController)
        return {};
    TChatItem item;
    const std::string name = pictureName.toStdString();
    if (!FController->ReceivedItem(name, item) && !FController->OwnItem(name, item))
        return {};
    TSystemImageTable& table = TSystemImageTable::Instance();
    const int index =
        item.IsFolder() ? TSystemImageTable::kFolderIndex : table.IndexOfFileName(Q(item.FileName()));
    return table.Icon(index).pixmap(32, 32).toImage();
}

void TChatFrm::UpdateParticipantRow(const std::string& userId) {
    const std::optional<TReceiverState> state = FController->Participants().Find(userId);
    if (!state)
        return;
    // Both are needed: a friend flagged online who is not present is shown as off line.
    const bool online = (state->Flags & TContactRec::FlagOnline) != 0 && state->Present;
    for (int i = 0; i < osContacts->count(); ++i) {
        QListWidgetItem* item = osContacts->item(i);
        if (item->data(kUserIdRole).toString() != Q(userId))
            continue;
        item->setData(TPersonRowDelegate::kStatusRole, Q(state->StatusText));
        // The picture is made anew only when the state changes. A new row has no online value yet,
        // and reading that as a boolean gives false, the same as off line; without the isNull test
        // a friend who is off line would never get a picture.
        if (item->data(TPersonRowDelegate::kOnlineRole).isNull() ||
            item->data(TPersonRowDelegate::kOnlineRole).toBool() != online) {
            item->setData(TPersonRowDelegate::kOnlineRole, online);
            item->setData(Qt::DecorationRole, PersonPicture(userId, online, devicePixelRatioF()));
        }
    }
}

// One participant gives the name, three give "3 Friends". With none left the last heading stays.
void TChatFrm::UpdateHeading() {
    const int count = osContacts->count();
    if (count == 1) {
        const QString name = osContacts->item(0)->text();
        lblChatFriends1->setText(name);
        lblchatFriends2->setText(name);
    } else if (count > 1) {
        const QString text = QString::number(count) + tr(" Friends");
        lblChatFriends1->setText(text);
        lblchatFriends2->setText(text);
    }
}

void TChatFrm::UpdateTypingLine() {
    // The typing list keeps the order in which participants were first seen typing.
    const TReceiverIds& participants = FController->Participants();
    QStringList typing;
    for (const std::string& id : participants.GetList())
        if (participants.IsTyping(id))
            typing << Q(TChatFormController::DisplayName(id));
    // Names no longer typing are dropped first, backwards so the indexes hold, then new ones are
    // appended. If the list was Bob, Ann and now Ann and Cy type, it becomes Ann, Cy.
    for (int i = FTypingList.size() - 1; i >= 0; --i)
        if (!typing.contains(FTypingList[i], Qt::CaseInsensitive))
            FTypingList.removeAt(i);
    for (const QString& name : typing)
        if (!FTypingList.contains(name, Qt::CaseInsensitive))
            FTypingList << name;
    for (int i = 0; i < osContacts->count(); ++i) {
        QListWidgetItem* item = osContacts->item(i);
        const bool isTyping = participants.IsTyping(item->data(kUserIdRole).toString().toStdString());
        QFont font = item->font();
        font.setItalic(isTyping);
        item->setFont(font);
    }
    if (FTypingList.isEmpty()) {
        lblFriendIsTyping->clear();
        lblFriendIsTyping->hide();
        ImgFriendIsTyping->hide();
        return;
    }
    lblFriendIsTyping->setText(FTypingList.size() == 1
                                   ? tr("%1 is typing a message").arg(FTypingList.front())
                                   : tr("%1 friends are typing a message").arg(FTypingList.size()));
    lblFriendIsTyping->show();
    ImgFriendIsTyping->show();
}

QString TChatFrm::TypingLine() const {
    // isHidden tells whether the label itself was hidden, so the text is still returned while the
    // whole window is hidden.
    return lblFriendIsTyping->isHidden() ? QString() : lblFriendIsTyping->text();
}

void TChatFrm::btnAddClick() {
    auto* picker = new TFriendsSelectFrm(this);
    QStringList excluded;
    for (const std::string& id : FController->Participants().GetList())
        excluded << Q(id);
    picker->Excluded = excluded;
    // This runs after btnAddClick has returned, since the picker is shown without waiting, so it
    // captures only the window and reads the choice from sender. The window is the picker's parent
    // and outlives it.
    picker->OnSelected = [this](TFriendsSelectFrm& sender) {
        std::vector<std::string> others;
        for (const QString& id : sender.Selected)
            others.push_back(id.toStdString());
        for (const std::string& id : others)
            FController->IncludeParticipant(id, others);
    };
    // Centres the picker on the window's right edge: with x 100, width 800 and a picker 300 wide,
    // it starts at 750.
    picker->move(x() + width() - picker->width() / 2, y() - 30);
    picker->show();
}

bool TChatFrm::SaveChatTo(const QString& path) {
    QString target = path;
    if (!target.endsWith(".htm", Qt::CaseInsensitive))
        target += ".htm";
    const std::string page = SavedChatPage(ChatStyleSheet().toStdString(), htmlChat->toHtml().toStdString());
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // save leaves an existing file whole. A failed write makes commit return false, so one result
    // covers both.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(page.data(), static_cast<qint64>(page.size()));
    return file.commit();
}

void TChatFrm::SaveChatClick() {
    TSaveAsDialogFrm dialog(this);
    dialog.SetFileName(ProposedChatFileName(QDateTime::currentDateTime()));
    dialog.SetOnlyFileType(QStringLiteral("(*.htm)"), QStringLiteral("(*.htm);*.htm"));
    if (dialog.exec() != QDialog::Accepted || dialog.FileName().isEmpty())
        return;
    QString target = dialog.FileName();
    // The ending is added before the test for an existing file, so the question concerns the file
    // that will really be written. SaveChatTo then finds the ending in place and leaves the name
    // alone.
    if (!target.endsWith(".htm", Qt::CaseInsensitive))
        target += ".htm";
    if (QFile::exists(target) &&
        GetSkinMessage().MessageDlg(tr("A file of that name already exists. Overwrite?"),
                                    TMsgDlgType::mtConfirmation,
                                    MsgBtn(TMsgDlgBtn::mbYes) | MsgBtn(TMsgDlgBtn::mbNo), 0) != mrYes)
        return;
    if (!SaveChatTo(target))
        GetSkinMessage().MessageDlg(tr("The chat could not be saved."), TMsgDlgType::mtError,
                                    MsgBtn(TMsgDlgBtn::mbOK), 0);
}

// Slashes and colons are taken out because file names cannot hold them: a short date of 1/2/24
// 3:45 PM gives "Chat_1224 345 PM".
QString TChatFrm::ProposedChatFileName(const QDateTime& when) {
    QString stamp = QLocale().toString(when, QLocale::ShortFormat);
    stamp.remove('/').remove(':');
    return QStringLiteral("Chat_") + stamp;
}

void TChatFrm::OfferFiles(const QStringList& paths, bool sendNow) {
    // Ten files pass; with eleven the whole offer is refused and none of them is taken.
    if (paths.size() > 10) {
        ShowChatError(TChatError::TooManyFiles);
        return;
    }
    std::vector<std::string> list;
    for (const QString& path : paths)
        list.push_back(path.toStdString());
    FController->OfferFiles(list, sendNow);
}

void TChatFrm::ShareWhileYouChatClick() {
    TOpenDialogFrm dialog(this);
    dialog.setWindowTitle(tr("Select a file(s) to share"));
    dialog.SetFileType(0); // "All Files (*.*)"
    if (dialog.exec() != QDialog::Accepted || dialog.FilePath().isEmpty())
        return;
    OfferFiles({dialog.FilePath()}, false);
}

// The text is copied into the timer's function, as the caller's string may be gone by then, and
// the box is dropped if the window is deleted first.
void TChatFrm::ShowItemError(const QString& text) {
    // As the chat errors: after the current event.
    QTimer::singleShot(0, this, [text] {
        GetSkinMessage().MessageDlg(text, TMsgDlgType::mtError, MsgBtn(TMsgDlgBtn::mbOK), 0);
    });
}

void TChatFrm::ShowChatError(TChatError error) {
    // Shown after the current event: a modal box never runs inside a worker's result.
    QTimer::singleShot(0, this, [error] { ShowGuiError(static_cast<int>(error), "ce"); });
}
