/*
 * Picks the file to save as, from a typed name or path or from a file selected in the list. Target
 * is the one judge of the text: every edit asks it whether Save may be pressed, and btnOKClick
 * asks it again before acting. A usable file path goes into FFileNameResult and ends the dialog,
 * while a folder is opened in the list and the dialog stays. Nothing is written to disk here.
 */
#include "desktop/dialogs/saveasdialogfrm.h"

#include "desktop/dialogs/qvshelllistview.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

TSaveAsDialogFrm::TSaveAsDialogFrm(QWidget* parent)
    : TQVShellDialogFrm({"SaveAsDialogFrm", QSize(473, 314), 95, true, false}, parent) {
    setWindowTitle("Save As");
    AddNameAndTypeRows();
    FOK = AddBandButton("btnOK", tr("&Save"), QDialogButtonBox::AcceptRole);
    FOK->setDefault(true);
    QPushButton* cancel = AddBandButton("btnCancel", tr("Cancel"), QDialogButtonBox::RejectRole);
    connect(FOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(FFileName, &QComboBox::editTextChanged, this, [this] { UpdateOK(); });
    connect(FFileName->lineEdit(), &QLineEdit::returnPressed, this, [this] { btnOKClick(); });
    FList->OnSelectItem = [this] {
        if (FList->SelectedPath().isEmpty() || !QFileInfo(FList->SelectedPath()).isFile())
            return;
        // The name without its extension, so the saved file takes the one the caller gives.
        QString name = FList->SelectedCaption();
        // Only a dot after the first character counts: "report.txt" becomes "report" and
        // "a.tar.gz" becomes "a.tar", while ".profile" stays whole.
        if (const qsizetype dot = name.lastIndexOf('.'); dot > 0)
            name.truncate(dot);
        FFileName->setEditText(name);
    };
    UpdateOK();
}

void TSaveAsDialogFrm::SetFileName(const QString& name) {
    FFileName->setEditText(name);
    // Setting the text the box already holds emits no change signal, so the button is brought up
    // to date by hand.
    UpdateOK();
}

bool TSaveAsDialogFrm::IsAcceptableName(const QString& name) {
    return !name.isEmpty() && !name.contains('/') && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

QString TSaveAsDialogFrm::Target(const QString& typed, bool* isFolder) const {
    if (isFolder != nullptr)
        *isFolder = false;
    if (typed.isEmpty())
        return {};
    if (!typed.contains('/') && !IsAcceptableName(typed))
        return {};
    // A name or a path: into an existing folder (relative to the folder shown), or a folder to
    // open (a file is never saved over a folder's name).
    const QFileInfo target(QDir(FList->Path()).filePath(typed));
    if (target.isDir()) {
        if (isFolder != nullptr)
            *isFolder = true;
        return target.absoluteFilePath();
    }
    // A path ending in "/" that is no folder has an empty file name and is refused here.
    // "sub/new.txt" passes only when "sub" exists, since no folder is made.
    if (!IsAcceptableName(target.fileName()) || !target.absoluteDir().exists())
        return {};
    return QDir::cleanPath(target.absoluteFilePath());
}

void TSaveAsDialogFrm::UpdateOK() {
    FOK->setEnabled(!Target(FFileName->currentText()).isEmpty());
}

void TSaveAsDialogFrm::btnOKClick() {
    bool isFolder = false;
    const QString target = Target(FFileName->currentText(), &isFolder);
    // Return in the name box comes here even while the Save button is disabled, so the check
    // cannot be left to the button.
    if (target.isEmpty())
        return;
    if (isFolder) {
        FList->SetPath(target);
        FFileName->clearEditText();
        return;
    }
    FFileNameResult = target;
    accept();
}
