#include "common/base/cpufeatures.h"

#include "common/base/binarytext.h"
#include "common/base/binarytextpath.h"
#include "common/crypto/blowfishsliced.h"
#include "common/crypto/codesvector.h"
#include "common/crypto/literalsvector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>

namespace {

using P = TCpuPath;

// QUORVEL_CPU lowers the path, never raises it past what the processor runs; what it does not name
// leaves the best.
TEST(CpuFeatures, SwitchChoosesWithinWhatTheProcessorRuns) {
    const struct {
        const char* value;
        P best;
        P chosen;
    } cases[] = {
        {nullptr, P::Avx512Vbmi, P::Avx512Vbmi},
        {nullptr, P::Portable, P::Portable},
        {"portable", P::Avx512Vbmi, P::Portable},
        {"portable", P::Avx2, P::Portable},
        {"avx2", P::Avx512Vbmi, P::Avx2},
        {"avx2", P::Avx2, P::Avx2},
        {"avx2", P::Portable, P::Portable},
        {"avx512vbmi", P::Avx2, P::Avx2},
        {"avx512vbmi", P::Avx512Vbmi, P::Avx512Vbmi},
        {"", P::Avx2, P::Avx2},
        {"AVX2", P::Avx512Vbmi, P::Avx512Vbmi},
        {"avx2 ", P::Avx512Vbmi, P::Avx512Vbmi},
        {"sse2", P::Avx2, P::Avx2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CpuPathChosen(c.value, c.best), c.chosen)
            << (c.value ? c.value : "(unset)") << " on " << CpuPathName(c.best);
    for (const P path : {P::Portable, P::Avx2, P::Avx512Vbmi})
        EXPECT_EQ(CpuPathChosen(CpuPathName(path), P::Avx512Vbmi), path);
}

// Every vector unit follows the path in force: with QUORVEL_CPU=portable none of them runs, so
// that path's tests test the portable forms (CTest runs this executable's vector tests once per path).
TEST(CpuFeatures, EveryUnitFollowsThePathInForce) {
    const P path = CpuPath();
    EXPECT_EQ(path, CpuPathChosen(std::getenv("QUORVEL_CPU"), CpuBestPath()));
    EXPECT_LE(path, CpuBestPath());
    EXPECT_EQ(CpuHasAvx2(), path >= P::Avx2);
    EXPECT_EQ(CpuHasAvx512Vbmi(), path >= P::Avx512Vbmi);
    EXPECT_TRUE(BinaryTextPathRuns(TBinaryTextPath::Scalar));
    if (path < P::Avx2) {
        EXPECT_FALSE(BinaryTextPathRuns(TBinaryTextPath::Avx2));
        EXPECT_FALSE(literals_vector::Available());
        EXPECT_FALSE(codes_vector::Available());
    }
    if (path < P::Avx512Vbmi) {
        EXPECT_FALSE(BinaryTextPathRuns(TBinaryTextPath::Avx512Vbmi));
        EXPECT_FALSE(blowfish_sliced::Available());
    }
    const TBinaryTextPath fastest = FastestBinaryTextPath();
    EXPECT_TRUE(BinaryTextPathRuns(fastest));
    GTEST_LOG_(INFO) << "processor path " << CpuPathName(path) << " (best " << CpuPathName(CpuBestPath())
                     << ")";
}

} // namespace
