/*
 * Shows the friend rows as a list and turns mouse clicks into ticks. TFriendsCheckModel owns the
 * rows and the number of the row under the mouse; the delegate reads both and paints through
 * PaintContactCell, while TFriendsCheckTree changes them directly. Since those changes bypass the
 * model's own interface, each must be followed by Changed, a reset or a viewport update, or the
 * screen keeps the old picture. A row's place in the vector is also its row number in the view.
 */
#include "desktop/friends/friendschecktreeview.h"

#include "desktop/controls/truncatedtext.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>

// The rows as a list model; the view paints them through TContactCellDelegate.
class TFriendsCheckModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    // The list is flat: the rows hang below the invalid root index, and a row itself has no
    // children.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
            return {};
        const TContactRec& row = rows_[static_cast<std::size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            return row.SortName;
        case Qt::CheckStateRole:
            return row.Checked ? Qt::Checked : row.Partial ? Qt::PartiallyChecked : Qt::Unchecked;
        case Qt::ToolTipRole:
            return row.IsAllFriends ? QVariant() : QVariant(row.Status);
        default:
            return {};
        }
    }

    void Reset(TFriendRows rows) {
        beginResetModel();
        rows_ = std::move(rows);
        // Sorted inside the reset, so the view never sees the rows change places under indexes it
        // already holds.
        SortRows(rows_);
        endResetModel();
    }
    void Changed() {
        // With no rows the last index would be -1, so nothing is announced.
        if (!rows_.empty())
            emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
    }

    TFriendRows rows_;
    int hot_ = -1;
};

namespace {

class TContactCellDelegate : public QStyledItemDelegate {
  public:
    TContactCellDelegate(TFriendsCheckModel* model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // A negative row becomes a huge unsigned number here, so the one comparison below rejects
        // both ends.
        const auto row = static_cast<std::size_t>(index.row());
        if (row >= model_->rows_.size())
            return;
        PaintContactCell(*painter, model_->rows_[row], option.rect, model_->hot_ == index.row(),
                         option.widget);
    }
    // A font 12 high gives 12 + 8 = 20 and so the minimum 22; one 20 high gives 28.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // Row height 22 at the system's font; taller fonts get taller rows.
        return {option.rect.width(), std::max(22, option.fontMetrics.height() + 8)};
    }

  private:
    TFriendsCheckModel* model_;
};

} // namespace

void PaintContactCell(QPainter& canvas, const TContactRec& row, const QRect& cell, bool hot,
                      const QWidget* widget) {
    canvas.save();
    QColor background = row.Checked   ? QColor(203, 224, 65)
                        : row.Partial ? QColor(213, 217, 181)
                                      : QColor(240, 240, 232);
    // The row under the mouse takes this colour whatever its state, so there the check indicator
    // alone shows the tick.
    if (hot)
        background = QColor(203, 212, 65);
    canvas.fillRect(cell, background);
    canvas.setPen(background.darker(115));
    canvas.drawLine(cell.bottomLeft(), cell.bottomRight());

    // The tick picture: the platform's check indicator in the row's state.
    QStyleOptionButton box;
    // In a cell 22 high the box is 16 wide and starts 3 below the top. It ends 22 from the left
    // edge, which leaves a gap of 8 before the name at 30.
    const int side = std::min(16, cell.height() - 4);
    box.rect = QRect(cell.left() + 6, cell.top() + (cell.height() - side) / 2, side, side);
    box.state = QStyle::State_Enabled | (row.Checked   ? QStyle::State_On
                                         : row.Partial ? QStyle::State_NoChange
                                                       : QStyle::State_Off);
    if (hot)
        box.state |= QStyle::State_MouseOver;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &canvas, widget);

    QFont font = widget != nullptr ? widget->font() : QApplication::font();
    font.setBold(row.IsAllFriends);
    canvas.setFont(font);
    canvas.setPen(QColor(26, 26, 26));
    // Measured with the font after bold is set, so the name of the group row is centred by its own
    // height.
    const int textTop = cell.top() + (cell.height() - QFontMetrics(font).height()) / 2;
    DrawTruncatedText(canvas, row.SortName, cell.left() + 30, cell, textTop);
    canvas.restore();
}

TFriendsCheckTree::TFriendsCheckTree(QWidget* parent)
    : QListView(parent), model_(new TFriendsCheckModel(this)) {
    setModel(model_);
    setItemDelegate(new TContactCellDelegate(model_, this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, move events arrive only while a button is held and the highlight would not
    // follow the mouse.
    setMouseTracking(true);
    // Lets the view measure one row for all of them, which holds as long as sizeHint depends on
    // the font and not on the row.
    setUniformItemSizes(true);
}

void TFriendsCheckTree::SetRows(TFriendRows rows) {
    // The old row number means nothing in the new rows; the highlight returns with the next mouse
    // move.
    model_->hot_ = -1;
    model_->Reset(std::move(rows));
}

const TFriendRows& TFriendsCheckTree::Rows() const {
    return model_->rows_;
}

// The edit may change marks but must not add, remove or reorder rows, since Changed announces new
// data only and not a new layout. OnToggled is not called.
void TFriendsCheckTree::EditRows(const std::function<void(TFriendRows&)>& edit) {
    edit(model_->rows_);
    model_->Changed();
}

int TFriendsCheckTree::IndexOf(const QString& userName) const {
    for (std::size_t i = 0; i < model_->rows_.size(); ++i)
        if (model_->rows_[i].UserName == userName)
            return static_cast<int>(i);
    return -1;
}

void TFriendsCheckTree::ClickRow(int index) {
    if (index < 0 || index >= static_cast<int>(model_->rows_.size()))
        return;
    // Toggling comes before the callback, so OnToggled finds the new ticks in Rows().
    ToggleFriendNode(model_->rows_, index);
    model_->Changed();
    if (OnToggled)
        OnToggled(index);
}

void TFriendsCheckTree::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // The row is the one under the mouse at release. Empty space below the last row gives an
    // invalid index and toggles nothing.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid())
        ClickRow(index.row());
}

void TFriendsCheckTree::mouseMoveEvent(QMouseEvent* event) {
    QListView::mouseMoveEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    const int hot = index.isValid() ? index.row() : -1;
    // Repaints when the mouse enters another row, not on each pixel it moves.
    if (hot != model_->hot_) {
        model_->hot_ = hot;
        viewport()->update();
    }
}

void TFriendsCheckTree::leaveEvent(QEvent* event) {
    QListView::leaveEvent(event);
    model_->hot_ = -1;
    viewport()->update();
}
