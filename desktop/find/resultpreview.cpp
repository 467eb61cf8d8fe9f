/*
 * Builds and fills the panel that describes one search result: its picture, its facts and three
 * action buttons. The constructor creates the widgets once, and Show then switches them between an
 * empty state and a result's details. The buttons get no connections here, so whoever owns the
 * panel has to supply their behaviour.
 */
#include "desktop/find/resultpreview.h"

#include "desktop/dialogs/qvutils.h"
#include "desktop/downloads/thumber.h"
#include "desktop/find/findrules.h"
#include "desktop/find/resultmodel.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

TResultPreview::TResultPreview(QWidget* parent) : QWidget(parent) {
    setObjectName("panelPreview");
    auto* preview = new QHBoxLayout(this);
    imgPreview_ = new QLabel(this);
    imgPreview_->setObjectName("imgPreview");
    imgPreview_->setFixedSize(TThumber::kTileSize, TThumber::kTileSize);
    imgPreview_->setAlignment(Qt::AlignCenter);
    preview->addWidget(imgPreview_);
    auto* facts = new QFormLayout;
    auto plain = [this](const char* name) {
        auto* label = new QLabel(this);
        label->setObjectName(name);
        // Left on automatic detection, QLabel would render text that looks like markup as rich
        // text.
        label->setTextFormat(Qt::PlainText); // names and folders are the friend's
        return label;
    };
    lblPreviewName_ = plain("lblPreviewName");
    lblPreviewType_ = plain("lblPreviewType");
    // The caption is a label of its own because Show changes it between duration and folder.
    lblPreviewDurationCaption_ = plain("lblPreviewDurationCaption");
    lblPreviewDuration_ = plain("lblPreviewDuration");
    lblPreviewFriend_ = plain("lblPreviewFriend");
    lblPreviewSize_ = plain("lblPreviewSize");
    facts->addRow(lblPreviewName_);
    facts->addRow(lblPreviewType_);
    facts->addRow(lblPreviewDurationCaption_, lblPreviewDuration_);
    facts->addRow(tr("Friend:"), lblPreviewFriend_);
    facts->addRow(tr("Size:"), lblPreviewSize_);
    preview->addLayout(facts, 1);
    auto* actions = new QVBoxLayout;
    auto link = [this, actions](const char* name, const QString& caption) {
        auto* button = new QPushButton(caption, this);
        button->setObjectName(name);
        button->setFlat(true);
        actions->addWidget(button);
        return button;
    };
    lblOpenFile_ = link("lblOpenFile", tr("Open this file"));
    lblCopyFiles_ = link("lblCopyFiles", tr("Copy to folder..."));
    lblOpenFolder_ = link("lblOpenFolder", tr("Open folder..."));
    actions->addStretch();
    preview->addLayout(actions);
}

void TResultPreview::SetSelectedCount(std::size_t count) {
    // Zero and one both give the singular caption; only the text changes here, as enabling the
    // button is left to Show.
    lblOpenFile_->setText(count >= 2 ? tr("Open these files") : tr("Open this file"));
}

// Each call sets the whole panel from r, so it can be repeated for the same result, for instance
// once its thumbnail exists. A null r gives the empty state.
void TResultPreview::Show(std::int32_t searchId, const TSearchResult* r) {
    QFont bold = lblPreviewName_->font();
    // Only the "No File Selected" notice is bold. The font is set before the name is measured
    // below, so the truncation uses the right metrics.
    bold.setBold(r == nullptr);
    lblPreviewName_->setFont(bold);
    for (QPushButton* action : {lblOpenFile_, lblCopyFiles_, lblOpenFolder_}) {
        action->setEnabled(r != nullptr);
        action->setCursor(r != nullptr ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    if (r == nullptr) {
        lblPreviewName_->setText(tr("No File Selected"));
        imgPreview_->clear();
        for (QLabel* label : {lblPreviewType_, lblPreviewDurationCaption_, lblPreviewDuration_,
                              lblPreviewFriend_, lblPreviewSize_}) {
            // These labels are hidden as well as cleared, and the loop at the end of Show brings
            // them back for the next result.
            label->clear();
            label->hide();
        }
        return;
    }
    // A result without a tile gives a null pixmap, which leaves the picture empty.
    imgPreview_->setPixmap(ResultTilePixmap(searchId, *r));
    // The name is cut to the label's width at this moment, but never to less than 60 pixels: a
    // label 20 wide is treated as 60, one 200 wide as 200.
    lblPreviewName_->setText(TruncateTextToWidth(lblPreviewName_->fontMetrics(),
                                                 QString::fromStdString(r->Name),
                                                 std::max(60, lblPreviewName_->width())));
    lblPreviewType_->setText(QString::fromStdString(r->TypeName));
    // One row serves two facts: a duration of 0 counts as none, and the row then shows the folder
    // in the friend's share.
    if (r->Duration != 0) {
        lblPreviewDurationCaption_->setText(tr("Duration:"));
        lblPreviewDuration_->setText(ResultColumnText(*r, findwin::rcDuration));
    } else {
        lblPreviewDurationCaption_->setText(tr("Folder:"));
        lblPreviewDuration_->setText(ShareFolderText(r->Directory));
    }
    lblPreviewFriend_->setText(QString::fromStdString(r->DisplayName));
    // The size is followed by the download time text for that size in parentheses.
    lblPreviewSize_->setText(ResultColumnText(*r, findwin::rcSize) + " (" + DownloadTimeText(r->Size) + ")");
    for (QLabel* label : {lblPreviewType_, lblPreviewDurationCaption_, lblPreviewDuration_, lblPreviewFriend_,
                          lblPreviewSize_})
        label->show();
}
