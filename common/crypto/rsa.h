#pragma once

#include "platform/exception.h"

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// RSA with keys, cipher texts and signatures as text. Peers and the operator's services exchange
// these texts, so every layout here is a wire format:
// - a number as key bytes: its significant 32-bit digits, least significant digit first, each
//   digit written most significant byte first;
// - public key text: XXBase64(e) ":" XXBase64(n); private key text: XXBase64(n) ":" XXBase64(d);
// - a cipher or signature block: the whole number as 4 x digit count bytes, least significant
//   byte first.
// The multi-precision arithmetic is OpenSSL's BIGNUM; every temporary is cleared when freed.

class ENoKeyLoaded : public Exception {
  public:
    using Exception::Exception;
};

class EInvalidKey : public Exception {
  public:
    using Exception::Exception;
};

// Values are part of the component's published state.
enum class TKeyBits : std::uint8_t { kb0512 = 0, kb1024 = 1, kb2048 = 2 };

namespace rsa_detail {
struct BnFree {
    void operator()(BIGNUM* b) const;
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
    void operator()(BN_CTX* c) const;
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
BnPtr NewBn();
} // namespace rsa_detail

// Fills a buffer with random bytes.
using TRandomSource = std::function<void(void* buffer, std::size_t count)>;

// Finds probable primes: a sieve over windows of 2000 numbers with the primes below 6000, then a
// Fermat test with bases 2 and 3 and ten rounds of Miller-Rabin with random bases.
class TPrimeFactory {
  public:
    explicit TPrimeFactory(TRandomSource random);

    // The first probable prime at or above start (start is odd in every use).
    rsa_detail::BnPtr FindPrime(const BIGNUM* start);
    bool IsProbablePrime(const BIGNUM* x);

    const std::vector<std::uint32_t>& SmallPrimes() const { return primes_; }
    long TestsDone() const { return testsDone_; }

  private:
    TRandomSource random_;
    std::vector<std::uint32_t> primes_;
    rsa_detail::BnCtxPtr ctx_;
    long testsDone_ = 0;
};

class TRSA {
  public:
    TRSA();
    virtual ~TRSA();
    TRSA(const TRSA&) = delete;
    TRSA& operator=(const TRSA&) = delete;

    TKeyBits KeyBits() const { return keyBits_; }
    // kb0512: 16 digits, Status "TRSA using 512 bit key" (1024: 32, 2048: 64 digits).
    void SetKeyBits(TKeyBits bits);
    int DigitCount() const { return digits_; }

    const std::string& PublicKey() const { return publicKey_; }
    void SetPublicKey(const std::string& text);
    const std::string& PrivateKey() const { return privateKey_; }
    void SetPrivateKey(const std::string& text);
    const std::string& Signature() const { return signature_; }
    void SetSignature(const std::string& text);
    const std::string& Status() const { return status_; }

    bool PublicKeyLoaded() const { return publicKeyLoaded_; }
    bool PrivateKeyLoaded() const { return privateKeyLoaded_; }
    bool SignatureSet() const { return signatureSet_; }

    // Pads to whole chunks of block size - 1 bytes (the pad count repeated, 1 to block size - 1
    // bytes) and encrypts each chunk with the public key; XX-base64 of the blocks.
    std::string EncryptString(const std::string& text);
    // Refuses text that is not a whole number of blocks ("String has incorrect length").
    std::string DecryptString(const std::string& text);
    // Signs the first count bytes of the text with the private key; the result is in Signature.
    void SignHash(const std::string& text, std::size_t count);

    // A new key pair from two seed arrays of at least digit count / 2 words (missing words count
    // as zero), loaded and given as PublicKey and PrivateKey. A pair whose texts would not load
    // back (a private exponent with a zero top digit) is thrown away and another one made.
    void GenerateKeys(std::span<const std::uint32_t> seed1, std::span<const std::uint32_t> seed2);

    // Zeroes the numbers, wipes the three texts and clears the flags.
    void Clear();

    // Fired after every status change.
    std::function<void(TRSA&)> OnStatusUpdate;

  protected:
    // Every random value (prime candidates, Miller-Rabin bases, signature filler) comes from here:
    // the kernel's CSPRNG.
    virtual void FillRandom(void* buffer, std::size_t count);
    // Whether both texts of a new pair load back into a component of this key size; GenerateKeys
    // makes another pair when they do not.
    virtual bool KeyTextsLoad(const std::string& publicKey, const std::string& privateKey) const;

  private:
    void SetStatus(const std::string& text);
    template <class E> [[noreturn]] void Fail(const std::string& message);
    rsa_detail::BnPtr FindRandomPrime(std::span<const std::uint32_t> seed, TPrimeFactory& factory);
    std::string ModExpBlocks(const std::string& data, const BIGNUM* exponent, std::size_t inChunk,
                             std::size_t outKeep);
    std::size_t BlockBytes() const { return static_cast<std::size_t>(digits_) * 4; }

    TKeyBits keyBits_ = TKeyBits::kb0512;
    int digits_ = 16;
    std::string publicKey_;
    std::string privateKey_;
    std::string status_;
    std::string signature_;
    rsa_detail::BnPtr e_, n_, d_, signatureNumber_;
    bool publicKeyLoaded_ = false;
    bool privateKeyLoaded_ = false;
    bool signatureSet_ = false;
};
