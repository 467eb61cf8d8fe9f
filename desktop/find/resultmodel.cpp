/*
 * Presents one search's results to Qt views as a flat table. The model stores only a row count and
 * asks the thumber for the result whenever a cell is drawn, so Reset or Grow must run after the
 * shown count changes. TilesChanged leaves the rows alone and only has the pictures fetched again.
 */
#include "desktop/find/resultmodel.h"

#include "desktop/downloads/thumber.h"

#include <QImage>

QPixmap ResultTilePixmap(std::int32_t searchId, const TSearchResult& r) {
    TThumber* thumber = ThumberInstance();
    const std::int32_t index = thumber->GetImageIndex(searchId, r.FileId, r.Name);
    // A negative index means there is no tile, and the caller gets a null pixmap.
    if (index < 0)
        return {};
    const QImage tile = thumber->Tile(index);
    return tile.isNull() ? QPixmap() : QPixmap::fromImage(tile);
}

TResultModel::TResultModel(std::int32_t searchId, QObject* parent)
    : QAbstractTableModel(parent), searchId_(searchId) {}

void TResultModel::Reset() {
    beginResetModel();
    rows_ = ThumberInstance()->GetShownCount(searchId_);
    endResetModel();
}

// With 50 rows known and 80 now shown, rows 50 to 79 are announced as inserted. A smaller count
// cannot be told as an insertion, so it becomes a full reset, which clears the views' selection.
void TResultModel::Grow() {
    const int count = ThumberInstance()->GetShownCount(searchId_);
    if (count < rows_) {
        Reset();
        return;
    }
    if (count == rows_)
        return;
    beginInsertRows(QModelIndex(), rows_, count - 1);
    rows_ = count;
    endInsertRows();
}

void TResultModel::TilesChanged() {
    // Without rows, rows_ - 1 would give an invalid index.
    if (rows_ > 0)
        emit dataChanged(index(0, 0), index(rows_ - 1, 0), {Qt::DecorationRole});
}

int TResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int TResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : findwin::rcCount;
}

QVariant TResultModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_)
        return {};
    const TSearchResult* r = ThumberInstance()->GetResult(searchId_, index.row());
    // rows_ may differ from the thumber's count until the next Reset or Grow, so a row in range
    // can still lack a result.
    if (r == nullptr)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return ResultColumnText(*r, index.column());
    case Qt::ToolTipRole:
        return QString::fromStdString(r->Name);
    case Qt::TextAlignmentRole:
        if (index.column() == findwin::rcSize || index.column() == findwin::rcBitRate)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::DecorationRole: {
        if (index.column() != 0)
            return {};
        // A thumbnail not yet available falls through to the file type's small icon.
        if (View == findwin::rvThumbnails) {
            QPixmap tile = ResultTilePixmap(searchId_, *r);
            if (!tile.isNull())
                return tile;
        }
        TThumber* thumber = ThumberInstance();
        const int icon = thumber->GetSystemIconIndex(r->Name);
        return View == findwin::rvIcons ? thumber->GetLargeImages().Icon(icon)
                                        : thumber->GetSmallImages().Icon(icon);
    }
    default:
        return {};
    }
}

QVariant TResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    const QStringList titles = ResultColumnTitles();
    return section < titles.size() ? titles[section] : QVariant();
}
