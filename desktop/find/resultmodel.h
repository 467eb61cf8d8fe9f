#pragma once

#include "desktop/find/findrules.h"

#include <QAbstractTableModel>
#include <QPixmap>

#include <cstdint>

// The virtual list of one search: rows are the thumber's shown results, never copies. Both views
// of a search tab (the details and the icons) show it.
class TResultModel : public QAbstractTableModel {
  public:
    TResultModel(std::int32_t searchId, QObject* parent);

    // The view shown (findwin::rv...): which picture the first column carries.
    int View = findwin::rvDetails;

    // The rows follow the thumber's shown count again (after the filter or a sort).
    void Reset();
    // New rows at the end (a result page), without losing the selection.
    void Grow();
    // The pictures of the first column changed (a thumbnail arrived, another view).
    void TilesChanged();

    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    std::int32_t searchId_;
    int rows_ = 0;
};

// The thumbnail tile of a result of that search; null while it has none.
QPixmap ResultTilePixmap(std::int32_t searchId, const TSearchResult& r);
