#pragma once

#include <QSortFilterProxyModel>
#include <QTreeView>

class QFileSystemModel;

// The program's rule over every shell folder list: the friends' own namespace folder is never
// listed.
class TQVShellItemFilter : public QSortFilterProxyModel {
  public:
    explicit TQVShellItemFilter(QObject* parent = nullptr);

    // False for the entry whose display name, in upper case, is "QUORVEL FRIENDS".
    static bool IsListed(const QString& displayName);

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};

// The shell folder tree: folders only, below a root.
class TQVShellTreeView : public QTreeView {
  public:
    // The root naming the top of the namespace.
    static constexpr char kDesktopRoot[] = "rfDesktop";

    explicit TQVShellTreeView(QWidget* parent = nullptr);

    // kDesktopRoot or a folder.
    void SetRoot(const QString& root);
    QString Root() const { return FRoot; }

    // Selects and shows the folder; false when there is no such folder below the root.
    bool SelectFolder(const QString& path);
    QString SelectedFolder() const;

  private:
    QFileSystemModel* FModel;
    TQVShellItemFilter* FFilter;
    QString FRoot;
};
