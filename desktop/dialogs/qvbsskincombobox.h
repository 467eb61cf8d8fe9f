#pragma once

#include <QComboBox>
#include <QPointer>

class TQVShellTreeView;

// The path combo box: pressing it drops a folder tree (held elsewhere, not owned) instead of its
// own list.
class TQVbsSkinComboBox : public QComboBox {
  public:
    explicit TQVbsSkinComboBox(QWidget* parent = nullptr);

    TQVShellTreeView* QVDirectoryTreeView() const { return FTree; }
    void SetQVDirectoryTreeView(TQVShellTreeView* tree) { FTree = tree; }

    // Shows the tree when it is hidden, hides it when it shows.
    void ToggleTree();

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QPointer<TQVShellTreeView> FTree;
};
