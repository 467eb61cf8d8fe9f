#include "common/crypto/blowfish.h"

#include "common/base/binarytext.h"
#include "common/crypto/xxbase64.h"
#include "tests/common/crypto/blowfish_vectors.h"
#include "tests/common/crypto/sha_vectors.h"
#include "tests/common/support/cryptotestdata.h"

// The legacy low-level Blowfish functions of libcrypto serve as the independent reference.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/blowfish.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using cryptotest::FromHex;
using cryptotest::Pattern;

TCipherMode ModeNamed(const std::string& name) {
    if (name == "ECB")
        return TCipherMode::ECB;
    if (name == "CBC")
        return TCipherMode::CBC;
    if (name == "CFB")
        return TCipherMode::CFB;
    return TCipherMode::OFB;
}

TEST(XXBase64, KnownTexts) {
    for (const auto& v : vectors::kXXBase64) {
        EXPECT_EQ(XXBase64Encode(v.bytes), v.text);
        EXPECT_EQ(XXBase64Decode(v.text), v.bytes) << v.text;
    }
    // Lengths: 1, 2, 3 bytes give 2, 3, 4 characters.
    EXPECT_EQ(XXBase64Encode("a").size(), 2u);
    EXPECT_EQ(XXBase64Encode("ab").size(), 3u);
    EXPECT_EQ(XXBase64Encode("abc").size(), 4u);
}

TEST(XXBase64, DecodingOddTexts) {
    // A lone trailing character gives nothing; left-over low bits are dropped.
    EXPECT_EQ(XXBase64Decode("z"), "");
    EXPECT_EQ(XXBase64Decode("NM4zz"), XXBase64Decode("NM4z"));
    EXPECT_EQ(XXBase64Decode("Nz"), XXBase64Decode("Nk"));
    const std::string bad[] = {"NM4=", "NM4z=", "=", "NM 4", "ab/c", std::string("NM\0z", 4), "\xc3\xa9"};
    for (const auto& text : bad) {
        try {
            XXBase64Decode(text);
            ADD_FAILURE() << text;
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), "Blowfish: Error converting from Base64 - invalid character");
        }
    }
}

TEST(Blowfish, KnownAnswersInEveryMode) {
    for (const auto& v : vectors::kBlowfish) {
        const std::string key = FromHex(v.key), iv = FromHex(v.iv), plain = FromHex(v.plain),
                          cipher = FromHex(v.cipher);
        TBlowfish bf;
        bf.CipherMode = ModeNamed(v.mode);
        bf.StringMode = TStringMode::smNormal;
        bf.SetKey(key);
        bf.SetIV(iv); // eight bytes fold to themselves
        EXPECT_EQ(bf.EncryptString(plain), cipher) << v.mode << " key " << v.key << " plain " << v.plain;
        bf.SetIV(iv);
        EXPECT_EQ(bf.DecryptString(cipher), plain) << v.mode << " key " << v.key;

        bf.StringMode = TStringMode::smEncode;
        bf.SetIV(iv);
        EXPECT_EQ(bf.EncryptString(plain), XXBase64Encode(cipher));
        bf.SetIV(iv);
        EXPECT_EQ(bf.DecryptString(XXBase64Encode(cipher)), plain);
    }
}

// Random keys of every length, texts across several blocks, against libcrypto.
TEST(Blowfish, MatchesLibcryptoForEveryKeyLength) {
    std::mt19937 rng(1234);
    auto bytes = [&](std::size_t n) {
        std::string s(n, '\0');
        for (auto& c : s)
            c = static_cast<char>(rng());
        return s;
    };
    for (std::size_t klen = 1; klen <= 56; ++klen) {
        const std::string key = bytes(klen), iv = bytes(8), plain = bytes(rng() % 100);
        const std::size_t pad = 8 - plain.size() % 8;
        const std::string padded = plain + std::string(pad, static_cast<char>(pad));

        BF_KEY ref;
        BF_set_key(&ref, static_cast<int>(klen), reinterpret_cast<const unsigned char*>(key.data()));
        for (TCipherMode mode : {TCipherMode::ECB, TCipherMode::CBC, TCipherMode::CFB, TCipherMode::OFB}) {
            std::string expected(padded.size(), '\0');
            auto* in = reinterpret_cast<const unsigned char*>(padded.data());
            auto* out = reinterpret_cast<unsigned char*>(expected.data());
            unsigned char ivec[8];
            std::memcpy(ivec, iv.data(), 8);
            int num = 0;
            const long len = static_cast<long>(padded.size());
            switch (mode) {
            case TCipherMode::ECB:
                for (long i = 0; i < len; i += 8)
                    BF_ecb_encrypt(in + i, out + i, &ref, BF_ENCRYPT);
                break;
            case TCipherMode::CBC:
                BF_cbc_encrypt(in, out, len, &ref, ivec, BF_ENCRYPT);
                break;
            case TCipherMode::CFB:
                BF_cfb64_encrypt(in, out, len, &ref, ivec, &num, BF_ENCRYPT);
                break;
            case TCipherMode::OFB:
                BF_ofb64_encrypt(in, out, len, &ref, ivec, &num);
                break;
            }
            TBlowfish bf;
            bf.CipherMode = mode;
            bf.StringMode = TStringMode::smNormal;
            bf.SetKey(key);
            bf.SetIV(iv);
            EXPECT_EQ(bf.EncryptString(plain), expected) << "key length " << klen << " mode " << int(mode);
            bf.SetIV(iv);
            EXPECT_EQ(bf.DecryptString(expected), plain) << "key length " << klen << " mode " << int(mode);
        }
    }
}

// A thread keeps the schedules of only its last few keys; ciphers of more keys than that, alive at
// once and used in any order, each keep encrypting under their own (one pushed out of the list lives
// on with its cipher), and a cipher given a new key uses the new one.
TEST(Blowfish, CiphersOfManyKeysAliveAtOnceKeepTheirOwnSchedules) {
    const std::string plain = "a message of some length, longer than one block";
    auto expected = [&](const std::string& key) {
        BF_KEY ref;
        BF_set_key(&ref, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(key.data()));
        const std::size_t pad = 8 - plain.size() % 8;
        const std::string padded = plain + std::string(pad, static_cast<char>(pad));
        std::string out(padded.size(), '\0');
        unsigned char ivec[8] = {};
        BF_cbc_encrypt(reinterpret_cast<const unsigned char*>(padded.data()),
                       reinterpret_cast<unsigned char*>(out.data()), static_cast<long>(padded.size()), &ref,
                       ivec, BF_ENCRYPT);
        return out;
    };
    std::vector<std::string> keys;
    std::vector<std::unique_ptr<TBlowfish>> ciphers;
    for (int i = 0; i < 10; ++i) {
        keys.push_back("key number " + std::to_string(i));
        ciphers.push_back(std::make_unique<TBlowfish>());
        ciphers.back()->CipherMode = TCipherMode::CBC;
        ciphers.back()->StringMode = TStringMode::smNormal;
        ciphers.back()->SetKey(keys.back());
    }
    for (int round = 0; round < 2; ++round) {
        for (int i = 9; i >= 0; --i) {
            ciphers[i]->SetIV(std::string(8, '\0'));
            EXPECT_EQ(ciphers[i]->EncryptString(plain), expected(keys[i]))
                << "key " << i << " round " << round;
            ciphers[i]->SetIV(std::string(8, '\0'));
            EXPECT_EQ(ciphers[i]->DecryptString(expected(keys[i])), plain) << "key " << i;
        }
        // A new key for every other cipher, the first of them one the list no longer holds.
        for (int i = 0; i < 10; i += 2) {
            keys[i] = keys[(i + 3) % 10];
            ciphers[i]->SetKey(keys[i]);
        }
    }
}

// Several messages encrypted in CBC at once, up to eight interleaved, give the bytes and the chain
// registers that encrypting each alone gives: chains of equal and unequal lengths, empty ones, fewer
// than four, between four and eight, and more than a multiple of eight.
TEST(Blowfish, InterleavedChainsEqualOneChainAtATime) {
    const std::vector<std::vector<std::size_t>> cases = {
        {},
        {0},
        {1},
        {3, 3, 3},
        {1, 1, 1, 1},
        {4, 4, 4, 4},
        {0, 5, 5, 5},
        {7, 2, 9, 4},
        {4, 4, 4, 4, 4},
        {1, 100, 2, 50, 9},
        {16, 16, 16, 16, 16, 16, 16, 16, 3},
        // Each count of chains from two to eight has lanes of its own.
        {5, 9},
        {2, 7, 1},
        {0, 3},
        {16, 16, 16, 16, 16, 16},
        {8, 8, 8, 8, 8, 1, 30},
        {3, 1, 4, 1, 5, 9, 2, 6},
        {40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40},
    };
    std::mt19937 rng(77);
    for (const auto& lengths : cases) {
        std::string key(1 + rng() % 56, '\0');
        for (auto& c : key)
            c = static_cast<char>(rng());
        TBlowCore core;
        core.SetKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
        std::vector<std::string> alone, together;
        std::vector<std::array<unsigned char, 8>> aloneChains, togetherChains;
        for (const std::size_t blocks : lengths) {
            std::string data(8 * blocks, '\0');
            for (auto& c : data)
                c = static_cast<char>(rng());
            std::array<unsigned char, 8> chain{};
            for (auto& c : chain)
                c = static_cast<unsigned char>(rng());
            alone.push_back(data);
            together.push_back(data);
            aloneChains.push_back(chain);
            togetherChains.push_back(chain);
        }
        std::vector<TBlowCore::TChain> chains;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            core.EncryptCBC(reinterpret_cast<unsigned char*>(alone[i].data()), lengths[i],
                            aloneChains[i].data());
            chains.push_back(
                {reinterpret_cast<unsigned char*>(together[i].data()), lengths[i], togetherChains[i].data()});
        }
        core.EncryptCBCChains(chains.data(), chains.size());
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            EXPECT_EQ(together[i], alone[i]) << "chain " << i << " of " << lengths.size();
            EXPECT_EQ(togetherChains[i], aloneChains[i]) << "chain " << i << " of " << lengths.size();
        }
    }
}

// CBC decryption goes 64 blocks at a time in the vector registers (long texts, where the processor
// has them), then eight at a time, then four, then one: any length gives the bytes and the chain
// register that decrypting one block at a time gives.
TEST(Blowfish, DecryptionOfAnyLengthEqualsOneBlockAtATime) {
    std::mt19937 rng(5);
    TBlowCore core;
    const std::string key = "a conversation key";
    core.SetKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    for (const std::size_t blocks : {0,  1,  3,   4,   5,   7,   8,   9,   11,  12,   13,       15,
                                     16, 17, 100, 511, 512, 513, 575, 576, 577, 1000, 4096 + 63}) {
        std::string whole(8 * blocks, '\0');
        for (auto& c : whole)
            c = static_cast<char>(rng());
        std::string single = whole;
        std::array<unsigned char, 8> wholeChain{}, singleChain{};
        for (auto& c : wholeChain)
            c = static_cast<unsigned char>(rng());
        singleChain = wholeChain;
        core.DecryptCBC(reinterpret_cast<unsigned char*>(whole.data()), blocks, wholeChain.data());
        for (std::size_t i = 0; i < blocks; ++i)
            core.DecryptCBC(reinterpret_cast<unsigned char*>(single.data()) + 8 * i, 1, singleChain.data());
        EXPECT_EQ(whole, single) << blocks << " blocks";
        EXPECT_EQ(wholeChain, singleChain) << blocks << " blocks";
    }
}

// Eight threads encrypt messages under two keys at once, each through EncryptCBCTogether: whoever
// encrypts takes the others' messages of his key into his lanes, a segment at a time, while they
// wait; with his lanes full a second thread encrypts beside him; each hands back his unfinished
// lanes when his own message is done. Every message comes out as EncryptCBC gives it alone, chain
// register included.
TEST(Blowfish, MessagesEncryptedTogetherFromManyThreadsEqualEachAlone) {
    const std::string keys[2] = {"a friend's conversation key", "another friend's key"};
    constexpr int kThreads = 8;
    constexpr int kMessages = 12;
    struct TMessage {
        std::string plain, expected;
        std::array<unsigned char, 8> chain{}, expectedChain{};
        int key = 0;
    };
    std::vector<std::vector<TMessage>> work(kThreads);
    std::mt19937 rng(31);
    for (int t = 0; t < kThreads; ++t) {
        for (int m = 0; m < kMessages; ++m) {
            TMessage message;
            message.key = t % 3 == 2 ? 1 : 0;
            // From under one segment to several, so lanes join and leave at odd places.
            message.plain.resize(8 * (1 + rng() % 5000));
            for (auto& c : message.plain)
                c = static_cast<char>(rng());
            for (auto& c : message.chain)
                c = static_cast<unsigned char>(rng());
            TBlowCore core;
            core.SetKey(reinterpret_cast<const unsigned char*>(keys[message.key].data()),
                        keys[message.key].size());
            message.expected = message.plain;
            message.expectedChain = message.chain;
            core.EncryptCBC(reinterpret_cast<unsigned char*>(message.expected.data()),
                            message.expected.size() / 8, message.expectedChain.data());
            work[t].push_back(std::move(message));
        }
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (TMessage& message : work[t]) {
                TBlowCore core;
                const std::string& key = keys[message.key];
                core.SetKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
                EncryptCBCTogether(core, key, reinterpret_cast<unsigned char*>(message.plain.data()),
                                   message.plain.size() / 8, message.chain.data());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int m = 0; m < kMessages; ++m) {
            EXPECT_EQ(work[t][m].plain, work[t][m].expected) << "thread " << t << " message " << m;
            EXPECT_EQ(work[t][m].chain, work[t][m].expectedChain) << "thread " << t << " message " << m;
        }
    }
    // Through TBlowfish: a long CBC text encrypted together is the text encrypted alone.
    TBlowfish alone, together;
    for (TBlowfish* bf : {&alone, &together}) {
        bf->CipherMode = TCipherMode::CBC;
        bf->StringMode = TStringMode::smNormal;
        bf->SetKey(keys[0]);
        bf->SetIV("phrase");
    }
    together.EncryptTogether = true;
    const std::string text = Pattern(8 * TBlowfish::kTogetherBlocks + 13, 5);
    EXPECT_EQ(together.EncryptString(text), alone.EncryptString(text));
    EXPECT_EQ(together.CBCMAC(), alone.CBCMAC());
}

TEST(Blowfish, PaddingAndLengths) {
    TBlowfish bf;
    bf.StringMode = TStringMode::smNormal;
    bf.SetKey("key");
    // 7 bytes: one pad byte of value 1; 8 bytes: a whole block of eights.
    std::string c7 = bf.EncryptString("1234567");
    std::string c8 = bf.EncryptString("12345678");
    EXPECT_EQ(c7.size(), 8u);
    EXPECT_EQ(c8.size(), 16u);
    EXPECT_EQ(bf.DecryptString(c7), "1234567");
    EXPECT_EQ(bf.DecryptString(c8), "12345678");
    EXPECT_EQ(bf.EncryptString(""), "");
    EXPECT_EQ(bf.DecryptString(""), "");

    // A last byte of 0 or above 8 drops exactly one byte; 1..8 drop that many.
    struct Case {
        char last;
        std::string plain;
    };
    const Case cases[] = {
        {'\0', "1234567"}, {'\x09', "1234567"}, {'\xff', "1234567"}, {'\x03', "12345"}, {'\x08', ""}};
    for (const auto& c : cases) {
        std::string block =
            bf.EncryptString(std::string("1234567") + c.last).substr(0, 8); // ECB: first block
        EXPECT_EQ(bf.DecryptString(block), c.plain) << int(static_cast<unsigned char>(c.last));
    }
}

TEST(Blowfish, ChainRegisterAndIVFolding) {
    TBlowfish bf;
    bf.CipherMode = TCipherMode::CBC;
    bf.SetKey("a key");
    bf.SetIV("phrase");
    std::string first = bf.EncryptString("same text");
    std::string second = bf.EncryptString("same text");
    EXPECT_NE(first, second); // the chain register carried on
    bf.SetIV("phrase");
    EXPECT_EQ(bf.EncryptString("same text"), first);

    struct Case {
        std::string phrase;
        const char* folded;
    };
    const Case cases[] = {
        {"", "0000000000000000"},
        {"AB", "4142000000000000"},
        {"ABCDEFGH", "4142434445464748"},
        {"ABCDEFGHABCDEFGH", "0000000000000000"},
        {"AAAAAAAAA", "0041414141414141"},
        {"ABCDEFGHIJ", "0808434445464748"},
        {std::string(64, 'A'), "0000000000000000"},
        {std::string(63, 'A') + "B", "0000000000000003"},
    };
    for (const auto& c : cases) {
        bf.SetIV(c.phrase);
        EXPECT_EQ(bf.CBCMACText(), c.folded) << c.phrase;
        EXPECT_EQ(bf.CBCMAC(), FromHex(c.folded));
    }
    // After a text the register holds the last cipher block.
    bf.StringMode = TStringMode::smNormal;
    bf.SetIV("iv");
    std::string cipher = bf.EncryptString("0123456789");
    EXPECT_EQ(bf.CBCMAC(), cipher.substr(cipher.size() - 8));
}

TEST(Blowfish, ErrorTexts) {
    auto expectError = [](auto&& call, const char* text, bool keyError) {
        try {
            call();
            ADD_FAILURE() << "no error, expected " << text;
        } catch (const EKeyError& e) {
            EXPECT_TRUE(keyError) << text;
            EXPECT_STREQ(e.what(), text);
        } catch (const EInputError& e) {
            EXPECT_FALSE(keyError) << text;
            EXPECT_STREQ(e.what(), text);
        }
    };
    TBlowfish bf;
    const char* keyLength = "Blowfish: Key must be between 1 and 56 bytes";
    expectError([&] { bf.SetKey(""); }, keyLength, true);
    expectError([&] { bf.SetKey(std::string(57, 'k')); }, keyLength, true);
    bf.SetKey(std::string(56, 'k'));

    TBlowfish noKey;
    expectError([&] { noKey.EncryptString("x"); }, "Blowfish: Key not set", true);
    expectError([&] { noKey.DecryptString("x"); }, "Blowfish: Key not set", true);

    TBlowfish noIV;
    noIV.SetKey("k");
    EXPECT_NO_THROW(noIV.EncryptString("x")); // ECB needs no IV
    for (TCipherMode mode : {TCipherMode::CBC, TCipherMode::CFB, TCipherMode::OFB}) {
        noIV.CipherMode = mode;
        expectError([&] { noIV.EncryptString("x"); }, "Blowfish: IV not set", true);
    }
    noIV.CipherMode = TCipherMode::CBC;
    expectError([&] { noIV.CBCMAC(); }, "Blowfish: IV not set", true);
    noIV.CipherMode = TCipherMode::ECB;
    expectError([&] { noIV.CBCMAC(); }, "Blowfish: Mode must be CBC for CBCMAC", true);

    bf.CipherMode = TCipherMode::CBC;
    bf.StringMode = TStringMode::smNormal;
    bf.SetIV("iv");
    const std::string good = bf.EncryptString("a text of some length");
    expectError([&] { bf.DecryptString("1234567"); }, "Blowfish: Input not valid - too short", false);
    // Not a whole number of blocks: refused, never read past the data.
    expectError([&] { bf.DecryptString(good + "x"); }, "Blowfish: Input not valid - incorrect length", false);
    expectError([&] { bf.DecryptString(good.substr(0, 9)); }, "Blowfish: Input not valid - incorrect length",
                false);
    bf.StringMode = TStringMode::smEncode;
    expectError([&] { bf.DecryptString("+-0123"); }, "Blowfish: Input not valid - too short", false);
    EXPECT_THROW(bf.DecryptString("abc=defghijk"), EConvertError);

    // The component keeps its key, IV and modes after a failure.
    bf.StringMode = TStringMode::smNormal;
    bf.SetIV("iv");
    EXPECT_EQ(bf.DecryptString(good), "a text of some length");
}

} // namespace
