#pragma once

#include "common/base/fileutils.h"
#include "sharing/props/bitmap.h"

#include <string>
#include <vector>

// Picture files of every format the program can decode: JPEG through libjpeg, Windows bitmaps
// through our own reader, and the further formats of the installed picture readers (Qt's, with PNG,
// GIF, icons, the portable any-maps, X bitmaps and pixmaps, whatever plug-ins are installed: see
// picturereader.h). The format is chosen by the file's extension, not by its content.

// Every extension ("." + upper case) the readers know, sorted and without repeats.
std::vector<std::string> PictureExtensions();

bool IsJpegExtension(const std::string& ext);

// Decodes picture bytes of the format that ext names (any case, with its dot) into a 24-bit bitmap;
// transparent parts come out on white. Throws EInvalidGraphic for an unknown format, damaged data
// or a picture beyond the limits.
TBitmap DecodePicture(const std::string& bytes, const std::string& ext, const TPictureLimits& limits = {});

// Reads a whole picture file, at most limits.MaxFileBytes; throws EInvalidGraphic when it cannot be
// read or is larger.
std::string ReadPictureFile(const std::string& path, const TPictureLimits& limits = {});

// ReadPictureFile then DecodePicture with the path's extension.
TBitmap LoadPictureFile(const std::string& path, const TPictureLimits& limits = {});
