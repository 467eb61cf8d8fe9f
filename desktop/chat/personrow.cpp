/*
 * Draws one row of a list of people and makes the picture shown in it. The delegate lets the style
 * draw the row's ground, selection and check box, then places picture, name and status itself from
 * the roles of the model. sizeHint and paint rest on the same picture side and the same bold and
 * plain fonts, so a change to the layout in one has to be matched in the other. PersonPicture
 * supplies an image that can be stored under Qt::DecorationRole.
 */
#include "desktop/chat/personrow.h"

#include "common/base/debuglog.h"
#include "desktop/controls/profilepicture.h"
#include "desktop/controls/themeicon.h"
#include "sharing/profiletable.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

void TPersonRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    // The row's background, focus and selection as the style draws them, without its text.
    opt.text.clear();
    // With neither icon nor decoration flag the style draws no picture and keeps no room for one,
    // so the text rectangle asked for below starts where the delegate's own picture goes.
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString status = index.data(kStatusRole).toString();
    const bool online = index.data(kOnlineRole).toBool();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    // This rectangle begins after the check box when the row has one, which keeps the picture
    // clear of it.
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const int margin = 4;
    const QRect picture(text.left() + margin, option.rect.top() + (option.rect.height() - kPictureSide) / 2,
                        kPictureSide, kPictureSide);
    const QVariant decoration = index.data(Qt::DecorationRole);
    painter->save();
    if (decoration.canConvert<QImage>())
        painter->drawImage(picture, decoration.value<QImage>());
    else if (decoration.canConvert<QIcon>())
        decoration.value<QIcon>().paint(painter, picture);

    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette& pal = opt.palette;
    QColor colour = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    if (!online && !selected)
        colour = pal.color(QPalette::PlaceholderText);
    // QRect::right() is the last pixel inside, hence the + 1: a picture starting at 10 ends at 37
    // and the text starts at 46.
    const int left = picture.right() + 1 + margin * 2;
    const int width = std::max(0, option.rect.right() - left - margin);
    QFont bold = opt.font;
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    const QFontMetrics metrics(opt.font);
    // The block of lines is centred as a whole. With line heights of 16 (bold) and 15 in a row of
    // 39, two lines start 4 pixels down and a name alone starts 11 down.
    const int lines = status.isEmpty() ? boldMetrics.height() : boldMetrics.height() + metrics.height();
    int top = option.rect.top() + (option.rect.height() - lines) / 2;
    painter->setPen(colour);
    painter->setFont(bold);
    painter->drawText(QRect(left, top, width, boldMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      boldMetrics.elidedText(name, Qt::ElideRight, width));
    if (!status.isEmpty()) {
        top += boldMetrics.height();
        painter->setFont(opt.font);
        painter->drawText(QRect(left, top, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(status, Qt::ElideRight, width));
    }
    painter->restore();
}

QSize TPersonRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QFont bold = option.font;
    bold.setBold(true);
    const QFontMetrics metrics(option.font);
    // Both lines count even when the status is empty, so such a row is as high as the others: 16 +
    // 15 gives 31, more than the picture's 28, and the margin makes it 39.
    const int textHeight = QFontMetrics(bold).height() + metrics.height();
    const int height = std::max(kPictureSide, textHeight) + 8;
    // Names and status texts are shortened with "..." to the row: the row asks for its check
    // box, the picture and room for a dozen characters, not for the whole of a long name.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    const int check = (opt.features & QStyleOptionViewItem::HasCheckIndicator)
                          ? style->pixelMetric(QStyle::PM_IndicatorWidth, &opt, widget) + 8
                          : 0;
    return {check + kPictureSide + 16 + metrics.averageCharWidth() * 12, height};
}

QImage PersonPicture(const std::string& userId, bool online, qreal ratio) {
    // Device pixels: ratio 1.5 gives 42. Tagging the scaled image with the ratio makes those 42
    // pixels count as 28 in widget coordinates.
    const int side = qRound(TPersonRowDelegate::kPictureSide * ratio);
    try {
        TProfileTable profiles;
        TBitmap colour, grey;
        // A failed lookup, a null image and an exception all lead to the theme icon at the end.
        if (profiles.GetImages(userId, &colour, &grey, true)) {
            const QImage image = BitmapToImage(online ? colour : grey);
            if (!image.isNull()) {
                QImage scaled = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                scaled.setDevicePixelRatio(ratio);
                return scaled;
            }
        }
    } catch (const std::exception& e) {
        LogException("PersonPicture", e);
    }
    QImage image = ThemeIcon(QStringLiteral("avatar-default"))
                       .pixmap(QSize(TPersonRowDelegate::kPictureSide, TPersonRowDelegate::kPictureSide),
                               ratio, online ? QIcon::Normal : QIcon::Disabled)
                       .toImage();
    return image;
}
