/*
 * Picks the folder to save into and makes it when only its last level is missing. The Save button
 * and Return in the path box both run btnOKClick, which takes its answer from TypedFolder. An
 * empty answer means the user has already seen the error, so the dialog just stays open; otherwise
 * FFolder is set and the dialog is accepted.
 */
#include "desktop/dialogs/savedialogfrm.h"

#include "desktop/dialogs/qvbsskincombobox.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/dialogs/qvshelllistview.h"
#include "desktop/dialogs/qvshelltreeview.h"
#include "desktop/dialogs/skindatamodule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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
    // Return in the path box saves into what it says, once: the box's own handling (which puts
    // back the folder shown when the text names none) never runs here.
    // The key reaches the box's edit, or the box itself (which hands it to the edit directly).
    if (FPathCombo != nullptr) {
        FPathCombo->installEventFilter(this);
        FPathCombo->lineEdit()->installEventFilter(this);
    }
}

// Returning true ends the key's way here, so neither the box nor the dialog's default button
// handles the same Return a second time. Other keys and other objects go on to the base class.
bool TSaveDialogFrm::eventFilter(QObject* watched, QEvent* event) {
    if (FPathCombo != nullptr && (watched == FPathCombo || watched == FPathCombo->lineEdit()) &&
        event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            btnOKClick();
            return true;
        }
    }
    return TQVShellDialogFrm::eventFilter(watched, event);
}

// An empty box means the folder shown in the list. With "/home/u/a" shown, "b" gives
// "/home/u/a/b", "../b" gives "/home/u/b", and an absolute path is taken as it is.
QString TSaveDialogFrm::TypedFolder() {
    const QString shown = FList->Path();
    QString typed = FPathCombo != nullptr ? FPathCombo->currentText().trimmed() : QString();
    if (typed.isEmpty())
        return shown;
    // Only "~" alone or before "/" stands for the home folder; "~x" remains an ordinary relative
    // name.
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
        typed = QDir::homePath() + typed.mid(1);
    const QString path = QDir::cleanPath(QDir(shown).absoluteFilePath(typed));
    const QFileInfo info(path);
    if (info.isDir())
        return path;
    QString error;
    // The order of the tests picks the message: something that exists but is no folder, then a
    // missing parent, and only then the attempt to make the folder. For "x/y" with "x" missing,
    // the error names "x" and nothing is made.
    if (info.exists()) {
        error = tr("%1 is not a folder.").arg(path);
    } else if (!QFileInfo(QFileInfo(path).path()).isDir()) {
        error = tr("The folder %1 does not exist.").arg(QFileInfo(path).path());
    } else if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0) {
        error =
            tr("The folder %1 could not be made: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    } else {
        return path;
    }
    GetSkinMessage().MessageDlg(error, TMsgDlgType::mtError, MsgBtn(TMsgDlgBtn::mbOK), 0);
    return {};
}

void TSaveDialogFrm::btnOKClick() {
    const QString folder = TypedFolder();
    if (folder.isEmpty())
        return;
    // Set just before accepting, so a failed attempt leaves the earlier value alone.
    FFolder = folder;
    accept();
}

void TSaveDialogFrm::btnNewFolderClick() {
    FList->CreateFolder(QString::fromLatin1(kNewFolderName));
}
