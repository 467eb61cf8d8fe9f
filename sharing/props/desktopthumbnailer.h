#pragma once

#include "sharing/props/bitmap.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

// The desktop's own thumbnails of files the picture readers cannot draw (videos, documents): the
// thumbnail cache the desktop's programs share ($XDG_CACHE_HOME/thumbnails), then the thumbnailer
// program that an installed ".thumbnailer" entry names for the file's type. The program is started
// with an argument list (never a shell), gets a time limit and may write at most a size cap; its
// picture is read back as an untrusted picture. Any thread; nothing is kept between calls but the
// entries.

// One installed thumbnailer entry ("[Thumbnailer Entry]": TryExec, Exec, MimeType).
struct TThumbnailerEntry {
    std::string TryExec;
    std::string Exec;
    std::vector<std::string> MimeTypes;
};

// Reads the text of a ".thumbnailer" file; false when it holds no usable entry.
bool ParseThumbnailerEntry(const std::string& text, TThumbnailerEntry& entry);

// The argument list of an entry's Exec for one run: %i the input path, %u its file URI, %o the
// output path, %s the size, %% a percent sign; fields are split at blanks (double quotes group).
std::vector<std::string> ThumbnailerArguments(const std::string& exec, const std::string& input,
                                              const std::string& output, int size);

class TDesktopThumbnailer {
  public:
    // How long the installed thumbnailer may run before it is ended. A test gives the real one
    // more on a loaded machine, and one that hangs less.
    static inline std::atomic<int> TimeLimitMs{10000};
    static constexpr std::size_t kMaxOutputBytes = 8 * 1024 * 1024;

    // The desktop's thumbnail of the file at path, at most size x size (aspect kept), into
    // bitmap. False when the desktop has none and can make none.
    static bool Thumbnail(const std::string& path, int size, TBitmap& bitmap);

    // The parts, for tests: the cache's picture of the file (fresh for its modification time),
    // and the run of the installed thumbnailer for its type.
    static bool FromCache(const std::string& path, TBitmap& bitmap);
    static bool FromThumbnailer(const std::string& path, int size, TBitmap& bitmap);
    // The folders searched for ".thumbnailer" files, in order.
    static std::vector<std::string> EntryFolders();
};
