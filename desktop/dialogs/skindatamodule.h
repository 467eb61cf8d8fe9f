#pragma once

#include "desktop/dialogs/guierrormessages.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/dialogs/skindata.h"

#include <memory>
#include <string>

// The program's skins and its message boxes, alive from start-up (before any window) to the end.
class TDataModule1 {
  public:
    TDataModule1();
    ~TDataModule1();
    TDataModule1(const TDataModule1&) = delete;
    TDataModule1& operator=(const TDataModule1&) = delete;

    // The main skin ("QuorvelMain.skn") and the hover skin ("QuorvelHover.skn").
    TSkinData bsSkinData1;
    TSkinData bsSkinData2;
    // The plain skinned message box and the program's own one (grey buttons).
    TQVbsSkinMessage bsSkinMessage1;
    TQVbsSkinMessage QVSkinMessage;

    TGuiErrorMessages& ErrorMessages() { return *FErrorMessages; }

    // Shows the error table's current text as a warning.
    void OnGuiError(TGuiErrorMessages& sender);

  private:
    void DataModuleCreate();
    void DataModuleDestroy();

    std::unique_ptr<TGuiErrorMessages> FErrorMessages;
};

// The data module, created on first use (the program's start creates it before any window).
TDataModule1& DataModule1();
// Frees the data module; only for tests and the end of the program.
void FreeDataModule1();

// The message box every window uses.
TQVbsSkinMessage& GetSkinMessage();

// Shows chat error number (its low seven bits) when kind is "ce"; other kinds are ignored.
void ShowGuiError(int number, const std::string& kind, const std::string& reason = {});
