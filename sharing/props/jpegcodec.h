#pragma once

#include "sharing/props/bitmap.h"

#include <string>

// JPEG pictures through libjpeg.

// The size a JPEG's header gives; throws EInvalidGraphic when there is no readable header.
void JpegSize(const std::string& bytes, int& width, int& height);

// Decodes a JPEG (grey, colour, CMYK; baseline or progressive) into a 24-bit bitmap. With
// minWidth/minHeight above 0 the picture may come out at 1/2, 1/4 or 1/8 of its size (libjpeg's
// scaling inside the inverse DCT, much cheaper than decoding it whole), never smaller than that.
// Damaged data that libjpeg can step over (a cut-off file) gives what could be decoded; anything
// else, or a size beyond the limits, throws EInvalidGraphic.
TBitmap DecodeJpeg(const std::string& bytes, const TPictureLimits& limits = {}, int minWidth = 0,
                   int minHeight = 0);

// Encodes a bitmap as a baseline JPEG of the given quality (1..100). Throws EInvalidGraphic for an
// empty bitmap.
std::string EncodeJpeg(const TBitmap& bitmap, int quality = 90);
