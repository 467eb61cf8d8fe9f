#pragma once

#include "sharing/props/bitmap.h"

#include <string>
#include <vector>

// Makes small bitmaps from pictures and files: scales a bitmap to fit a box keeping its aspect
// ratio, makes grey and lightened copies, and makes the thumbnail of a picture file. Stores nothing;
// a caller creates one, sets the box, uses it and frees it. Not shared between threads.
class TThumbs {
  public:
    // The box sizes used are kept within 1..MaxBox pixels whatever a caller (or a friend's request)
    // sets: a box of 0 or less has no sensible thumbnail and a larger one is no thumbnail.
    static constexpr int MaxBox = 1024;

    int Width = 75;       // the box width in pixels
    int Height = 75;      // the box height in pixels
    bool Resample = true; // true: triangle-filter resampling; false: nearest-pixel stretch copy

    TThumbs();

    // Scales source into target to fit Width x Height (never enlarging). An empty source gives a
    // white Width x Height bitmap. Source and target may be the same bitmap.
    void MakeThumb(const TBitmap& source, TBitmap& target) const;
    // target := a grey copy of source, each pixel (blue + green + red) div 3. Never raises: a failure
    // is logged and target holds what was done.
    void convertToGray(const TBitmap& source, TBitmap& target) const;
    // target := source blended toward white: each channel c becomes
    // c + Round((255 - c) / 100 x (100 - percent)), percent clamped to 0..100, halves to even.
    // False (target untouched) for an empty source.
    bool Lighten(const TBitmap& source, TBitmap& target, int percent) const;

    // A thumbnail of the file at path into graphic: the shell's thumbnail when there is one, else
    // DecodeAndShrink. False for a file that is no known picture; raises EInvalidGraphic when a file
    // with a picture's extension cannot be read or decoded.
    bool LoadThumbnail(const std::string& path, TBitmap& graphic) const;
    // The decoding path of LoadThumbnail.
    bool DecodeAndShrink(const std::string& path, TBitmap& graphic) const;
    // The desktop's own thumbnail of a file that is no picture (videos, documents): its thumbnail
    // cache, then its installed thumbnailer for the type (TDesktopThumbnailer); false when none.
    bool ExtractShellThumbnail(const std::string& path, TBitmap& bitmap) const;

    // The extensions of picture files ("." + upper case, sorted); the lookup ignores case.
    const std::vector<std::string>& PictureExtensions() const { return extensions_; }
    bool IsPictureExtension(const std::string& ext) const;

    // The size MakeThumb gives a source of sourceWidth x sourceHeight.
    void ThumbSize(int sourceWidth, int sourceHeight, int& width, int& height) const;

  private:
    std::vector<std::string> extensions_;
};

// Scales source to exactly width x height: with resample, a separable triangle filter (radius 1,
// widened by the reduction factor when shrinking); otherwise the nearest source pixel.
TBitmap StretchBitmap(const TBitmap& source, int width, int height, bool resample);
