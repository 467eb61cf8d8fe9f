#pragma once

#include "desktop/dialogs/qvshelldialogfrm.h"

// The program's dialog that picks a folder to save into.
class TSaveDialogFrm : public TQVShellDialogFrm {
  public:
    static constexpr char kNewFolderName[] = "New Folder";

    explicit TSaveDialogFrm(QWidget* parent = nullptr);

    // The result, set when the dialog ends with OK: the folder the list shows.
    QString Folder() const { return FFolder; }

    void btnOKClick();
    // Makes "New Folder" (or "New Folder (2)" and so on when taken) in the folder shown and
    // opens its name for editing.
    void btnNewFolderClick();

  private:
    QString FFolder;
};
