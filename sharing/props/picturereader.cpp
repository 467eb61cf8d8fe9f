#include "sharing/props/picturereader.h"

#include <mutex>

namespace {

// Installed once at start, read by the workers that decode pictures; the lock keeps a reader that
// is installed or removed later (tests) from being seen half written.
std::mutex& ReaderLock() {
    static std::mutex lock;
    return lock;
}

TPictureReader& Installed() {
    static TPictureReader reader;
    return reader;
}

} // namespace

void SetPictureReader(const TPictureReader& reader) {
    const std::lock_guard<std::mutex> hold(ReaderLock());
    Installed() = reader;
}

TPictureReader InstalledPictureReader() {
    const std::lock_guard<std::mutex> hold(ReaderLock());
    return Installed();
}
