#pragma once

#include "desktop/dialogs/qvshelldialogfrm.h"

// The program's dialog that picks a folder to save into.
class TSaveDialogFrm : public TQVShellDialogFrm {
  public:
    static constexpr char kNewFolderName[] = "New Folder";

    explicit TSaveDialogFrm(QWidget* parent = nullptr);

    // The result, set when the dialog ends with OK: the folder typed in the path box, else the
    // folder the list shows.
    QString Folder() const { return FFolder; }

    // Takes what the path box says (Return there does the same): an existing folder; a folder
    // that does not exist yet in an existing one is made. Anything else is shown as an error
    // and the dialog stays, with the text as typed.
    void btnOKClick();
    // Makes "New Folder" (or "New Folder (2)" and so on when taken) in the folder shown and
    // opens its name for editing.
    void btnNewFolderClick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The folder the path box names (relative to the folder shown, "~" the home folder), made
    // when it is missing; empty with the error shown when it cannot be used.
    QString TypedFolder();

    QString FFolder;
};
