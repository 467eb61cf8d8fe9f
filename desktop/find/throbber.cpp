/*
 * Draws a busy wheel on a square widget two text lines high. A looping animation of 1.2 seconds
 * counts from 0 to kSpokes, and each change of value asks for a repaint that reads the value back
 * to pick the leading spoke. Showing starts the count and hiding stops it, so a hidden wheel asks
 * for no repaints.
 */
#include "desktop/find/throbber.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

TThrobber::TThrobber(QWidget* parent) : QWidget(parent) {
    setObjectName("imgThrobber");
    const int side = fontMetrics().height() * 2;
    setFixedSize(side, side);
    animation_ = new QVariantAnimation(this);
    animation_->setObjectName("animThrobber");
    animation_->setStartValue(0);
    animation_->setEndValue(kSpokes);
    animation_->setDuration(1200);
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void TThrobber::showEvent(QShowEvent*) {
    animation_->start();
}

void TThrobber::hideEvent(QHideEvent*) {
    animation_->stop();
}

void TThrobber::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    // The end value 12 is the same position as 0, so the remainder folds it back to spoke 0.
    const int lead = animation_->currentValue().toInt() % kSpokes;
    const double radius = width() / 2.0;
    QColor colour = palette().color(QPalette::WindowText);
    for (int i = 0; i < kSpokes; ++i) {
        // Spokes fade behind the leading one.
        const int age = (lead - i + kSpokes) % kSpokes;
        // With lead 2, spoke 2 has age 0 and is opaque, spoke 1 has age 1 and alpha 11/12, and
        // spoke 3 has age 11 and alpha 1/12.
        colour.setAlphaF(1.0 - age / static_cast<double>(kSpokes));
        painter.setPen(QPen(colour, std::max(2.0, radius / 6), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.85));
        painter.rotate(360.0 / kSpokes);
    }
}
