#pragma once

#include <QFont>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TSkinData;
class TQVbsMessageForm;

// Kinds of message; the numbers are what callers pass.
enum class TMsgDlgType : int {
    mtWarning = 0,
    mtError = 1,
    mtInformation = 2,
    mtConfirmation = 3,
    mtCustom = 4
};

// Buttons of a message, in the order they are laid out; the set is a bit mask over these numbers.
enum class TMsgDlgBtn : int {
    mbYes = 0,
    mbNo = 1,
    mbOK = 2,
    mbCancel = 3,
    mbAbort = 4,
    mbRetry = 5,
    mbIgnore = 6,
    mbAll = 7,
    mbNoToAll = 8,
    mbYesToAll = 9,
    mbHelp = 10
};
using TMsgDlgButtons = unsigned;
constexpr TMsgDlgButtons MsgBtn(TMsgDlgBtn b) {
    return 1u << static_cast<int>(b);
}
constexpr bool HasMsgBtn(TMsgDlgButtons set, TMsgDlgBtn b) {
    return (set & MsgBtn(b)) != 0;
}

// The modal results a message answers (the platform's numbers; callers compare with them).
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10
};

// Where everything of one message goes; worked out before any window exists.
struct TMessageButtonLayout {
    TMsgDlgBtn Kind;
    QString Name;    // the button's object name
    QString Caption; // with its accelerator
    int ModalResult; // 0 for help: it does not close the message
    QRect Bounds;    // in the button band
};

struct TMessageLayout {
    static constexpr int kButtonWidth = 90;
    static constexpr int kButtonGap = 40;
    static constexpr int kClientHeight = 165;
    static constexpr int kCaptionBandHeight = 33;
    static constexpr int kMessageBandHeight = 90;
    static constexpr int kButtonBandHeight = 38;
    static constexpr QPoint kMessagePos{70, 20};
    static constexpr QPoint kImagePos{5, 10};

    QString Caption;
    int ButtonHeight = 25;
    int TotalButtonWidth = 0;
    int ClientWidth = 0;
    std::vector<TMessageButtonLayout> Buttons;
    std::optional<TMsgDlgBtn> DefaultButton;
    std::optional<TMsgDlgBtn> CancelButton;
};

// Lays out a message whose label ends at labelRight (x + width in the message band). caption is the
// explicit caption, if any; appTitle the caption of a custom message.
TMessageLayout LayoutMessage(const TSkinData* skin, const TSkinData* ctrlSkin, const QString& buttonSkinName,
                             TMsgDlgType type, const std::optional<QString>& caption, TMsgDlgButtons buttons,
                             int labelRight, const QString& appTitle);

// The caption of a kind of message: the skin's text when the skin has one, else the platform's.
QString MessageCaption(const TSkinData* skin, TMsgDlgType type, const QString& appTitle);
// A button's caption, likewise.
QString MessageButtonCaption(const TSkinData* skin, TMsgDlgBtn button);
QString MessageButtonName(TMsgDlgBtn button);
int MessageButtonResult(TMsgDlgBtn button);

// The program's one modal message box, skinned.
class TQVbsSkinMessage {
  public:
    TQVbsSkinMessage();
    ~TQVbsSkinMessage();

    TSkinData* SkinData = nullptr;
    TSkinData* CtrlSkinData = nullptr;
    QString ButtonSkinDataName = "button";
    QString MessageLabelSkinDataName = "stdlabel";
    QFont DefaultFont;
    QFont DefaultButtonFont;
    bool UseSkinFont = true;
    bool AlphaBlend = false;
    bool AlphaBlendAnimation = false;
    int AlphaBlendValue = 200;
    // Opens help for a help context; the help button of a message calls it.
    std::function<void(int helpContext)> OnHelp;

    // Shows the message modally and answers its modal result.
    int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext);
    int MessageDlg2(const QString& text, const QString& caption, TMsgDlgButtons buttons, int helpContext);

    // Builds the form of a message without showing it (MessageDlg shows and frees it).
    std::unique_ptr<TQVbsMessageForm> CreateMessageForm(const QString& text, TMsgDlgType type,
                                                        const std::optional<QString>& caption,
                                                        TMsgDlgButtons buttons, int helpContext);
};
