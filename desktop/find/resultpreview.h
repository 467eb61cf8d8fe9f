#pragma once

#include "sharing/simplesearch.h"

#include <QCoreApplication>
#include <QWidget>

#include <cstddef>
#include <cstdint>

class QLabel;
class QPushButton;

// The preview panel of a search tab ("panelPreview"): the selected result's tile, name, type,
// duration or folder, friend and size, with the links that act on the selection. The tab rolls it
// up until something is first selected and connects the links.
class TResultPreview : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(TResultPreview)
  public:
    explicit TResultPreview(QWidget* parent);

    // Shows that result of the search (null: "No File Selected", the links disabled).
    void Show(std::int32_t searchId, const TSearchResult* r);
    // The open link speaks of one file or of several.
    void SetSelectedCount(std::size_t count);

    QPushButton* OpenFileLink() const { return lblOpenFile_; }
    QPushButton* CopyFilesLink() const { return lblCopyFiles_; }
    QPushButton* OpenFolderLink() const { return lblOpenFolder_; }

  private:
    QLabel* imgPreview_ = nullptr;
    QLabel* lblPreviewName_ = nullptr;
    QLabel* lblPreviewType_ = nullptr;
    QLabel* lblPreviewDurationCaption_ = nullptr;
    QLabel* lblPreviewDuration_ = nullptr;
    QLabel* lblPreviewFriend_ = nullptr;
    QLabel* lblPreviewSize_ = nullptr;
    QPushButton* lblOpenFile_ = nullptr;
    QPushButton* lblCopyFiles_ = nullptr;
    QPushButton* lblOpenFolder_ = nullptr;
};
