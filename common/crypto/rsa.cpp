/*
 * Generates RSA key pairs, turns keys to and from text, and encrypts, decrypts and signs with them
 * on OpenSSL's BIGNUM. A text becomes key bytes by XX-base64, then a number whose length is
 * checked against the selected key size, so the size has to be chosen before keys are loaded.
 * Encryption and decryption share one block loop and differ in exponent and in bytes taken and
 * kept per block. Key generation draws two primes through the sieve and tests of TPrimeFactory,
 * and installs a pair after its texts have loaded into a second TRSA. The modulus n_ is one member
 * used by both key halves, so the two must belong together.
 */
#include "common/crypto/rsa.h"

#include "common/base/binarytext.h"
#include "common/crypto/xxbase64.h"
#include "platform/files.h"

#include <openssl/bn.h>
#include <string.h>

#include <algorithm>
#include <cstring>

using rsa_detail::BnCtxPtr;
using rsa_detail::BnPtr;

// BN_clear_free zeroes the digits before releasing them, which is what keeps primes and exponents
// from lingering in freed memory.
void rsa_detail::BnFree::operator()(BIGNUM* b) const {
    BN_clear_free(b);
}
void rsa_detail::BnCtxFree::operator()(BN_CTX* c) const {
    BN_CTX_free(c);
}

// Throws instead of returning null, so callers use the result unchecked. BN_secure_new takes the
// number from OpenSSL's secure heap when the process has set one up, and from the ordinary heap
// otherwise.
BnPtr rsa_detail::NewBn() {
    BnPtr b(BN_secure_new());
    if (!b)
        throw std::bad_alloc();
    return b;
}

namespace {

constexpr int kWindow = 2000;
// Also bounds the sieve's arithmetic: the largest square formed is 5999 * 5999 = 35988001, well
// inside 32 bits.
constexpr std::uint32_t kSmallPrimeLimit = 6000;
constexpr int kMillerRabinRounds = 10;
// Miller-Rabin bases start as this many random digits and are halved until they fit.
constexpr std::size_t kBaseDigits = 132;

BnCtxPtr NewCtx() {
    BnCtxPtr c(BN_CTX_secure_new());
    if (!c)
        throw std::bad_alloc();
    return c;
}

// Expects nonzero for success, as most BN calls return. Calls that report failure by a null
// pointer or by -1 must be turned into a comparison at the call.
void Check(int ok) {
    if (!ok)
        throw Exception("RSA arithmetic failed");
}

// Clears a byte string before it is released.
struct Wiped {
    std::string bytes;
    // explicit_bzero, because an optimiser may drop a plain memset on memory that is about to be
    // released.
    ~Wiped() { explicit_bzero(bytes.data(), bytes.size()); }
};

// Writes the number little-endian, padded to whole digits, then reverses the bytes inside each
// digit. For 50001 (0xC351) two bytes round up to one digit: 51 C3 00 00 becomes 00 00 C3 51.
// Leading zero digits are not written, so a number with a zero top digit gives a shorter text;
// zero itself gives an empty string.
std::string NumberToKeyBytes(const BIGNUM* number) {
    const int bytes = BN_num_bytes(number);
    const std::size_t digits = (static_cast<std::size_t>(bytes) + 3) / 4;
    Wiped le;
    le.bytes.resize(digits * 4);
    if (digits > 0)
        Check(BN_bn2lebinpad(number, reinterpret_cast<unsigned char*>(le.bytes.data()),
                             static_cast<int>(le.bytes.size())) > 0);
    std::string out(digits * 4, '\0');
    for (std::size_t i = 0; i < digits; ++i)
        for (int b = 0; b < 4; ++b)
            out[4 * i + b] = le.bytes[4 * i + 3 - b];
    return out;
}

// Each complete group of four bytes is one digit; a trailing partial group is ignored.
BnPtr KeyBytesToNumber(const std::string& bytes) {
    const std::size_t digits = bytes.size() / 4;
    Wiped le;
    le.bytes.resize(digits * 4);
    // Undoes the per-digit reversal of NumberToKeyBytes, leaving plain little-endian bytes for
    // BN_lebin2bn: 00 00 C3 51 is read as 0xC351.
    for (std::size_t i = 0; i < digits; ++i)
        for (int b = 0; b < 4; ++b)
            le.bytes[4 * i + b] = bytes[4 * i + 3 - b];
    BnPtr n = rsa_detail::NewBn();
    Check(BN_lebin2bn(reinterpret_cast<const unsigned char*>(le.bytes.data()),
                      static_cast<int>(le.bytes.size()), n.get()) != nullptr);
    return n;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TPrimeFactory::TPrimeFactory(TRandomSource random) : random_(std::move(random)), ctx_(NewCtx()) {
    // Sieve of Eratosthenes. Crossing out starts at i * i because smaller multiples of i have a
    // smaller prime factor and are already marked.
    std::vector<bool> composite(kSmallPrimeLimit, false);
    for (std::uint32_t i = 2; i < kSmallPrimeLimit; ++i) {
        if (composite[i])
            continue;
        primes_.push_back(i);
        for (std::uint32_t j = i * i; j < kSmallPrimeLimit; j += i)
            composite[j] = true;
    }
}

// Works on a copy of start, window by window: small primes strike out offsets first, so the costly
// modular exponentiations run on the survivors alone. Starts must lie far above the sieve primes,
// as those of FindRandomPrime do with their top bit set; otherwise a small prime would be struck
// out as a multiple of itself.
BnPtr TPrimeFactory::FindPrime(const BIGNUM* start) {
    BnPtr base(BN_dup(start));
    BnPtr x = rsa_detail::NewBn();
    if (!base)
        throw std::bad_alloc();
    for (;;) {
        bool composite[kWindow] = {};
        for (std::uint32_t s : primes_) {
            BN_ULONG r = BN_mod_word(base.get(), s);
            // BN_mod_word reports an error as all bits set, a value no remainder by a small prime
            // can have.
            Check(r != static_cast<BN_ULONG>(-1));
            // The first multiple of s at or above base lies s - r further on, or at base itself
            // when r is 0. With base 101 and s 7, r is 3 and offset 4 is struck: 105 = 15 * 7. For
            // a prime above 2000 the first offset may already be past the window, and then nothing
            // is marked.
            for (std::uint32_t off = r == 0 ? 0 : s - static_cast<std::uint32_t>(r); off < kWindow; off += s)
                composite[off] = true;
        }
        for (int off = 0; off < kWindow; ++off) {
            if (composite[off])
                continue;
            Check(BN_copy(x.get(), base.get()) != nullptr);
            Check(BN_add_word(x.get(), static_cast<BN_ULONG>(off)));
            if (IsProbablePrime(x.get()))
                return x;
        }
        Check(BN_add_word(base.get(), kWindow));
    }
}

// Runs the cheap fixed-base Fermat tests first, which turn away most composites, then Miller-Rabin
// with random bases. A false answer is certain for the large odd candidates FindPrime passes; a
// true one is probabilistic.
bool TPrimeFactory::IsProbablePrime(const BIGNUM* x) {
    ++testsDone_;
    BN_CTX* ctx = ctx_.get();
    BN_CTX_start(ctx);
    // Returns the borrowed numbers to the context on each way out, including the early returns and
    // a throw from Check.
    struct End {
        BN_CTX* c;
        ~End() { BN_CTX_end(c); }
    } end{ctx};
    BIGNUM* xMinus1 = BN_CTX_get(ctx);
    BIGNUM* a = BN_CTX_get(ctx);
    BIGNUM* y = BN_CTX_get(ctx);
    BIGNUM* m = BN_CTX_get(ctx);
    // Once BN_CTX_get has failed, later calls in the same frame fail too, so testing the last
    // pointer covers all four.
    Check(m != nullptr);
    Check(BN_copy(xMinus1, x) != nullptr);
    Check(BN_sub_word(xMinus1, 1));

    for (BN_ULONG fermat : {2, 3}) {
        Check(BN_set_word(a, fermat));
        Check(BN_mod_exp(y, a, xMinus1, x, ctx));
        if (!BN_is_one(y))
            return false;
    }

    // x - 1 = 2^s * m with m odd.
    int s = 0;
    // Ends because x is odd and above 1 here: an even x or 1 has already failed the Fermat test
    // with base 2, so x - 1 has a set bit. For x = 13, x - 1 = 12 gives s = 2 and m = 3.
    while (!BN_is_bit_set(xMinus1, s))
        ++s;
    Check(BN_rshift(m, xMinus1, s));

    Wiped random;
    random.bytes.resize(kBaseDigits * 4);
    for (int round = 0; round < kMillerRabinRounds; ++round) {
        random_(random.bytes.data(), random.bytes.size());
        Check(BN_lebin2bn(reinterpret_cast<const unsigned char*>(random.bytes.data()),
                          static_cast<int>(random.bytes.size()), a) != nullptr);
        // Halved until not above x, then plus one.
        const int shift = BN_num_bits(a) - BN_num_bits(x);
        // One shift does the repeated halving: a 4224-bit draw against a 256-bit x moves down 3968
        // bits at once. The result has as many bits as x and so is below 2x, which is why a single
        // further halving is enough.
        if (shift > 0)
            Check(BN_rshift(a, a, shift));
        if (BN_cmp(a, x) > 0)
            Check(BN_rshift1(a, a));
        // Keeps a drawn zero from being used as a base: its powers are zero, which would reject a
        // real prime.
        Check(BN_add_word(a, 1));

        Check(BN_mod_exp(y, a, m, x, ctx));
        if (BN_is_one(y) || BN_cmp(y, xMinus1) == 0)
            continue;
        bool passed = false;
        // Squares up to s - 1 times looking for x - 1. With x = 13, m = 3 and a = 2, y starts at
        // 8, and one squaring gives 64 mod 13 = 12, which passes.
        for (int i = 1; i < s; ++i) {
            Check(BN_mod_sqr(y, y, x, ctx));
            if (BN_cmp(y, xMinus1) == 0) {
                passed = true;
                break;
            }
            // Reaching 1 without passing x - 1 means the previous y was a square root of 1 other
            // than 1 and x - 1, which cannot exist modulo a prime.
            if (BN_is_one(y))
                return false;
        }
        if (!passed)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

TRSA::TRSA()
    : e_(rsa_detail::NewBn()), n_(rsa_detail::NewBn()), d_(rsa_detail::NewBn()),
      signatureNumber_(rsa_detail::NewBn()) {
    // Makes BN_mod_exp take its constant-time path for the private exponent. The flag belongs to
    // this BIGNUM, so new exponents are copied into it with BN_copy; replacing the pointer would
    // lose the flag.
    BN_set_flags(d_.get(), BN_FLG_CONSTTIME);
}

TRSA::~TRSA() {
    Clear();
}

void TRSA::FillRandom(void* buffer, std::size_t count) {
    platform::RandomBytes(buffer, count);
}

// The handler runs synchronously, after the text is stored, so it can read Status from the object
// it is given.
void TRSA::SetStatus(const std::string& text) {
    status_ = text;
    if (OnStatusUpdate)
        OnStatusUpdate(*this);
}

// The status changes before the throw, so listeners hear of a failure ahead of the caller's
// handler.
template <class E> void TRSA::Fail(const std::string& message) {
    SetStatus(message);
    throw E(message);
}

// Changes the digit count and status but leaves loaded keys as they are. Block sizes and the
// length checks of the setters follow digits_, so keys are to be loaded after this call.
void TRSA::SetKeyBits(TKeyBits bits) {
    keyBits_ = bits;
    switch (bits) {
    case TKeyBits::kb0512:
        digits_ = 16;
        SetStatus("TRSA using 512 bit key");
        break;
    case TKeyBits::kb1024:
        digits_ = 32;
        SetStatus("TRSA using 1024 bit key");
        break;
    case TKeyBits::kb2048:
        digits_ = 64;
        SetStatus("TRSA using 2048 bit key");
        break;
    }
}

void TRSA::SetPublicKey(const std::string& text) {
    // Number and flag are reset before parsing, so a refused text leaves the public key marked as
    // not loaded.
    BN_clear(e_.get());
    BN_clear(n_.get());
    publicKeyLoaded_ = false;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        Fail<EInvalidKey>("Public key not valid");
    Wiped first, second;
    try {
        first.bytes = XXBase64Decode(text.substr(0, colon));
    } catch (const EConvertError&) {
        Fail<EConvertError>("Public key not valid");
    }
    // The exponent may be shorter than a block, the modulus below may not: at 512 bits, e = 50001
    // takes 4 bytes while n must take exactly 64.
    if (first.bytes.size() > BlockBytes())
        Fail<EInvalidKey>("Public key has incorrect length");
    BnPtr e = KeyBytesToNumber(first.bytes);
    try {
        second.bytes = XXBase64Decode(text.substr(colon + 1));
    } catch (const EConvertError&) {
        Fail<EConvertError>("Public key not valid");
    }
    if (second.bytes.size() != BlockBytes())
        Fail<EInvalidKey>("Public key has incorrect length");
    BnPtr n = KeyBytesToNumber(second.bytes);
    // Nothing can be reduced modulo zero; such a text is no key.
    if (BN_is_zero(n.get()))
        Fail<EInvalidKey>("Public key not valid");
    // The members are written after both halves have passed, from locals that clear themselves.
    Check(BN_copy(e_.get(), e.get()) != nullptr);
    Check(BN_copy(n_.get(), n.get()) != nullptr);
    publicKeyLoaded_ = true;
    publicKey_ = text;
    SetStatus("Public key loaded OK");
}

// Mirror of SetPublicKey with the modulus first. Here it is d, the second half, that must fill the
// block exactly, so a d with a zero top digit is refused; GenerateKeys relies on this check
// through KeyTextsLoad.
void TRSA::SetPrivateKey(const std::string& text) {
    BN_clear(n_.get());
    BN_clear(d_.get());
    privateKeyLoaded_ = false;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        Fail<EInvalidKey>("Private key not valid");
    Wiped first, second;
    try {
        first.bytes = XXBase64Decode(text.substr(0, colon));
    } catch (const EConvertError&) {
        Fail<EConvertError>("Private key not valid");
    }
    if (first.bytes.size() > BlockBytes())
        Fail<EInvalidKey>("Private key has incorrect length");
    BnPtr n = KeyBytesToNumber(first.bytes);
    try {
        second.bytes = XXBase64Decode(text.substr(colon + 1));
    } catch (const EConvertError&) {
        Fail<EConvertError>("Private key not valid");
    }
    if (second.bytes.size() != BlockBytes())
        Fail<EInvalidKey>("Private key has incorrect length");
    BnPtr d = KeyBytesToNumber(second.bytes);
    if (BN_is_zero(n.get()))
        Fail<EInvalidKey>("Private key not valid");
    Check(BN_copy(n_.get(), n.get()) != nullptr);
    Check(BN_copy(d_.get(), d.get()) != nullptr);
    privateKeyLoaded_ = true;
    privateKey_ = text;
    SetStatus("Private key loaded OK");
}

void TRSA::SetSignature(const std::string& text) {
    std::string bytes;
    try {
        bytes = XXBase64Decode(text);
    } catch (const EConvertError&) {
        Fail<EConvertError>("Signature not valid");
    }
    // Checked before any member changes, so a refused text leaves the earlier signature in place.
    if (bytes.size() != BlockBytes())
        Fail<EConvertError>("Signature has incorrect length");
    Check(BN_lebin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                      signatureNumber_.get()) != nullptr);
    signature_ = text;
    signatureSet_ = true;
}

// Raises each inChunk-byte little-endian block to the exponent modulo n_ and keeps the low outKeep
// bytes of the k-byte result. Encryption goes from k - 1 to k bytes, decryption back from k to k -
// 1. Input that does not fill a last chunk is left out, so callers pass whole chunks.
std::string TRSA::ModExpBlocks(const std::string& data, const BIGNUM* exponent, std::size_t inChunk,
                               std::size_t outKeep) {
    const std::size_t k = BlockBytes();
    BnCtxPtr ctx = NewCtx();
    BnPtr x = rsa_detail::NewBn();
    BnPtr y = rsa_detail::NewBn();
    Wiped block;
    block.bytes.resize(k);
    std::string out;
    out.reserve(data.size() / inChunk * outKeep);
    for (std::size_t at = 0; at + inChunk <= data.size(); at += inChunk) {
        Check(BN_lebin2bn(reinterpret_cast<const unsigned char*>(data.data() + at), static_cast<int>(inChunk),
                          x.get()) != nullptr);
        Check(BN_mod_exp(y.get(), x.get(), exponent, n_.get(), ctx.get()));
        // Pads with zeros to the full k bytes, since a small result would otherwise shorten its
        // block and shift the ones after it.
        Check(BN_bn2lebinpad(y.get(), reinterpret_cast<unsigned char*>(block.bytes.data()),
                             static_cast<int>(k)) == static_cast<int>(k));
        out.append(block.bytes, 0, outKeep);
    }
    return out;
}

std::string TRSA::EncryptString(const std::string& text) {
    if (!publicKeyLoaded_)
        Fail<ENoKeyLoaded>("Public key not loaded");
    // One byte less than the block keeps a chunk's number below a generated modulus: at 512 bits a
    // chunk is below 2^504 and n is at least 2^510.
    const std::size_t chunk = BlockBytes() - 1;
    // Never zero, so the last byte is always a pad count. With 63-byte chunks a 10-byte text gets
    // 53 bytes of 53, and a 63-byte text gets a whole extra chunk of 63. At 2048 bits the count
    // reaches 255, the most a byte holds.
    const std::size_t pad = chunk - text.size() % chunk;
    Wiped padded;
    padded.bytes = text;
    padded.bytes.append(pad, static_cast<char>(pad));
    return XXBase64Encode(ModExpBlocks(padded.bytes, e_.get(), chunk, BlockBytes()));
}

std::string TRSA::DecryptString(const std::string& text) {
    if (!privateKeyLoaded_)
        Fail<ENoKeyLoaded>("Private key not loaded");
    std::string bytes;
    try {
        bytes = XXBase64Decode(text);
    } catch (const EConvertError&) {
        Fail<EConvertError>("String not valid");
    }
    const std::size_t k = BlockBytes();
    // Whole blocks only: a trailing partial block is not cipher text of this key size.
    if (bytes.size() < k || bytes.size() % k != 0)
        Fail<EConvertError>("String has incorrect length");
    // Drops the top byte of each block, which is zero when the block came from EncryptString under
    // the matching key.
    std::string plain = ModExpBlocks(bytes, d_.get(), k, k - 1);
    if (plain.empty())
        Fail<EConvertError>("Error in padding");
    // Read as unsigned, since counts above 127 would turn negative in a signed char. The min keeps
    // the subtraction from wrapping: a count larger than the text gives an empty string.
    const std::size_t pad = static_cast<unsigned char>(plain.back());
    plain.resize(plain.size() - std::min(pad, plain.size()));
    return plain;
}

void TRSA::SignHash(const std::string& text, std::size_t count) {
    if (!privateKeyLoaded_)
        Fail<ENoKeyLoaded>("Private key not loaded");
    // At 512 bits k is 64, so up to 60 text bytes fit and a longer text is cut. With a count of
    // 20, filler takes bytes 20 to 59 and zeros 60 to 63, the most significant end of the
    // little-endian number.
    const std::size_t k = BlockBytes();
    // The text bytes, random filler up to the last four bytes, four zero bytes: as a number it is
    // below 2^(8k - 32) and so below n.
    count = std::min({count, text.size(), k - 4});
    Wiped block;
    block.bytes.assign(k, '\0');
    std::memcpy(block.bytes.data(), text.data(), count);
    // The filler makes signatures of the same text differ from one call to the next.
    FillRandom(block.bytes.data() + count, k - 4 - count);
    BnPtr m = rsa_detail::NewBn();
    Check(BN_lebin2bn(reinterpret_cast<const unsigned char*>(block.bytes.data()), static_cast<int>(k),
                      m.get()) != nullptr);
    BnCtxPtr ctx = NewCtx();
    Check(BN_mod_exp(signatureNumber_.get(), m.get(), d_.get(), n_.get(), ctx.get()));
    Check(BN_bn2lebinpad(signatureNumber_.get(), reinterpret_cast<unsigned char*>(block.bytes.data()),
                         static_cast<int>(k)) == static_cast<int>(k));
    signature_ = XXBase64Encode(block.bytes);
    signatureSet_ = true;
}

// Builds a random start of half the key's digits and returns the first probable prime from there.
// The seed is XORed onto random words, so a short or empty seed leaves the remaining words purely
// random, and seed words past the half are ignored.
BnPtr TRSA::FindRandomPrime(std::span<const std::uint32_t> seed, TPrimeFactory& factory) {
    const std::size_t digits = static_cast<std::size_t>(digits_) / 2;
    std::vector<std::uint32_t> candidate(digits);
    FillRandom(candidate.data(), digits * 4);
    for (std::size_t i = 0; i < digits; ++i)
        candidate[i] ^= i < seed.size() ? seed[i] : 0;
    // With the top bit set in both primes, their product is at least 2^510 at 512 bits and so
    // fills all 16 digits, as the exact length check on n requires.
    candidate[digits - 1] |= 0x80000000u;
    candidate[0] |= 1u;
    Wiped le;
    le.bytes.resize(digits * 4);
    for (std::size_t i = 0; i < digits; ++i)
        for (int b = 0; b < 4; ++b)
            le.bytes[4 * i + b] = static_cast<char>(candidate[i] >> (8 * b));
    // The vector does not wipe itself, and these words all but give away the prime.
    explicit_bzero(candidate.data(), digits * 4);
    BnPtr start = rsa_detail::NewBn();
    Check(BN_lebin2bn(reinterpret_cast<const unsigned char*>(le.bytes.data()),
                      static_cast<int>(le.bytes.size()), start.get()) != nullptr);
    return factory.FindPrime(start.get());
}

// Keeps each attempt in locals and starts over with fresh primes when the texts do not load back.
// Status handlers may therefore see the sequence of messages more than once.
void TRSA::GenerateKeys(std::span<const std::uint32_t> seed1, std::span<const std::uint32_t> seed2) {
    TPrimeFactory factory([this](void* buffer, std::size_t count) { FillRandom(buffer, count); });
    BnCtxPtr ctx = NewCtx();
    for (;;) {
        SetStatus("Finding first random prime");
        BnPtr p = FindRandomPrime(seed1, factory);
        SetStatus("Finding second random prime");
        BnPtr q = FindRandomPrime(seed2, factory);

        SetStatus("Calculating keys");
        BnPtr n = rsa_detail::NewBn(), phi = rsa_detail::NewBn(), p1 = rsa_detail::NewBn(),
              q1 = rsa_detail::NewBn(), e = rsa_detail::NewBn(), g = rsa_detail::NewBn();
        Check(BN_mul(n.get(), p.get(), q.get(), ctx.get()));
        Check(BN_sub(p1.get(), p.get(), BN_value_one()));
        Check(BN_sub(q1.get(), q.get(), BN_value_one()));
        Check(BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()));
        Check(BN_set_word(e.get(), 50001));
        // Looks for an exponent with no factor in common with p - 1 or q - 1, without which d
        // would not exist. 50001 is 3 * 7 * 2381, so a p - 1 divisible by 3 moves on to 50003.
        // Steps of 2 keep e odd, as both p - 1 and q - 1 are even.
        for (;;) {
            Check(BN_gcd(g.get(), p1.get(), e.get(), ctx.get()));
            if (BN_is_one(g.get())) {
                Check(BN_gcd(g.get(), q1.get(), e.get(), ctx.get()));
                if (BN_is_one(g.get()))
                    break;
            }
            Check(BN_add_word(e.get(), 2));
        }
        // With a null first argument BN_mod_inverse allocates the result, which the BnPtr then
        // owns; null means failure.
        BnPtr d(BN_mod_inverse(nullptr, e.get(), phi.get(), ctx.get()));
        Check(d != nullptr);

        const std::string publicKey =
            XXBase64Encode(NumberToKeyBytes(e.get())) + ":" + XXBase64Encode(NumberToKeyBytes(n.get()));
        Wiped privateKey;
        privateKey.bytes =
            XXBase64Encode(NumberToKeyBytes(n.get())) + ":" + XXBase64Encode(NumberToKeyBytes(d.get()));
        // A private exponent with a zero top digit is written short and would be refused when
        // loaded again: such a pair would leave an unusable identity, so make another.
        if (!KeyTextsLoad(publicKey, privateKey.bytes))
            continue;

        SetStatus("Idle");
        // Until this point the key members are untouched, so an exception during the search leaves
        // the previously loaded pair in use.
        Check(BN_copy(e_.get(), e.get()) != nullptr);
        Check(BN_copy(n_.get(), n.get()) != nullptr);
        Check(BN_copy(d_.get(), d.get()) != nullptr);
        publicKeyLoaded_ = true;
        privateKeyLoaded_ = true;
        publicKey_ = publicKey;
        privateKey_ = privateKey.bytes;
        return;
    }
}

bool TRSA::KeyTextsLoad(const std::string& publicKey, const std::string& privateKey) const {
    try {
        // A separate object, so trying the texts changes no state here, and with no handler set
        // its status messages reach nobody. It needs the same key size, or the length checks would
        // measure against the default 512 bits.
        TRSA probe;
        probe.SetKeyBits(keyBits_);
        probe.SetPublicKey(publicKey);
        probe.SetPrivateKey(privateKey);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// Key size and status text stay, and no status event fires. The destructor calls this too, so the
// key texts are wiped before their strings are released.
void TRSA::Clear() {
    BN_clear(e_.get());
    BN_clear(n_.get());
    BN_clear(d_.get());
    BN_clear(signatureNumber_.get());
    for (std::string* s : {&publicKey_, &privateKey_, &signature_}) {
        // Wiped before clear(), which resets the length but need not touch the characters.
        explicit_bzero(s->data(), s->size());
        s->clear();
    }
    publicKeyLoaded_ = false;
    privateKeyLoaded_ = false;
    signatureSet_ = false;
}
