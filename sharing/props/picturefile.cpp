/*
 * Loads a picture file into memory and decodes it with the codec its extension selects.
 * LoadPictureFile joins the two steps: ReadPictureFile gets the bytes within the size limit, then
 * DecodePicture sends them to the JPEG or bitmap codec or to the installed reader. FurtherFormats
 * decides which extensions that reader may serve, for PictureExtensions as well as for decoding,
 * so the list offered and the formats accepted agree. Failures found here are thrown as
 * EInvalidGraphic.
 */
#include "sharing/props/picturefile.h"

#include "sharing/props/bmpcodec.h"
#include "sharing/props/jpegcodec.h"
#include "sharing/props/picturereader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

std::string Upper(std::string s) {
    // toupper is undefined for negative values other than EOF, so a signed char must first become
    // unsigned.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

const char* const kJpegExtensions[] = {".JPG", ".JPEG", ".JPE", ".JFIF"};
const char* const kBmpExtensions[] = {".BMP", ".DIB"};

// The comparison is exact, so the caller must pass upper case; IsJpegExtension converts for
// itself.
bool IsBmpExtension(const std::string& upperExt) {
    return std::find(std::begin(kBmpExtensions), std::end(kBmpExtensions), upperExt) !=
           std::end(kBmpExtensions);
}

// The further formats the installed readers know, as lower-case names without a dot; JPEG and
// bitmaps are ours. None when no readers are installed.
std::vector<std::string> FurtherFormats(const TPictureReader& reader) {
    std::vector<std::string> list;
    if (!reader.Formats || !reader.Decode)
        return list;
    for (const std::string& name : reader.Formats()) {
        if (!IsJpegExtension("." + name) && !IsBmpExtension(Upper("." + name)))
            list.push_back(name);
    }
    return list;
}

} // namespace

bool IsJpegExtension(const std::string& ext) {
    const std::string upper = Upper(ext);
    return std::find(std::begin(kJpegExtensions), std::end(kJpegExtensions), upper) !=
           std::end(kJpegExtensions);
}

std::vector<std::string> PictureExtensions() {
    std::vector<std::string> list(std::begin(kJpegExtensions), std::end(kJpegExtensions));
    list.insert(list.end(), std::begin(kBmpExtensions), std::end(kBmpExtensions));
    for (const std::string& f : FurtherFormats(InstalledPictureReader()))
        list.push_back(Upper("." + f));
    // unique removes only neighbouring duplicates, so the list has to be sorted first.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

TBitmap DecodePicture(const std::string& bytes, const std::string& ext, const TPictureLimits& limits) {
    const std::string upper = Upper(ext);
    if (IsJpegExtension(upper))
        return DecodeJpeg(bytes, limits);
    if (IsBmpExtension(upper)) {
        if (bytes.empty())
            throw EInvalidGraphic("Bitmap image is not valid: empty file");
        return DecodeBmp(bytes, limits);
    }
    // Drops the dot, so ".Png" ends up as "png". An empty extension or a lone dot gives an empty
    // name, which is refused below.
    std::string lower = upper.size() > 1 ? upper.substr(1) : std::string();
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const TPictureReader reader = InstalledPictureReader();
    const std::vector<std::string> formats = FurtherFormats(reader);
    // A match also proves that Decode is set, since FurtherFormats returns nothing without it.
    if (lower.empty() || std::find(formats.begin(), formats.end(), lower) == formats.end())
        throw EInvalidGraphic("Unknown picture file extension (" + ext + ")");
    return reader.Decode(bytes, lower, limits);
}

std::string ReadPictureFile(const std::string& path, const TPictureLimits& limits) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EInvalidGraphic("Cannot open file \"" + path + "\". " + std::strerror(errno));
    struct stat st {};
    std::string bytes;
    try {
        // A directory can be opened for reading too, so the file type is checked on the open
        // descriptor.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            throw EInvalidGraphic("Cannot open file \"" + path + "\". Not a file");
        // Checked before the buffer is allocated, so the limit also bounds the memory used.
        if (static_cast<std::uint64_t>(st.st_size) > limits.MaxFileBytes)
            throw EInvalidGraphic("Picture file is too large");
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            // A signal may interrupt the read before any data arrives; the same range is then
            // requested again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw EInvalidGraphic("Cannot read file \"" + path + "\". " + std::strerror(errno));
            // The file became shorter after fstat; the final resize drops the part never filled.
            if (n == 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done);
    } catch (...) {
        ::close(fd);
        // The descriptor is closed on this path too, then the original exception goes on to the
        // caller.
        throw;
    }
    ::close(fd);
    return bytes;
}

TBitmap LoadPictureFile(const std::string& path, const TPictureLimits& limits) {
    // The extension alone picks the codec, not the content. Reading comes first, so a missing file
    // is reported as such even when its extension is unknown.
    return DecodePicture(ReadPictureFile(path, limits), ExtractFileExt(path), limits);
}
