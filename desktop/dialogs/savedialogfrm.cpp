#include "desktop/dialogs/savedialogfrm.h"

#include "desktop/dialogs/qvshelllistview.h"

#include <QPushButton>

TSaveDialogFrm::TSaveDialogFrm(QWidget* parent)
    : TQVShellDialogFrm({"SaveDialogFrm", QSize(532, 346), 37, false, true}, parent) {
    setWindowTitle("Select Folder");
    FCompareBeforeShowingPath = true;
    QPushButton* newFolder =
        AddBandButton("btnNewFolder", tr("Make New Folder"), QDialogButtonBox::ActionRole);
    QPushButton* ok = AddBandButton("btnOK", tr("&Save"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    QPushButton* cancel = AddBandButton("btnCancel", tr("Cancel"), QDialogButtonBox::RejectRole);
    connect(newFolder, &QPushButton::clicked, this, [this] { btnNewFolderClick(); });
    connect(ok, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TSaveDialogFrm::btnOKClick() {
    FFolder = FList->Path();
    accept();
}

void TSaveDialogFrm::btnNewFolderClick() {
    FList->CreateFolder(QString::fromLatin1(kNewFolderName));
}
