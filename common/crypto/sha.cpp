/*
 * Computes a 160-bit SHA-1 or SHA-0 digest of data fed in pieces. Update counts the bits, joins
 * leftover bytes in partial_ with new input and sends full 64-byte blocks through Transform to
 * Compress, which folds them into h_. Final pads through the same Update, writes digest_ and
 * zeroes the chaining state, so Init or Reset must come before the next message, while DigestText
 * can still read the finished digest.
 */
#include "common/crypto/sha.h"

#include <string.h>

#include <algorithm>
#include <cstring>

namespace {

inline std::uint32_t Rol(std::uint32_t x, int n) {
    // n must stay within 1 to 31: n = 0 would shift by 32, which is undefined for a 32-bit value.
    return x << n | x >> (32 - n);
}

inline std::uint32_t LoadBE(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Eighty rounds over whole 64-byte blocks. The schedule is a rolling window of 16 words; SHA-0
// differs from SHA-1 only in leaving out the rotation of each new schedule word.
template <bool Rotate> void Compress(std::uint32_t h[5], const unsigned char* p, std::size_t blocks) {
    std::uint32_t w[16];
    for (; blocks > 0; --blocks, p += 64) {
        for (int t = 0; t < 16; ++t)
            w[t] = LoadBE(p + 4 * t);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        auto next = [&](int t) {
            // In the ring of 16 words, adding 13, 8, 2 and 0 modulo 16 reaches the words 3, 8, 14
            // and 16 rounds back: round 16 reads slots 13, 8, 2 and 0, then overwrites slot 0.
            std::uint32_t x = w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15];
            w[t & 15] = Rotate ? Rol(x, 1) : x;
            return w[t & 15];
        };
        auto step = [&](std::uint32_t f, std::uint32_t k, std::uint32_t wt) {
            std::uint32_t tmp = Rol(a, 5) + f + e + k + wt;
            e = d;
            d = c;
            c = Rol(b, 30);
            b = a;
            a = tmp;
        };
        int t = 0;
        for (; t < 16; ++t)
            step(d ^ (b & (c ^ d)), 0x5A827999, w[t]);
        for (; t < 20; ++t)
            step(d ^ (b & (c ^ d)), 0x5A827999, next(t));
        for (; t < 40; ++t)
            step(b ^ c ^ d, 0x6ED9EBA1, next(t));
        for (; t < 60; ++t)
            step((b & c) | (d & (b | c)), 0x8F1BBCDC, next(t));
        for (; t < 80; ++t)
            step(b ^ c ^ d, 0xCA62C1D6, next(t));
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    // A plain memset could be dropped by the optimizer, as w is not read again.
    explicit_bzero(w, sizeof w);
}

} // namespace

TSHA::TSHA() {
    Init();
}

TSHA::~TSHA() {
    explicit_bzero(h_, sizeof h_);
    explicit_bzero(partial_, sizeof partial_);
}

void TSHA::Init() {
    h_[0] = 0x67452301;
    h_[1] = 0xEFCDAB89;
    h_[2] = 0x98BADCFE;
    h_[3] = 0x10325476;
    h_[4] = 0xC3D2E1F0;
    // With a zero count the fill is 0, so stale bytes in partial_ are overwritten before they are
    // read and need no clearing here.
    countLow_ = 0;
    countHigh_ = 0;
}

void TSHA::Transform(const unsigned char* blocks, std::size_t count) {
    // HashType is read at each call, so it must not change between the first Update and Final.
    if (HashType == THashType::htSHA1)
        Compress<true>(h_, blocks, count);
    else
        Compress<false>(h_, blocks, count);
}

void TSHA::Update(const void* buffer, std::size_t count) {
    const auto* src = static_cast<const unsigned char*>(buffer);
    const std::size_t fill = (countLow_ >> 3) % 64;
    // The bit count is a 64-bit number kept in two words.
    const std::uint64_t bits = static_cast<std::uint64_t>(count) << 3;
    const std::uint32_t low = countLow_ + static_cast<std::uint32_t>(bits);
    // A sum smaller than the old low word means it wrapped: 0xFFFFFFF8 plus 8 bits gives 0 and
    // carries 1.
    countHigh_ += static_cast<std::uint32_t>(bits >> 32) + (low < countLow_ ? 1u : 0u);
    countLow_ = low;

    if (fill + count < 64) {
        std::memcpy(partial_ + fill, src, count);
        return;
    }
    std::size_t used = 0;
    if (fill > 0) {
        used = 64 - fill;
        std::memcpy(partial_ + fill, src, used);
        Transform(partial_, 1);
    }
    const std::size_t whole = (count - used) / 64;
    Transform(src + used, whole);
    used += whole * 64;
    std::memcpy(partial_, src + used, count - used);
}

void TSHA::UpdateString(const std::string& text) {
    for (std::size_t at = 0; at < text.size(); at += 2048)
        Update(text.data() + at, std::min<std::size_t>(2048, text.size() - at));
}

void TSHA::Final() {
    unsigned char length[8];
    // The length is taken before padding, because the Update calls below advance the counters.
    for (int i = 0; i < 4; ++i) {
        length[i] = static_cast<unsigned char>(countHigh_ >> (24 - 8 * i));
        length[4 + i] = static_cast<unsigned char>(countLow_ >> (24 - 8 * i));
    }
    const std::size_t fill = (countLow_ >> 3) % 64;
    unsigned char pad[64] = {0x80};
    // Padding ends 8 bytes short of a block: fill 3 takes 53 bytes, fill 60 takes 60 and runs into
    // a second block. The most is 64, at fill 56, which pad just holds.
    Update(pad, fill < 56 ? 56 - fill : 120 - fill);
    Update(length, 8);
    for (int i = 0; i < 5; ++i) {
        digest_[4 * i] = static_cast<unsigned char>(h_[i] >> 24);
        digest_[4 * i + 1] = static_cast<unsigned char>(h_[i] >> 16);
        digest_[4 * i + 2] = static_cast<unsigned char>(h_[i] >> 8);
        digest_[4 * i + 3] = static_cast<unsigned char>(h_[i]);
    }
    explicit_bzero(h_, sizeof h_);
    explicit_bzero(partial_, sizeof partial_);
    countLow_ = 0;
    countHigh_ = 0;
}

std::string TSHA::DigestText() const {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(40);
    for (unsigned char c : digest_) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

void TSHA::Reset() {
    Init();
}
