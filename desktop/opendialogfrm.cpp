#include "desktop/opendialogfrm.h"

#include "desktop/qvshelllistview.h"

#include <QComboBox>
#include <QFileInfo>
#include <QPushButton>

TOpenDialogFrm::TOpenDialogFrm(QWidget* parent)
    : TQVShellDialogFrm({"OpenDialogFrm", QSize(532, 346), 95, true, true}, parent) {
    setWindowTitle("Open");
    AddNameAndTypeRows();
    QPushButton* cancel = AddBandButton("btnCancel", "Cancel", QPoint(width() - 90, 42));
    QPushButton* ok = AddBandButton("btnOK", "OK", QPoint(width() - 90, 10));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, [this] { btnOKClick(); });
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
