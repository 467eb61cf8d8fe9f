/*
 * Checks RSA with 512- and 1024-bit keys: loading key texts, encrypting and decrypting strings,
 * signing digests, refusing malformed input and generating key pairs. Expected texts come from a
 * table of vectors, and subclasses that override the random source make generation and signing
 * repeatable enough to compare with it. Each refusal is checked three ways, by exception class,
 * status text and status callback, through one shared helper. Loading comes before use in each
 * test, since encrypting needs the public key while decrypting and signing need the private one.
 * Signatures with random filler are opened again with libcrypto's big numbers.
 */
#include "common/crypto/rsa.h"

#include "common/base/binarytext.h"
#include "common/crypto/vxsecurity.h"
#include "common/crypto/xxbase64.h"
#include "tests/common/support/cryptotestdata.h"
#include "tests/common/support/rsa_vectors.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <vector>

namespace {

using cryptotest::Pattern;

// Random bytes all zero: with the seeds of the vector table the key pair is fully determined.
class TZeroRandomRSA : public TRSA {
  protected:
    void FillRandom(void* buffer, std::size_t count) override { std::memset(buffer, 0, count); }
};

// Filler 0, 1, 2, ...: a signature that a script can compute.
class TCountingRandomRSA : public TRSA {
  protected:
    // Each call starts again at 0, and the cast wraps past 255, so the bytes depend on count alone
    // and not on how often the source was asked before.
    void FillRandom(void* buffer, std::size_t count) override {
        auto* p = static_cast<unsigned char*>(buffer);
        for (std::size_t i = 0; i < count; ++i)
            p[i] = static_cast<unsigned char>(i);
    }
};

// Takes the first pair it makes for one that would not load back (as a pair whose private
// exponent has a zero top digit would not); its random bytes are zero for that pair and the
// kernel's afterwards.
class TRefuseFirstPairRSA : public TRSA {
  public:
    // Public key texts in the order they were offered for checking. It also steers the class:
    // while it is empty the random bytes are zero. It is mutable because the check that fills it
    // is const.
    mutable std::vector<std::string> checked;

  protected:
    // The switch happens when the first pair is checked, not after a number of calls, so however
    // many times the search for that pair asks for bytes, it gets zeros throughout. Staying at
    // zero would make the second try repeat the refused pair.
    void FillRandom(void* buffer, std::size_t count) override {
        if (checked.empty())
            std::memset(buffer, 0, count);
        else
            TRSA::FillRandom(buffer, count);
    }
    // The text is recorded before the size is tested, so the first call sees size 1 and refuses
    // without asking the base class. From the second call on, the base class decides.
    bool KeyTextsLoad(const std::string& publicKey, const std::string& privateKey) const override {
        checked.push_back(publicKey);
        return checked.size() > 1 && TRSA::KeyTextsLoad(publicKey, privateKey);
    }
};

// Runs call and expects it to throw E with exactly this text, and the same text to be both the
// object's status and the last one its callback saw. Any callback already set on rsa is replaced
// and then removed.
template <class E> void ExpectError(TRSA& rsa, const std::function<void()>& call, const std::string& text) {
    std::vector<std::string> seen;
    rsa.OnStatusUpdate = [&](TRSA& r) { seen.push_back(r.Status()); };
    try {
        call();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const E& e) {
        EXPECT_EQ(e.what(), text);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong error class for " << text << ": " << e.what();
    }
    EXPECT_EQ(rsa.Status(), text);
    // Earlier status reports are allowed; just the last one has to be the error. The test for
    // empty comes first because back() must not be called on an empty vector.
    EXPECT_FALSE(seen.empty() || seen.back() != text) << text;
    // The callback refers to the local vector seen, while rsa outlives this function. Left in
    // place, the next status change would write to a destroyed vector.
    rsa.OnStatusUpdate = nullptr;
}

TEST(RSA, KeyTextsLoad) {
    struct Case {
        TKeyBits bits;
        const char* publicKey;
        const char* privateKey;
        const char* status;
    };
    const Case cases[] = {
        {TKeyBits::kb0512, vectors::kPublic512, vectors::kPrivate512, "TRSA using 512 bit key"},
        {TKeyBits::kb1024, vectors::kPublic1024, vectors::kPrivate1024, "TRSA using 1024 bit key"},
    };
    // The key size is set before the texts, as a text's length is judged against it. The getters
    // must then give back the very texts that were loaded.
    for (const auto& c : cases) {
        TRSA rsa;
        rsa.SetKeyBits(c.bits);
        EXPECT_EQ(rsa.Status(), c.status);
        rsa.SetPublicKey(c.publicKey);
        EXPECT_EQ(rsa.Status(), "Public key loaded OK");
        rsa.SetPrivateKey(c.privateKey);
        EXPECT_EQ(rsa.Status(), "Private key loaded OK");
        EXPECT_TRUE(rsa.PublicKeyLoaded());
        EXPECT_TRUE(rsa.PrivateKeyLoaded());
        EXPECT_EQ(rsa.PublicKey(), c.publicKey);
        EXPECT_EQ(rsa.PrivateKey(), c.privateKey);
    }
    TRSA rsa;
    rsa.SetKeyBits(TKeyBits::kb2048);
    // A digit is 32 bits here: 64 * 32 = 2048.
    EXPECT_EQ(rsa.DigitCount(), 64);
    EXPECT_EQ(rsa.Status(), "TRSA using 2048 bit key");

    // e below 2^32: 6 characters; a 512-bit modulus: 86.
    std::string pub = vectors::kPublic512;
    EXPECT_EQ(pub.find(':'), 6u);
    // The base64 text has no padding: 4 bytes are 32 bits, which take 6 characters of 6 bits, and
    // 64 bytes are 512 bits, which take 86.
    EXPECT_EQ(pub.size(), 6u + 1 + 86);
}

TEST(RSA, CipherTextsMatchTheScript) {
    struct Case {
        TKeyBits bits;
        const char* publicKey;
        const char* privateKey;
        // A pointer range rather than an array, so that vector lists of different lengths fit in
        // one table.
        const vectors::RsaVector* begin;
        const vectors::RsaVector* end;
    };
    const Case cases[] = {
        {TKeyBits::kb0512, vectors::kPublic512, vectors::kPrivate512, std::begin(vectors::kCipher512),
         std::end(vectors::kCipher512)},
        {TKeyBits::kb1024, vectors::kPublic1024, vectors::kPrivate1024, std::begin(vectors::kCipher1024),
         std::end(vectors::kCipher1024)},
    };
    for (const auto& c : cases) {
        TRSA rsa;
        rsa.SetKeyBits(c.bits);
        rsa.SetPublicKey(c.publicKey);
        rsa.SetPrivateKey(c.privateKey);
        for (auto v = c.begin; v != c.end; ++v) {
            // Encryption adds nothing random, so the cipher text can be compared whole and not
            // just by decrypting it again.
            EXPECT_EQ(rsa.EncryptString(v->plain), v->cipher) << v->plain.size();
            EXPECT_EQ(rsa.DecryptString(v->cipher), v->plain) << v->plain.size();
        }
    }
    // 62 bytes: one block, 86 characters; 63 bytes: two blocks, 171 characters.
    TRSA rsa;
    // No key size is set here: a new object takes 512-bit keys.
    rsa.SetPublicKey(vectors::kPublic512);
    EXPECT_EQ(rsa.EncryptString(Pattern(62, 0)).size(), 86u);
    // A block carries 63 bytes, the last byte of the whole text being the pad count. So 62 + 1
    // fill one block, and 63 + 1 spill into a second: 128 bytes, 1024 bits, 171 characters.
    EXPECT_EQ(rsa.EncryptString(Pattern(63, 0)).size(), 171u);
}

TEST(RSA, DecryptingOddInput) {
    TRSA rsa;
    rsa.SetPrivateKey(vectors::kPrivate512);
    rsa.SetPublicKey(vectors::kPublic512);
    // A pad count above what was decrypted drops everything.
    std::string blocks = XXBase64Decode(rsa.EncryptString(std::string(62, 'x') + '\xc8'));
    ASSERT_EQ(blocks.size(), 128u);
    // The 63 bytes given fill the first block and leave the pad count to the second. With the
    // second cut off, the last byte decrypted is 0xc8, which is read as a count of 200, more than
    // the 63 bytes there are.
    EXPECT_EQ(rsa.DecryptString(XXBase64Encode(blocks.substr(0, 64))), "");
    // A hostile block at or above the modulus is reduced, not a crash.
    EXPECT_NO_THROW(rsa.DecryptString(XXBase64Encode(std::string(64, '\xff'))));

    const std::string good = rsa.EncryptString("secret");
    const std::string goodBytes = XXBase64Decode(good);
    struct Case {
        std::string text;
        const char* error;
    };
    // One block is 64 bytes, so the lengths tried are 63, 65 and 127, none a multiple of 64.
    // Characters outside the alphabet give a different message from a wrong length.
    const Case cases[] = {
        {"abc=", "String not valid"},
        {good + "!", "String not valid"},
        {XXBase64Encode(goodBytes.substr(0, 63)), "String has incorrect length"},
        {XXBase64Encode(goodBytes + "x"), "String has incorrect length"},
        {XXBase64Encode(goodBytes + goodBytes.substr(0, 63)), "String has incorrect length"},
    };
    // The cases share one loaded object, unlike those in KeyErrors, where a bad key text costs the
    // object its key.
    for (const auto& c : cases)
        ExpectError<EConvertError>(
            rsa, [&] { rsa.DecryptString(c.text); }, c.error);
}

TEST(RSA, KeyErrors) {
    const std::string pub = vectors::kPublic512;
    const std::string priv = vectors::kPrivate512;
    const std::string ePart = pub.substr(0, pub.find(':'));
    // A public text is the exponent, a colon and the modulus; a private text is the modulus, a
    // colon and the private exponent. The bytes after each colon are decoded so the cases can cut
    // or lengthen them.
    const std::string nBytes = XXBase64Decode(pub.substr(pub.find(':') + 1));
    const std::string dBytes = XXBase64Decode(priv.substr(priv.find(':') + 1));
    const std::string nText = XXBase64Encode(nBytes);
    struct Case {
        bool isPublic;
        std::string text;
        bool convertError; // else EInvalidKey
        const char* error;
    };
    // Bad characters, a second colon included, are conversion errors; a missing colon, a wrong
    // length, an empty modulus or one of all zeros make an invalid key. For 512 bits the modulus
    // must be 64 bytes, so 63, 65 and 68 are refused.
    const Case cases[] = {
        {true, "no colon here", false, "Public key not valid"},
        {true, "ab=:" + nText, true, "Public key not valid"},
        {true, ePart + ":" + nText + "=", true, "Public key not valid"},
        {true, ePart + ":" + XXBase64Encode(nBytes.substr(0, 63)), false, "Public key has incorrect length"},
        {true, ePart + ":" + XXBase64Encode(nBytes + "x"), false, "Public key has incorrect length"},
        {true, XXBase64Encode(std::string(65, 'e')) + ":" + nText, false, "Public key has incorrect length"},
        {true, ePart + ":" + XXBase64Encode(std::string(64, '\0')), false, "Public key not valid"},
        {false, "no colon", false, "Private key not valid"},
        {false, nText + ":" + XXBase64Encode(dBytes) + ":", true, "Private key not valid"},
        {false, XXBase64Encode(nBytes + "abcd") + ":" + XXBase64Encode(dBytes), false,
         "Private key has incorrect length"},
        // A private exponent with a zero top digit is written four bytes short: refused.
        {false, nText + ":" + XXBase64Encode(dBytes.substr(0, 60)), false,
         "Private key has incorrect length"},
        {false, ":" + XXBase64Encode(dBytes), false, "Private key not valid"},
    };
    for (const auto& c : cases) {
        TRSA rsa;
        // A failing setter leaves its key cleared.
        rsa.SetPublicKey(pub);
        // Both good keys go in first, so that finding one not loaded afterwards shows the failing
        // setter cleared it, and not that it was never there.
        rsa.SetPrivateKey(priv);
        auto call = [&] { c.isPublic ? rsa.SetPublicKey(c.text) : rsa.SetPrivateKey(c.text); };
        if (c.convertError)
            ExpectError<EConvertError>(rsa, call, c.error);
        else
            ExpectError<EInvalidKey>(rsa, call, c.error);
        if (c.isPublic) {
            EXPECT_FALSE(rsa.PublicKeyLoaded()) << c.text;
            ExpectError<ENoKeyLoaded>(
                rsa, [&] { rsa.EncryptString("x"); }, "Public key not loaded");
        } else {
            // Decrypting and signing both rest on the private key, so each must report it missing.
            EXPECT_FALSE(rsa.PrivateKeyLoaded()) << c.text;
            ExpectError<ENoKeyLoaded>(
                rsa, [&] { rsa.DecryptString("x"); }, "Private key not loaded");
            ExpectError<ENoKeyLoaded>(
                rsa, [&] { rsa.SignHash("x", 1); }, "Private key not loaded");
        }
    }

    TRSA rsa;
    ExpectError<EConvertError>(
        rsa, [&] { rsa.SetSignature("a=b"); }, "Signature not valid");
    ExpectError<EConvertError>(
        rsa, [&] { rsa.SetSignature(XXBase64Encode(std::string(63, 's'))); },
        "Signature has incorrect length");
    EXPECT_FALSE(rsa.SignatureSet());
    // 64 bytes of 's' are accepted with no key loaded: setting a signature checks its form and
    // length, not whether it matches anything.
    rsa.SetSignature(XXBase64Encode(std::string(64, 's')));
    EXPECT_TRUE(rsa.SignatureSet());
}

TEST(RSA, GeneratedPairFollowsTheSearchRules) {
    TZeroRandomRSA rsa;
    std::vector<std::string> statuses;
    rsa.OnStatusUpdate = [&](TRSA& r) { statuses.push_back(r.Status()); };
    rsa.GenerateKeys(vectors::kSeed1, vectors::kSeed2);
    EXPECT_EQ(rsa.PublicKey(), vectors::kPublic512);
    EXPECT_EQ(rsa.PrivateKey(), vectors::kPrivate512);
    EXPECT_TRUE(rsa.PublicKeyLoaded());
    EXPECT_TRUE(rsa.PrivateKeyLoaded());
    const std::vector<std::string> expected = {"Finding first random prime", "Finding second random prime",
                                               "Calculating keys", "Idle"};
    // The whole list is compared, so an extra, missing or reordered status fails too.
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(rsa.DecryptString(rsa.EncryptString("round trip")), "round trip");

    rsa.Clear();
    EXPECT_FALSE(rsa.PublicKeyLoaded());
    EXPECT_FALSE(rsa.PrivateKeyLoaded());
    // After Clear the getters return empty texts; they do not throw.
    EXPECT_EQ(rsa.PublicKey(), "");
    EXPECT_EQ(rsa.PrivateKey(), "");

    // A pair whose texts would not load back is thrown away and another made. The same seeds then
    // give another pair: the candidates come from the kernel's random source, not from the seeds
    // (or a clock) alone.
    TRefuseFirstPairRSA retry;
    statuses.clear();
    retry.OnStatusUpdate = [&](TRSA& r) { statuses.push_back(r.Status()); };
    retry.GenerateKeys(vectors::kSeed1, vectors::kSeed2);
    // An assertion that stops the test, because checked[0] and checked[1] are read below.
    ASSERT_EQ(retry.checked.size(), 2u);
    EXPECT_EQ(retry.checked[0], vectors::kPublic512);
    EXPECT_NE(retry.PublicKey(), vectors::kPublic512);
    EXPECT_EQ(retry.PublicKey(), retry.checked[1]);
    // A refused pair sends the search back to the first prime without passing through Idle, which
    // is reported once, when a pair is kept.
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Finding first random prime", "Finding second random prime",
                                        "Calculating keys", "Finding first random prime",
                                        "Finding second random prime", "Calculating keys", "Idle"}));
    // A separate object shows that the texts alone are enough to rebuild a working pair.
    TRSA loaded;
    loaded.SetPublicKey(retry.PublicKey());
    loaded.SetPrivateKey(retry.PrivateKey());
    EXPECT_EQ(loaded.DecryptString(loaded.EncryptString("round trip")), "round trip");
}

TEST(RSA, Signatures) {
    // A fixed filler gives the script's signature.
    TCountingRandomRSA fixed;
    fixed.SetPrivateKey(vectors::kPrivate512);
    // What is signed is the digest's 40 hexadecimal characters, not its 20 raw bytes.
    fixed.SignHash("A9993E364706816ABA3E25717850C26C9CD0D89D", 40);
    EXPECT_EQ(fixed.Signature(), vectors::kSignatureAbc512);
    EXPECT_TRUE(fixed.SignatureSet());

    // Real signatures: 86 characters, different every time, and s^e mod n is the digest text,
    // filler and four zero bytes (checked with libcrypto's numbers, not the component's).
    const std::string first = VXSSLSignString("hello", vectors::kPrivate512);
    const std::string second = VXSSLSignString("hello", vectors::kPrivate512);
    EXPECT_EQ(first.size(), 86u);
    // The same text and key give the same digest, so the difference can come only from the random
    // filler.
    EXPECT_NE(first, second);
    EXPECT_EQ(VXSSLSignString("", vectors::kPrivate512), "");

    BIGNUM* n = nullptr;
    // With a null pointer BN_hex2bn allocates the number itself; it returns 0 when it fails.
    ASSERT_GT(BN_hex2bn(&n, vectors::kModulus512Hex), 0);
    BIGNUM* e = BN_new();
    BN_set_word(e, vectors::kExponent512);
    BN_CTX* ctx = BN_CTX_new();
    for (const std::string& sig : {first, second}) {
        std::string bytes = XXBase64Decode(sig);
        ASSERT_EQ(bytes.size(), 64u);
        // The signature's bytes are least significant first, hence the little-endian calls here
        // and when the result is written out.
        BIGNUM* s = BN_lebin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), 64, nullptr);
        BIGNUM* m = BN_new();
        ASSERT_EQ(BN_mod_exp(m, s, e, n, ctx), 1);
        unsigned char block[64];
        // Padding to 64 bytes matters: the top four bytes are zero, and an unpadded result would
        // leave them out. Bytes 0 to 39 are then the digest text, 40 to 59 the filler, which is
        // not compared, and 60 to 63 the zeros.
        ASSERT_EQ(BN_bn2lebinpad(m, block, 64), 64);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 40), VXHashString("hello"));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block) + 60, 4), std::string(4, '\0'));
        BN_free(s);
        BN_free(m);
    }
    BN_CTX_free(ctx);
    BN_free(e);
    BN_free(n);
}

} // namespace
