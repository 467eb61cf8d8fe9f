/*
 * Keeps the process's one data module, which holds the skins, the message boxes and the table of
 * error texts. The first call of DataModule1 builds it and applies the style sheet;
 * FreeDataModule1 drops it. An error number travels from ShowGuiError into the table, and the
 * table's OnError handler brings the finished text back to the module's message box.
 */
#include "desktop/dialogs/skindatamodule.h"

#include "platform/services.h"

#include <QApplication>

namespace {

std::unique_ptr<TDataModule1>& Instance() {
    static std::unique_ptr<TDataModule1> instance;
    return instance;
}

void DescribeMainSkin(TSkinData& skin) {
    using Kind = TSkinData::TControlKind;
    skin.Controls = {
        {"button", {Kind::Button, 25}},       {"qv_button_grey", {Kind::Button, 25}},
        {"stdlabel", {Kind::Label, 0}},       {"qv_panel_blue", {Kind::Panel, 0}},
        {"qv_panel_olive", {Kind::Panel, 0}},
    };
}

} // namespace

TDataModule1::TDataModule1() : bsSkinData1("QuorvelMain.skn"), bsSkinData2("QuorvelHover.skn") {
    // Both boxes keep pointers into this object, to bsSkinData1, so the module must stay at one
    // address; its copying is deleted for that to hold.
    for (TQVbsSkinMessage* message : {&bsSkinMessage1, &QVSkinMessage}) {
        message->AlphaBlend = false;
        message->AlphaBlendValue = 200;
        message->SkinData = &bsSkinData1;
        message->CtrlSkinData = &bsSkinData1;
        message->MessageLabelSkinDataName = "stdlabel";
        message->UseSkinFont = true;
    }
    bsSkinMessage1.ButtonSkinDataName = "button";
    QVSkinMessage.ButtonSkinDataName = "qv_button_grey";
    DataModuleCreate();
}

TDataModule1::~TDataModule1() {
    DataModuleDestroy();
}

// The application object must exist before the module is made: without a QApplication the style
// sheet step is passed over and is not tried again later.
void TDataModule1::DataModuleCreate() {
    DescribeMainSkin(bsSkinData1);
    DescribeMainSkin(bsSkinData2);
    // One style sheet skins every window of the program.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(ApplicationStyleSheet());
    FErrorMessages = std::make_unique<TGuiErrorMessages>();
    FErrorMessages->OnError = [this](TGuiErrorMessages& sender) { OnGuiError(sender); };
}

void TDataModule1::DataModuleDestroy() {
    // Runs before the members are destroyed, so the table and its handler, which captures this
    // module, are gone while the message box still exists.
    FErrorMessages.reset();
}

void TDataModule1::OnGuiError(TGuiErrorMessages& sender) {
    QVSkinMessage.MessageDlg(QString::fromStdString(sender.CurrentText()), TMsgDlgType::mtWarning,
                             MsgBtn(TMsgDlgBtn::mbOK), 0);
}

TDataModule1& DataModule1() {
    // The pointer is filled only after the constructor returns, so code run by the constructor
    // must not call DataModule1 or GetSkinMessage. After FreeDataModule1 a further call builds a
    // new module, and references to the old one are dead.
    auto& instance = Instance();
    if (!instance)
        instance = std::make_unique<TDataModule1>();
    return *instance;
}

void FreeDataModule1() {
    Instance().reset();
}

TQVbsSkinMessage& GetSkinMessage() {
    return DataModule1().QVSkinMessage;
}

void ShowGuiError(int number, const std::string& kind, const std::string& reason) {
    TGuiErrorMessages& table = DataModule1().ErrorMessages();
    // A selection the table refuses shows nothing. The reason can be added only after it, as it
    // extends the selected text.
    if (!table.Select(number, kind))
        return;
    // What failed on the road to a friend, when known, follows the error's own text.
    table.AddReason(reason);
    if (table.OnError)
        table.OnError(table);
    else
        GetSkinMessage().MessageDlg(QString::fromStdString(table.CurrentText()), TMsgDlgType::mtWarning,
                                    MsgBtn(TMsgDlgBtn::mbOK), 0);
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeSkinData(platform::TService::SkinData, "SkinData", &FreeDataModule1);
} // namespace
