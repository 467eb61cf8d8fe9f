#pragma once

#include "desktop/dialogs/qvshelldialogfrm.h"

class QPushButton;

// The program's dialog that picks a file name to save as.
class TSaveAsDialogFrm : public TQVShellDialogFrm {
  public:
    explicit TSaveAsDialogFrm(QWidget* parent = nullptr);

    // The result, set when the dialog ends with OK: the folder shown, "/" and the typed name.
    QString FileName() const { return FFileNameResult; }
    // The name proposed in the name box.
    void SetFileName(const QString& name);

    // A name that names a file in the folder shown: not empty, no "/", not "." or "..".
    static bool IsAcceptableName(const QString& name);

    // OK: nothing while the name is not acceptable. A typed path that names a folder opens it in
    // the list; one into an existing folder is taken as the file name.
    void btnOKClick();

  private:
    void UpdateOK();
    // What a typed name or path saves to (or, with isFolder, the folder it opens); empty when
    // it names nothing usable.
    QString Target(const QString& typed, bool* isFolder = nullptr) const;

    QPushButton* FOK = nullptr;
    QString FFileNameResult;
};
