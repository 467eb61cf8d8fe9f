/*
 * Checks TSHA three ways: against a table of digests by length, against libcrypto on random data,
 * and against fixed digests for both hash types. The calls run Init, updates, Final, DigestText,
 * then Reset if the object is used again. Random pieces show that the split between updates does
 * not alter the digest, and the last test shows that one object can serve several digests.
 */
#include "common/crypto/sha.h"

#include "tests/common/crypto/sha_vectors.h"
#include "tests/common/support/cryptotestdata.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

namespace {

using cryptotest::Pattern;
using cryptotest::ToHex;

// HashType is left alone, so these expectations also hold the default to SHA-1. The text is taken
// out before Reset clears the way for another digest.
std::string Sha1Text(const std::string& text) {
    TSHA sha;
    sha.Init();
    sha.UpdateString(text);
    sha.Final();
    std::string digest = sha.DigestText();
    sha.Reset();
    return digest;
}

// len comes back as 20 for SHA-1, so only that much of md becomes text: 40 hex digits, in the same
// letter case as DigestText.
std::string ReferenceSha1(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr), 1);
    return ToHex(std::string(reinterpret_cast<const char*>(md), len));
}

TEST(Sha, KnownDigestsAroundEveryBlockBoundary) {
    for (const auto& v : vectors::kSha1) {
        EXPECT_EQ(Sha1Text(Pattern(v.length, 0)), v.sha1) << "length " << v.length;
        // The table itself is held to libcrypto, so a wrong entry can be told from a wrong TSHA.
        EXPECT_EQ(ReferenceSha1(Pattern(v.length, 0)), v.sha1) << "length " << v.length;
    }
    EXPECT_EQ(Sha1Text(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(Sha1Text("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(Sha, MatchesLibcryptoWhateverThePieces) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(77);
    for (int round = 0; round < 40; ++round) {
        std::string data(rng() % 5000, '\0');
        for (auto& c : data)
            c = static_cast<char>(rng());
        // Fed in random pieces: the partial-block bookkeeping must not matter.
        TSHA sha;
        sha.Init();
        std::size_t at = 0;
        while (at < data.size()) {
            // The draw can be 0, so empty updates are covered too; the loop still ends because
            // later draws move it on. With 64-byte blocks, a first piece of 130 bytes fills two
            // blocks and leaves 2 bytes waiting.
            std::size_t n = std::min<std::size_t>(data.size() - at, rng() % 200);
            sha.Update(data.data() + at, n);
            at += n;
        }
        sha.Final();
        EXPECT_EQ(sha.DigestText(), ReferenceSha1(data)) << data.size();
    }
}

TEST(Sha, ShaZeroAndReuse) {
    struct Case {
        std::string text;
        const char* sha0;
    };
    // Published SHA-0 digests.
    const Case cases[] = {
        {"abc", "0164B8A914CD2A5E74C4F7FF082C4D97F1EDF880"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "D2516EE1ACFA5BAF33DFC1C471E438449EF134C8"},
    };
    TSHA sha;
    // Set once before the loop, so the type has to survive both Init and Reset for the second case
    // to pass.
    sha.HashType = THashType::htSHA;
    for (const auto& c : cases) {
        sha.Init();
        sha.UpdateString(c.text);
        sha.Final();
        EXPECT_EQ(sha.DigestText(), c.sha0);
        sha.Reset();
    }
    // One object, consecutive digests: independent after Reset.
    sha.HashType = THashType::htSHA1;
    // There is no Init here: Reset alone must leave a usable start state. Switching the type after
    // Reset works because SHA-0 and SHA-1 share their initial values and differ only in how the
    // message words are expanded.
    for (int i = 0; i < 2; ++i) {
        sha.UpdateString("abc");
        sha.Final();
        EXPECT_EQ(sha.DigestText(), "A9993E364706816ABA3E25717850C26C9CD0D89D");
        sha.Reset();
    }
}

} // namespace
