#pragma once

#include "desktop/dialogs/qvshelldialogfrm.h"

// The program's dialog that picks a file to open.
class TOpenDialogFrm : public TQVShellDialogFrm {
  public:
    explicit TOpenDialogFrm(QWidget* parent = nullptr);

    // True disables the file-type box.
    void LockFileType(bool locked);

    // The result, set when the dialog ends with OK: the picked file's name and full path.
    QString FileName() const { return FFileNameResult; }
    QString FilePath() const { return FFilePathResult; }

    // OK: takes the selected file. Nothing happens while nothing is selected; a selected folder
    // is opened in the list instead of being taken as the file.
    void btnOKClick();

  private:
    QString FFileNameResult;
    QString FFilePathResult;
};
