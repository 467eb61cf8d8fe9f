#pragma once

// The readers a written zlib stream is held to in the tests of this library's zlib writers: each
// must inflate it to exactly the text (size bytes), with nothing of the stream left over.

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <string>

// zlib's own reader.
inline std::string ZlibInflated(const std::string& stream, std::size_t size) {
    std::string out(size + 1, '\0');
    uLongf outSize = static_cast<uLongf>(out.size());
    uLong inSize = static_cast<uLong>(stream.size());
    const int rc = uncompress2(reinterpret_cast<Bytef*>(out.data()), &outSize,
                               reinterpret_cast<const Bytef*>(stream.data()), &inSize);
    EXPECT_EQ(rc, Z_OK);
    EXPECT_EQ(inSize, stream.size());
    out.resize(rc == Z_OK ? outSize : 0);
    return out;
}

// libdeflate's reader, the one the peers use.
inline std::string LibdeflateInflated(const std::string& stream, std::size_t size) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::string out(size + 1, '\0');
    std::size_t in = 0, written = 0;
    const libdeflate_result rc =
        libdeflate_zlib_decompress_ex(d, stream.data(), stream.size(), out.data(), out.size(), &in, &written);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(rc, LIBDEFLATE_SUCCESS);
    EXPECT_EQ(in, stream.size());
    out.resize(rc == LIBDEFLATE_SUCCESS ? written : 0);
    return out;
}
