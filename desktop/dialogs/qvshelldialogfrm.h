#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QString>
#include <QStringList>

class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QScrollBar;
class TQVbsSkinButton;
class TQVbsSkinComboBox;
class TQVShellListView;
class TQVShellTreeView;

// What the file-type box offers, and the list filter each item selects.
struct TQVFileType {
    const char* Item;
    const char* Filter;
};
inline constexpr int kFileTypeCount = 6;
extern const TQVFileType kFileTypes[kFileTypeCount];

// The common frame of the program's own file dialogs, top to bottom: a line, the blue tool band
// (back, up, the view menu, the path combo with its dropped folder tree), the file list, the
// olive band of the dialog's own controls, two lines. Modal, centred on the screen, without
// border icons.
class TQVShellDialogFrm : public QDialog {
  public:
    static constexpr int kToolBandHeight = 32;

    TQVShellListView* List() const { return FList; }
    // Selects a file type (0..5) and its filter; another value is kept but selects nothing.
    void SetFileType(int index);
    int FileType() const { return FFileTypeIndex; }
    // One file type of the caller's in place of the six (item as the box shows it, filter as in
    // kFileTypes); the box offers nothing else and is disabled.
    void SetOnlyFileType(const QString& item, const QString& filter);

  protected:
    struct TFrameOptions {
        const char* Name;
        QSize ClientSize;
        int BottomBandHeight = 0;
        bool ViewMenu = true;
        bool PathCombo = true;
    };
    explicit TQVShellDialogFrm(const TFrameOptions& options, QWidget* parent);

    // The file-name and file-type rows of the open and save-as bands.
    void AddNameAndTypeRows();
    // A button of the bottom band, in the dialog's button box (the platform's order by role).
    QPushButton* AddBandButton(const char* name, const QString& caption, QDialogButtonBox::ButtonRole role);

    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void PathComboReturn();
    void ShowListPath(const QString& path);
    void HideFolderTree();
    void PlaceFolderBox();
    void GoBack();

    QFrame* FToolBand = nullptr;
    QFrame* FBottomBand = nullptr;
    QDialogButtonBox* FButtons = nullptr;
    QStringList FHistory; // folders shown before, for Back
    QString FShownPath;
    bool FGoingBack = false;
    TQVbsSkinButton* FBack = nullptr;
    TQVbsSkinButton* FUp = nullptr;
    TQVbsSkinButton* FView = nullptr;
    QMenu* FViewMenu = nullptr;
    TQVbsSkinComboBox* FPathCombo = nullptr;
    QScrollArea* FFolderBox = nullptr;
    TQVShellTreeView* FFolderTree = nullptr;
    QScrollBar* FFolderScrollBar = nullptr;
    TQVShellListView* FList = nullptr;
    QComboBox* FFileName = nullptr;
    QComboBox* FFileType = nullptr;
    int FFileTypeIndex = 0;
    bool FCompareBeforeShowingPath = false;
};
