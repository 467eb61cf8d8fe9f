#pragma once

#include <string>
#include <string_view>

// The loops behind EncodeData and DecodeData. The bulk of a long value runs on the widest vector
// unit this processor has, chosen once at run time; the plain loop stays for the first groups (the
// length), the last ones and processors without those units. Every path gives the same text, the
// same bytes and the same refusals for every input. Named here so tests and benchmarks run each
// path side by side; everything else calls EncodeData and DecodeData.
enum class TBinaryTextPath {
    Scalar,
    Avx2,       // 24 bytes to 32 characters per step
    Avx512Vbmi, // 48 bytes to 64 characters per step
};

// Whether this processor (and its system) runs the path.
bool BinaryTextPathRuns(TBinaryTextPath path);
// The path EncodeData and DecodeData take here.
TBinaryTextPath FastestBinaryTextPath();

// AppendEncodedData and DecodeDataInto on the given path, which must run here.
void AppendEncodedDataOn(TBinaryTextPath path, std::string_view bytes, std::string& out);
void DecodeDataIntoOn(TBinaryTextPath path, std::string_view text, std::string& out);
