#pragma once

#include <QLabel>
#include <QPixmap>

// An image that switches between two pictures of its own.
class TSwitchImage : public QLabel {
  public:
    explicit TSwitchImage(QWidget* parent = nullptr);

    QPixmap OnImage() const { return FOnImage; }
    void SetOnImage(const QPixmap& picture) { FOnImage = picture; }
    QPixmap OffImage() const { return FOffImage; }
    void SetOffImage(const QPixmap& picture) { FOffImage = picture; }

    // Shows a copy of OnImage / OffImage.
    void SwitchOn();
    void SwitchOff();

  private:
    QPixmap FOnImage;
    QPixmap FOffImage;
};
