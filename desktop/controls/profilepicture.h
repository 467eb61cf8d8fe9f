#pragma once

#include "sharing/props/bitmap.h"

#include <QImage>

#include <string>

// Between the profile store's pictures and the windows' images.
QImage BitmapToImage(const TBitmap& bitmap);
TBitmap ImageToBitmap(const QImage& image);

// The 96 x 96 thumbnail of a picture file for a profile; raises EInvalidGraphic for a file that is
// not a picture or cannot be read.
TBitmap ProfileThumbnail(const std::string& path);
