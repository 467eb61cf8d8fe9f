#include "desktop/dialogs/qvbsskincombobox.h"

#include "desktop/dialogs/qvshelltreeview.h"

#include <QMouseEvent>
#include <QScrollArea>

namespace {

// The scroll box that holds the tree, when the tree sits in one (directly or in its viewport).
QWidget* HoldingScrollBox(QWidget* tree) {
    QWidget* parent = tree->parentWidget();
    if (parent == nullptr)
        return nullptr;
    if (qobject_cast<QScrollArea*>(parent) != nullptr)
        return parent;
    if (auto* area = qobject_cast<QScrollArea*>(parent->parentWidget());
        area != nullptr && area->viewport() == parent)
        return area;
    return nullptr;
}

} // namespace

TQVbsSkinComboBox::TQVbsSkinComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
}

void TQVbsSkinComboBox::ToggleTree() {
    if (!FTree)
        return;
    QWidget* box = HoldingScrollBox(FTree);
    QWidget* parent = box != nullptr ? box : FTree->parentWidget();
    // Visible here means the control's own flag, as windows not yet shown still count.
    if (!FTree->isHidden() && parent != nullptr && !parent->isHidden()) {
        FTree->hide();
        if (box != nullptr)
            box->hide();
        return;
    }
    FTree->show();
    if (box != nullptr)
        box->show();
    FTree->setFocus();
    if (!FTree->SelectFolder(currentText()))
        FTree->SetRoot(QString::fromLatin1(TQVShellTreeView::kDesktopRoot));
}

void TQVbsSkinComboBox::mousePressEvent(QMouseEvent* event) {
    // The left button drops the folder tree; the combo's own list never opens.
    if (event->button() == Qt::LeftButton) {
        ToggleTree();
        event->accept();
        return;
    }
    QComboBox::mousePressEvent(event);
}
