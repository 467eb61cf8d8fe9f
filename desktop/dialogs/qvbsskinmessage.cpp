/*
 * Turns a message request into a finished layout and runs it as a modal form. Two constant tables
 * supply the button and caption texts, and a skin's string data takes precedence over them.
 * LayoutMessage combines those texts with the label's right edge and the skin's limits into a
 * plain TMessageLayout, creating no widgets. The message object holds the skins and fonts, passes
 * itself to each form it builds, and returns what the form's exec answers.
 */
#include "desktop/dialogs/qvbsskinmessage.h"

#include "desktop/dialogs/qvbsmessageform.h"
#include "desktop/dialogs/skindata.h"

#include <QGuiApplication>

#include <algorithm>
#include <array>

namespace {

// One row per button: Name becomes the object name, ResourceName is the key looked up in the skin,
// and PlatformCaption is the text used when that lookup yields nothing.
struct TButtonInfo {
    const char* Name;
    const char* ResourceName;
    const char* PlatformCaption;
    int ModalResult;
};

// Indexed by TMsgDlgBtn. The retry button's resource string has a name of its own.
const std::array<TButtonInfo, 11> kButtons = {{
    {"Yes", "MSG_BTN_YES", "&Yes", mrYes},
    {"No", "MSG_BTN_NO", "&No", mrNo},
    {"OK", "MSG_BTN_OK", "OK", mrOk},
    {"Cancel", "MSG_BTN_CANCEL", "Cancel", mrCancel},
    {"Abort", "MSG_BTN_ABORT", "&Abort", mrAbort},
    {"Retry", "BS_MSG_BTN_RETRY", "&Retry", mrRetry},
    {"Ignore", "MSG_BTN_IGNORE", "&Ignore", mrIgnore},
    {"All", "MSG_BTN_ALL", "&All", mrAll},
    {"NoToAll", "MSG_BTN_NOTOALL", "N&o to All", mrNoToAll},
    {"YesToAll", "MSG_BTN_YESTOALL", "Yes to &All", mrYesToAll},
    {"Help", "MSG_BTN_HELP", "&Help", mrNone},
}};

struct TCaptionInfo {
    const char* ResourceName;
    const char* PlatformCaption;
};

// Indexed by TMsgDlgType, so the rows must keep the enum's order. mtCustom (4) has no row, as its
// caption is the application title.
const std::array<TCaptionInfo, 4> kCaptions = {{
    {"MSG_CAP_WARNING", "Warning"},
    {"MSG_CAP_ERROR", "Error"},
    {"MSG_CAP_INFORMATION", "Information"},
    {"MSG_CAP_CONFIRM", "Confirm"},
}};

// A skin with string data that lacks one of these texts still gets a caption: the platform's.
QString SkinText(const TSkinData* skin, const char* resourceName, const char* platformText) {
    // A null skin, a skin without string data, and a missing or empty text all end at the platform
    // text.
    if (skin != nullptr && skin->HasStringData()) {
        if (auto text = skin->ResourceString(QString::fromLatin1(resourceName)); text && !text->isEmpty())
            return *text;
    }
    return QString::fromUtf8(platformText);
}

} // namespace

QString MessageCaption(const TSkinData* skin, TMsgDlgType type, const QString& appTitle) {
    const int index = static_cast<int>(type);
    // The range check also covers numbers outside the enum that a caller cast to it; they get the
    // application title instead of indexing past the table.
    if (type == TMsgDlgType::mtCustom || index < 0 || index >= static_cast<int>(kCaptions.size()))
        return appTitle;
    return SkinText(skin, kCaptions[index].ResourceName, kCaptions[index].PlatformCaption);
}

QString MessageButtonCaption(const TSkinData* skin, TMsgDlgBtn button) {
    // at() throws std::out_of_range for a value with no row, so button must be one of the enum's
    // values.
    const auto& info = kButtons.at(static_cast<size_t>(button));
    return SkinText(skin, info.ResourceName, info.PlatformCaption);
}

QString MessageButtonName(TMsgDlgBtn button) {
    return QString::fromLatin1(kButtons.at(static_cast<size_t>(button)).Name);
}

int MessageButtonResult(TMsgDlgBtn button) {
    return kButtons.at(static_cast<size_t>(button)).ModalResult;
}

TMessageLayout LayoutMessage(const TSkinData* skin, const TSkinData* ctrlSkin, const QString& buttonSkinName,
                             TMsgDlgType type, const std::optional<QString>& caption, TMsgDlgButtons buttons,
                             int labelRight, const QString& appTitle) {
    TMessageLayout layout;
    if (ctrlSkin != nullptr) {
        if (auto height = ctrlSkin->ButtonHeight(buttonSkinName))
            layout.ButtonHeight = *height;
    }

    int count = 0;
    // Only bits with a table row are counted; the placing loop below applies the same test, so the
    // total width matches the buttons placed.
    for (size_t i = 0; i < kButtons.size(); ++i)
        if (HasMsgBtn(buttons, static_cast<TMsgDlgBtn>(i)))
            ++count;
    // Gaps lie only between buttons: three take 3 * 90 + 3 * 40 - 40 = 350. Without the zero case,
    // an empty set would give -40.
    layout.TotalButtonWidth = count == 0
                                  ? 0
                                  : count * TMessageLayout::kButtonWidth +
                                        count * TMessageLayout::kButtonGap - TMessageLayout::kButtonGap;

    // An explicit caption wins even when it is empty; only nullopt falls back to the one for the
    // type.
    layout.Caption = caption ? *caption : MessageCaption(skin, type, appTitle);

    // The wider of label and button row decides. With labelRight 300 and three buttons (350), the
    // width is 390 before the skin's limits.
    int width = std::max(labelRight, layout.TotalButtonWidth) + 40;
    if (skin != nullptr) {
        if (skin->FormMaxWidth > 0 && width > skin->FormMaxWidth)
            width = skin->FormMaxWidth;
        // Checked after the maximum, so the minimum wins if the two conflict. A limit of 0 or less
        // means no limit.
        if (skin->FormMinWidth > 0 && width < skin->FormMinWidth)
            width = skin->FormMinWidth;
    }
    layout.ClientWidth = width;

    // The first match in the order OK, Yes, Retry becomes the default; a set with none of them
    // leaves it empty.
    if (HasMsgBtn(buttons, TMsgDlgBtn::mbOK))
        layout.DefaultButton = TMsgDlgBtn::mbOK;
    else if (HasMsgBtn(buttons, TMsgDlgBtn::mbYes))
        layout.DefaultButton = TMsgDlgBtn::mbYes;
    else if (HasMsgBtn(buttons, TMsgDlgBtn::mbRetry))
        layout.DefaultButton = TMsgDlgBtn::mbRetry;
    // Chosen independently of the default, so a message with only OK has that button in both
    // roles.
    if (HasMsgBtn(buttons, TMsgDlgBtn::mbCancel))
        layout.CancelButton = TMsgDlgBtn::mbCancel;
    else if (HasMsgBtn(buttons, TMsgDlgBtn::mbNo))
        layout.CancelButton = TMsgDlgBtn::mbNo;
    else if (HasMsgBtn(buttons, TMsgDlgBtn::mbOK))
        layout.CancelButton = TMsgDlgBtn::mbOK;

    // Centres the row: width 390 with a 350 row starts at 20, and the next buttons follow at 150
    // and 280.
    int x = (layout.ClientWidth - layout.TotalButtonWidth) / 2;
    for (size_t i = 0; i < kButtons.size(); ++i) {
        const auto kind = static_cast<TMsgDlgBtn>(i);
        if (!HasMsgBtn(buttons, kind))
            continue;
        layout.Buttons.push_back({kind, MessageButtonName(kind), MessageButtonCaption(skin, kind),
                                  kButtons[i].ModalResult,
                                  QRect(x, 5, TMessageLayout::kButtonWidth, layout.ButtonHeight)});
        x += TMessageLayout::kButtonWidth + TMessageLayout::kButtonGap;
    }
    return layout;
}

TQVbsSkinMessage::TQVbsSkinMessage() {
    DefaultFont = QFont("Arial");
    DefaultFont.setPixelSize(14);
    // Copied after the pixel size is set, so both fonts start out equal.
    DefaultButtonFont = DefaultFont;
}

TQVbsSkinMessage::~TQVbsSkinMessage() = default;

std::unique_ptr<TQVbsMessageForm> TQVbsSkinMessage::CreateMessageForm(const QString& text, TMsgDlgType type,
                                                                      const std::optional<QString>& caption,
                                                                      TMsgDlgButtons buttons,
                                                                      int helpContext) {
    return std::make_unique<TQVbsMessageForm>(*this, text, type, caption, buttons, helpContext);
}

int TQVbsSkinMessage::MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons,
                                 int helpContext) {
    // The local unique_ptr keeps the form alive through exec and frees it on return.
    auto form = CreateMessageForm(text, type, std::nullopt, buttons, helpContext);
    return form->exec();
}

int TQVbsSkinMessage::MessageDlg2(const QString& text, const QString& caption, TMsgDlgButtons buttons,
                                  int helpContext) {
    // An explicit caption; the kind only matters for the caption, so any will do.
    auto form = CreateMessageForm(text, TMsgDlgType::mtCustom, caption, buttons, helpContext);
    return form->exec();
}
