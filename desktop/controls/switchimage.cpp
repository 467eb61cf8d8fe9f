/*
 * Shows one of two stored pictures; a newly set one appears only at the next switch.
 */
#include "desktop/controls/switchimage.h"

TSwitchImage::TSwitchImage(QWidget* parent) : QLabel(parent) {}

void TSwitchImage::SwitchOn() {
    setPixmap(FOnImage.copy());
    update();
}

void TSwitchImage::SwitchOff() {
    setPixmap(FOffImage.copy());
    update();
}
