#pragma once

#include <string>
#include <string_view>

// What a JPEG file's EXIF (APP1) and IPTC (APP13) segments say about resolution and author.
struct TJpegMetadata {
    bool HasExif = false;
    // XResolution and YResolution of the first image directory, 0 when absent.
    double XResolution = 0;
    double YResolution = 0;
    std::string Author; // the Windows author field (UTF-16 in the file)
    std::string Artist;
    bool HasIptc = false;
    std::string ByLine;
};

// Reads the segments that stand before the picture data in the given leading bytes of a JPEG
// file. Every offset and length is checked against the bytes given; a damaged segment ends the
// walk with what was found so far.
TJpegMetadata ReadJpegMetadata(std::string_view jpeg);
