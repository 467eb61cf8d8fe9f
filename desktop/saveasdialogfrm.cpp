/*
 * Asks for a file name in the folder shown by the list. Selecting a file proposes its name,
 * editing the name switches OK on or off, and OK or Return stores the full path in FFileNameResult
 * before accepting.
 */
#include "desktop/saveasdialogfrm.h"

#include "desktop/qvshelllistview.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

TSaveAsDialogFrm::TSaveAsDialogFrm(QWidget* parent)
    : TQVShellDialogFrm({"SaveAsDialogFrm", QSize(473, 314), 95, true, false}, parent) {
    setWindowTitle("Save As");
    AddNameAndTypeRows();
    FOK = AddBandButton("btnOK", "OK", QPoint(width() - 90, 10));
    QPushButton* cancel = AddBandButton("btnCancel", "Cancel", QPoint(width() - 90, 42));
    connect(FOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(FFileName, &QComboBox::editTextChanged, this, [this] { UpdateOK(); });
    connect(FFileName->lineEdit(), &QLineEdit::returnPressed, this, [this] { btnOKClick(); });
    FList->OnSelectItem = [this] {
        if (FList->SelectedPath().isEmpty() || !QFileInfo(FList->SelectedPath()).isFile())
            return;
        // The name without its extension, so the saved file takes the one the caller gives.
        QString name = FList->SelectedCaption();
        // Cuts only the last extension: "a.tar.gz" becomes "a.tar". A dot in first place is kept,
        // so ".profile" stays whole.
        if (const qsizetype dot = name.lastIndexOf('.'); dot > 0)
            name.truncate(dot);
        FFileName->setEditText(name);
    };
    UpdateOK();
}

// The name must be a single entry of the shown folder, so separators and the two directory names
// are refused.
bool TSaveAsDialogFrm::IsAcceptableName(const QString& name) {
    return !name.isEmpty() && !name.contains('/') && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

void TSaveAsDialogFrm::UpdateOK() {
    FOK->setEnabled(IsAcceptableName(FFileName->currentText()));
}

void TSaveAsDialogFrm::btnOKClick() {
    const QString name = FFileName->currentText();
    // Checked again because Return in the name field comes here even while OK is disabled.
    if (!IsAcceptableName(name))
        return;
    FFileNameResult = QDir(FList->Path()).filePath(name);
    accept();
}
