#pragma once

#include <QImage>
#include <QStyledItemDelegate>

#include <string>

// The rows of the friend picker and of a chat's participant list: the friend's picture, the
// name in bold and the status text below it, in the palette's text colour when the friend is on
// line and in its faint colour when not. The row's data: the name (Qt::DisplayRole), the picture
// (Qt::DecorationRole), the status text (kStatusRole) and whether on line (kOnlineRole).
class TPersonRowDelegate : public QStyledItemDelegate {
  public:
    static constexpr int kStatusRole = Qt::UserRole + 20;
    static constexpr int kOnlineRole = Qt::UserRole + 21;
    static constexpr int kPictureSide = 28;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A friend's small picture from the profile store (grey when off line), else a person's picture
// of the icon theme; kPictureSide square at the screen's ratio.
QImage PersonPicture(const std::string& userId, bool online, qreal ratio);
