#pragma once

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

class QTabWidget;
class TManageSharesFra;
class TSelectSharesFra;

// The Share/UnShare window: "Share files" (pick files and folders on the disk and the friends to
// share them with) and "Manage my shares" (what is shared with one friend or with all friends).
// One window, made on first use and kept hidden between uses; it opens beside the main window.
class TShareUnShareFrm : public QWidget {
  public:
    TShareUnShareFrm();

    // Shows the window beside the main window (none: centred), on the "Share files" page.
    void ShowBeside(const QWidget* mainWindow);
    TSelectSharesFra* SharePage() const { return shares_; }
    TManageSharesFra* ManagePage() const { return manage_; }
    QTabWidget* Pages() const { return pages_; }

    // Where the window goes beside a main window: left of it when its centre is right of the work
    // area's centre (cut to start at the area's left), else right of it (cut to end at the area's
    // right); as high as the main window, at least 650.
    static QRect PlaceBeside(const QRect& main, const QRect& workArea, int width);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QTabWidget* pages_;
    TSelectSharesFra* shares_;
    TManageSharesFra* manage_;
    bool firstShow_ = true;
};

// The window of the process, made on first use.
TShareUnShareFrm* ShareUnShareFrmInstance();
// Frees the window (program end, tests).
void FreeShareUnShareFrm();

// The main window's entry points. Each shows the window beside mainWindow (may be null):
// - ShowShareWindow: the "Share files" page as it was left;
// - ShowShareWindowForFriend: the "Manage my shares" page with what is shared with that friend
//   (a user id; an unknown id shows all friends);
// - ShowShareWindowForPaths: the "Share files" page with these local paths selected, marked with
//   the friends they are shared with.
void ShowShareWindow(const QWidget* mainWindow);
void ShowShareWindowForFriend(const QString& userId, const QWidget* mainWindow);
void ShowShareWindowForPaths(const std::vector<std::string>& paths, const QWidget* mainWindow);
