/*
 * Runs a file picker in which Open either enters a folder or ends the dialog with a file.
 * Selecting an item in the list copies its caption to the name box, and btnOKClick compares the
 * two to tell typed text from a selection. Both result fields are filled before accept, so they
 * are ready when the dialog closes.
 */
#include "desktop/dialogs/opendialogfrm.h"

#include "desktop/dialogs/qvshelllistview.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

TOpenDialogFrm::TOpenDialogFrm(QWidget* parent)
    : TQVShellDialogFrm({"OpenDialogFrm", QSize(532, 346), 95, true, true}, parent) {
    setWindowTitle("Open");
    AddNameAndTypeRows();
    QPushButton* ok = AddBandButton("btnOK", tr("&Open"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = AddBandButton("btnCancel", tr("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(FFileName->lineEdit(), &QLineEdit::returnPressed, this, [this] { btnOKClick(); });
    FList->OnSelectItem = [this] {
        const QString caption = FList->SelectedCaption();
        if (!caption.isEmpty())
            FFileName->setEditText(caption);
    };
}

void TOpenDialogFrm::LockFileType(bool locked) {
    FFileType->setEnabled(!locked);
}

void TOpenDialogFrm::btnOKClick() {
    // A name or a path typed into the name box counts first (relative to the folder shown); a
    // folder opens in the list, a file is taken.
    const QString typed = FFileName->currentText().trimmed();
    if (!typed.isEmpty() && typed != FList->SelectedCaption()) {
        // An absolute path passes through filePath unchanged; only a relative one is joined to the
        // folder shown.
        const QFileInfo target(QDir(FList->Path()).filePath(QDir::fromNativeSeparators(typed)));
        if (target.isDir()) {
            FList->SetPath(target.absoluteFilePath());
            // Otherwise the next Open would resolve the old name against the new folder.
            FFileName->clearEditText();
        } else if (target.isFile()) {
            FFileNameResult = target.fileName();
            FFilePathResult = target.absoluteFilePath();
            accept();
        }
        // A typed name that matches nothing keeps the dialog open and never falls through to the
        // list's selection.
        return;
    }
    const QString path = FList->SelectedPath();
    if (path.isEmpty())
        return;
    if (FList->SelectedIsFolder()) {
        FList->SetPath(path);
        return;
    }
    FFileNameResult = QFileInfo(path).fileName();
    FFilePathResult = path;
    accept();
}
