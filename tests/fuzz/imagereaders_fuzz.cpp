// Picture headers of files from anywhere: every image reader on the input as a file, and the
// EXIF and IPTC walk on the raw input. A reader may refuse the file or raise the read error of a
// file that ends too early; it may not read out of range or allocate by a count from the input.
#include "sharing/props/imagereaders.h"

#include "sharing/props/exifdata.h"
#include "sharing/props/readerio.h"
#include "tests/fuzz/propsfuzzfile.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

template <class Reader> void Read(const std::string& path) {
    Reader reader;
    try {
        if (!reader.ReadFromFile(path))
            return;
    } catch (const EReadError&) {
        return;
    }
    reader.GetWidth();
    reader.GetHeight();
    reader.GetBitDepth();
    reader.GetResolution();
    reader.GetAuthor();
    reader.GetTitle();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = propsfuzz::WriteInput(data, size);
    Read<TJpegFile>(path);
    Read<TGifFile>(path);
    Read<TBMPFile>(path);
    Read<TPCXFile>(path);
    Read<TPNGFile>(path);
    Read<TTiffFile>(path);
    ReadJpegMetadata(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
