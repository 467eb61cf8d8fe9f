#pragma once

#include "common/base/datetime.h"

#include <cstdint>
#include <memory>
#include <string>

class TBasefile;
class TFile;

// Fills a new row of the file table from the file at the path: its name, its times and size,
// the type word "general", and whatever the reader for its extension learns from its content.
// True when a reader accepted the file; the row is worth inserting either way. Texts are stored
// plain: the file table quotes them in its statements. Never raises for a reader's failure (a
// picture that cannot be opened, a TIFF file whose directory is damaged): that is logged and the
// row keeps its name, times, size and type word, so the file is shared without metadata.
bool FillFileProps(const std::string& path, TFile& row);

// The file's three times (UTC), its size and the type word "general"; a path that names nothing
// leaves the row as it was.
void ReadFileTimes(const std::string& path, TFile& row);

// A new reader for a lower-case extension with its dot; none for an extension no reader knows.
// For documents the row's type becomes "officedoc" at once, before any reading.
std::unique_ptr<TBasefile> CreateReaderForExtension(const std::string& extension, TFile& row);

// The property sets of a file, read through TXPFile: on this desktop those a compound document
// carries. False for any other file, and the format readers decide.
bool TryPropertySetReader(const std::string& path, TFile& row);

// Copies the reader's answers into the row (not its size: that came from the file's entry).
void CopyReaderProps(TBasefile& reader, TFile& row);
// The reader's bit rate in bit/s: the readers of MPEG audio, AC3, DTS, Musepack, FLAC, OptimFROG,
// Speex, MP4 and property sets report kbit/s, the others bit/s; the row holds one unit.
std::int32_t BitRateInBitsPerSecond(TBasefile& reader);

// A file time in ticks (100 ns units since 1601-01-01) as a date-time, without conversion to
// local time.
TDateTime FileTicksToDateTime(std::int64_t fileTime);
