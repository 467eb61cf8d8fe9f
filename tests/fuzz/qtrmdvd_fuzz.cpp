// QuickTime, RealMedia and DVD information files from anywhere: the atom and chunk scans, the
// user-data walk and the inflation of compressed movie headers, read from the input as a file.
// Nothing may read out of range or inflate beyond its bound.
#include "sharing/props/dvdvfile.h"
#include "sharing/props/qtfile.h"
#include "sharing/props/rmfile.h"
#include "tests/fuzz/propsfuzzfile.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = propsfuzz::WriteInput(data, size);
    TQTFile movie;
    movie.ReadFromFile(path);
    movie.GetTitle();
    if (movie.GetDuration() < 0)
        __builtin_trap();
    TRMFile real;
    real.ReadFromFile(path);
    real.GetTitle();
    real.GetAuthor();
    TDVDvFile dvd;
    dvd.ReadFromFile(path);
    dvd.GetWidth();
    return 0;
}
