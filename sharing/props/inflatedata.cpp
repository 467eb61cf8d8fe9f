/*
 * Inflates a complete zlib stream in a single call into a buffer of the announced size, and
 * empties that buffer when the stream does not fit it exactly.
 */
#include "sharing/props/inflatedata.h"

// Kept apart from the readers: zlib's own "Byte" type would clash with theirs.
#include <zlib.h>

bool InflateExactly(std::string_view data, std::uint32_t size, std::string& out) {
    out.assign(size, '\0');
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    // Z_STREAM_END alone would also accept a result shorter than announced.
    const bool whole = result == Z_STREAM_END && z.total_out == size;
    inflateEnd(&z);
    if (!whole)
        out.clear();
    return whole;
}
