/*
 * Lets the user pick a folder: the one the list shows when OK is pressed is stored in FFolder, and
 * a new one can be made inside it.
 */
#include "desktop/savedialogfrm.h"

#include "desktop/qvshelllistview.h"

#include <QPushButton>

TSaveDialogFrm::TSaveDialogFrm(QWidget* parent)
    : TQVShellDialogFrm({"SaveDialogFrm", QSize(532, 346), 37, false, true}, parent) {
    setWindowTitle("Select Folder");
    // Leaves the path combo untouched when it already shows the list's path.
    FCompareBeforeShowingPath = true;
    QPushButton* newFolder = AddBandButton("btnNewFolder", "Make New Folder", QPoint(10, 6), 110);
    QPushButton* ok = AddBandButton("btnOK", "OK", QPoint(width() - 170, 6));
    QPushButton* cancel = AddBandButton("btnCancel", "Cancel", QPoint(width() - 88, 6));
    connect(newFolder, &QPushButton::clicked, this, [this] { btnNewFolderClick(); });
    connect(ok, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TSaveDialogFrm::btnOKClick() {
    // Stored before accept(), so the result is ready when the dialog ends.
    FFolder = FList->Path();
    accept();
}

void TSaveDialogFrm::btnNewFolderClick() {
    FList->CreateFolder(QString::fromLatin1(kNewFolderName));
}
