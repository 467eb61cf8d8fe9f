#pragma once

#include <QWidget>

class QVariantAnimation;

// A wheel of twelve spokes turning while it is shown: the spoke drawn darkest follows the
// animation's value ("animThrobber", a child of the wheel), which runs only while the wheel shows.
class TThrobber : public QWidget {
  public:
    explicit TThrobber(QWidget* parent);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    static constexpr int kSpokes = 12;
    QVariantAnimation* animation_;
};
