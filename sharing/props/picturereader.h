#pragma once

#include "sharing/props/bitmap.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The readers of the picture formats beyond JPEG and Windows bitmaps (PNG, GIF, icons, the portable
// any-maps, ...) are Qt's image readers, which need QtGui. The engine libraries link QtCore only, so
// those readers live in a library of their own (sharing/props/qtimage) that the program and the
// file-serving plug-in install here at their start. Where none is installed (the shell extension,
// the headless test peer) JPEG and bitmaps are still decoded, the further formats are unknown and
// the desktop's thumbnails are not read.

// Texts a picture carries beside its pixels (PNG text chunks): key, value.
using TPictureTexts = std::map<std::string, std::string>;

struct TPictureReader {
    // The format names the readers know: lower case, without a dot.
    std::vector<std::string> (*Formats)() = nullptr;
    // Decodes picture bytes of the named format into a 24-bit bitmap, transparent parts on white.
    // Throws EInvalidGraphic for damaged data or a picture beyond the limits.
    TBitmap (*Decode)(const std::string& bytes, const std::string& format,
                      const TPictureLimits& limits) = nullptr;
    // Reads a picture file of whatever format its content shows, of at most maxPixels, shrunk to fit
    // size x size (0: as it is), transparent parts on white; texts (when given) gets its texts.
    // False when it cannot be read.
    bool (*LoadFile)(const std::string& path, int size, std::uint64_t maxPixels, TBitmap& bitmap,
                     TPictureTexts* texts) = nullptr;
};

// Installs the readers for the whole process (or, in a plug-in, for the plug-in's own copy of the
// engine); a reader without functions removes them. Any thread.
void SetPictureReader(const TPictureReader& reader);
// The installed readers; functions are null when none are.
TPictureReader InstalledPictureReader();
