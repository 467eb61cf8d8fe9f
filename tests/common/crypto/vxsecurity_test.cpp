#include "common/crypto/vxsecurity.h"

#include "common/base/binarytext.h"
#include "common/base/debuglog.h"
#include "common/crypto/blowfish.h"
#include "common/crypto/huffmanzlib.h"
#include "common/crypto/rsa.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/common/crypto/blowfish_vectors.h"
#include "tests/common/support/cryptotestdata.h"
#include "tests/common/support/rsa_vectors.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>
#include <vector>

namespace {

using cryptotest::Pattern;

std::string Zlib(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 9),
              Z_OK);
    out.resize(size);
    return out;
}

TEST(VXSecurity, HashString) {
    EXPECT_EQ(VXHashString(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(VXHashString("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(VXHashString(std::string(3000, 'a')).size(), 40u);
}

TEST(VXSecurity, SymmetricTextsMatchTheScript) {
    for (const auto& v : vectors::kEncodeString) {
        EXPECT_EQ(EncodeString(v.check, v.raw, v.text, v.phrase, v.key), v.encoded) << v.text;
        EXPECT_EQ(DecodeString(v.check, v.raw, v.encoded, v.phrase, v.key), v.text) << v.encoded;
    }
    // The IV is reset per call: the same input gives the same text, always in the "!" form.
    const std::string once = EncodeString(true, true, "text", "phrase", "key");
    EXPECT_EQ(EncodeString(true, true, "text", "phrase", "key"), once);
    EXPECT_EQ(once[0], '!');
    EXPECT_EQ(DecodeString(true, true, "", "phrase", "key"), "");
}

// Stored settings and files depend on these texts (and so on the check separator): frozen.
TEST(VXSecurity, InternalTextsAreFrozen) {
    EXPECT_STREQ(kCheckSeparator, "~|Qv7|~");
    for (const auto& v : vectors::kInternal) {
        EXPECT_EQ(VXInternalEncodeString(v.text), v.encoded);
        EXPECT_EQ(VXInternalDecodeString(v.encoded), v.text);
    }
    for (std::size_t n = 1; n < 40; n += 3) {
        const std::string x = Pattern(n, static_cast<int>(n));
        EXPECT_EQ(VXInternalDecodeString(VXInternalEncodeString(x)), x);
    }
    EXPECT_EQ(VXInternalEncodeString(""), "");
}

TEST(VXSecurity, CheckMismatches) {
    const std::string text = "a text long enough to span several cipher blocks";
    for (bool raw : {true, false}) {
        const std::string enc = EncodeString(true, raw, text, "phrase", "key");
        EXPECT_EQ(DecodeString(true, raw, enc, "other phrase", "key"), "");
        // Only the phrase is proven: another key gives garbage of about the right length.
        const std::string garbage = DecodeString(true, raw, enc, "phrase", "other key");
        EXPECT_NE(garbage, text);
        EXPECT_NEAR(static_cast<double>(garbage.size()), static_cast<double>(text.size()), 8.0);
    }
    // No separator: never decrypted, whether the rest would decrypt or not.
    const std::string unchecked = EncodeString(false, true, text, "phrase", "key");
    EXPECT_EQ(DecodeString(true, true, unchecked, "phrase", "key"), "");
    EXPECT_EQ(DecodeString(true, true, EncodeData("no separator in here"), "phrase", "key"), "");
    EXPECT_EQ(VXDiscoveryDecodeString(EncodeData(std::string(16, 'A')), "phrase", "key"), "");

    // Malformed text and bad cipher text are errors, not empty results.
    EXPECT_THROW(DecodeString(true, true, "!abc", "phrase", "key"), EConvertError);
    EXPECT_THROW(EncodeString(true, true, "x", "phrase", ""), EKeyError);
    TBlowfish bf;
    bf.CipherMode = TCipherMode::CBC;
    bf.SetKey("key");
    bf.SetIV("phrase");
    const std::string shortCipher = EncodeData(bf.CBCMACText() + kCheckSeparator + "12345");
    EXPECT_THROW(DecodeString(true, true, shortCipher, "phrase", "key"), EInputError);
}

TEST(VXSecurity, DiscoveryTexts) {
    const std::string key = Pattern(64, 1), phrase = Pattern(64, 2);
    const std::string enc = VXDiscoveryEncodeString("<user>id</user>", phrase, key);
    EXPECT_EQ(enc, EncodeString(true, true, "<user>id</user>", phrase, key));
    EXPECT_EQ(VXDiscoveryDecodeString(enc, phrase, key), "<user>id</user>");
}

TEST(VXSecurity, ConversationTexts) {
    using vectors::kConversationKey;
    using vectors::kConversationPhrase;
    // A short text is carried as it is ("N"), exactly as the script made it.
    EXPECT_EQ(VXConversationEncodeString("abc", kConversationPhrase, kConversationKey),
              vectors::kConversationAbc);
    EXPECT_EQ(VXConversationDecodeString(vectors::kConversationAbc, kConversationPhrase, kConversationKey),
              "abc");
    // A compressed text made by another zlib decodes alike.
    EXPECT_EQ(VXConversationDecodeString(vectors::kConversationLong, kConversationPhrase, kConversationKey),
              vectors::kConversationLongText);

    const std::string longText = std::string(5000, 'z') + "end";
    const std::string enc = VXConversationEncodeString(longText, "p", "k");
    EXPECT_EQ(DecodeString(true, true, enc, "p", "k")[0], 'C');
    EXPECT_LT(enc.size(), 200u);
    EXPECT_EQ(VXConversationDecodeString(enc, "p", "k"), longText);
    EXPECT_EQ(VXConversationDecodeString(enc, "wrong phrase", "k"), "");
    // The payload is framed (check text, cipher, text form) in its own buffer, short or long
    // enough to be encrypted beside other threads' texts: the same text as EncodeString makes of it.
    // The buffer is the thread's, written over: a short text after longer ones, and after one past
    // what the thread keeps, is sealed alike.
    // Appended to an envelope, the text leaves room for the closing tags after it (an envelope
    // that grew again for them copied a file block's text once more).
    for (const std::string& text :
         {std::string("abc"), longText, EncodeData(platform::RandomBytes(40000)), std::string("abc"),
          EncodeData(platform::RandomBytes(3000000)), std::string("abd")}) {
        const std::string sealed = VXConversationEncodeString(text, "p", "k");
        EXPECT_EQ(EncodeString(true, true, DecodeString(true, true, sealed, "p", "k"), "p", "k"), sealed)
            << text.size();
        std::string envelope = "<head>";
        VXConversationEncodeInto(text, "p", "k", envelope);
        EXPECT_EQ(envelope, "<head>" + sealed);
        EXPECT_GE(envelope.capacity() - envelope.size(), kConversationClosingRoom) << text.size();
    }

    // At most 10,000,000 characters follow the tag.
    const std::string huge = "N" + std::string(10000005, 'q');
    const std::string hugeText = EncodeString(true, true, huge, "p", "k");
    EXPECT_EQ(VXConversationDecodeString(hugeText, "p", "k").size(), 10000000u);
}

// Large payloads pick their method by a sample: a file block (base64 of random bytes) gets Huffman
// codes alone, repetitive text gets matches too. Either way a plain zlib reader gets the text back.
TEST(VXSecurity, LargePayloadsAreZlibStreamsOfTheFittingKind) {
    const struct {
        const char* what;
        std::string text;
        double atMost; // of the text's size
    } cases[] = {
        {"file block",
         "<VXMessageResponse><content bytesRead=\"102400\" data=\"" +
             EncodeData(platform::RandomBytes(102400)) + "\"/></VXMessageResponse>",
         0.76},
        {"repetitive chat text",
         [] {
             std::string t;
             for (int i = 0; t.size() < 100000; ++i)
                 t += "<font color=\"#0000FF\">line " + std::to_string(i % 50) + " of the chat</font><br>";
             return t;
         }(),
         0.05},
    };
    for (const auto& c : cases) {
        const std::string payload =
            DecodeString(true, true, VXConversationEncodeString(c.text, "p", "k"), "p", "k");
        ASSERT_EQ(payload[0], 'C') << c.what;
        EXPECT_LE(static_cast<double>(payload.size()), c.atMost * static_cast<double>(c.text.size()))
            << c.what;
        std::string inflated(c.text.size(), '\0');
        uLongf size = static_cast<uLongf>(inflated.size());
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                             reinterpret_cast<const Bytef*>(payload.data() + 1),
                             static_cast<uLong>(payload.size() - 1)),
                  Z_OK)
            << c.what;
        EXPECT_EQ(inflated, c.text) << c.what;
        EXPECT_EQ(VXConversationDecodeString(VXConversationEncodeString(c.text, "p", "k"), "p", "k"), c.text);
    }
}

TEST(VXSecurity, ConversationStreamsThatDoNotInflateAreErrors) {
    const std::string bomb = Zlib(std::string(kConversationInflateLimit + 1, '\0'));
    const std::string fits = Zlib(std::string(kConversationInflateLimit, '\0'));
    const std::string good = Zlib(std::string(3000, 'x') + "tail");
    const std::string cases[] = {
        "C" + bomb,                                    // inflates past the limit
        "C" + good.substr(0, good.size() - 6),         // cut short: no partial result
        "C" + std::string("not a zlib stream at all"), // corrupt
        "C",                                           // nothing after the tag
    };
    for (const auto& payload : cases) {
        const std::string text = EncodeString(true, true, payload, "p", "k");
        EXPECT_THROW(VXConversationDecodeString(text, "p", "k"), EZDecompressionError) << payload.size();
    }
    EXPECT_EQ(VXConversationDecodeString(EncodeString(true, true, "C" + fits, "p", "k"), "p", "k").size(),
              kConversationInflateLimit);
}

// A file block's kind of stream (literals only) is held to the same limit and errors as any other.
TEST(VXSecurity, LiteralStreamsKeepTheLimitAndErrors) {
    const auto huffman = [](std::size_t size) {
        const std::string text(size, 'a');
        std::string out(size / 4 + 1024, '\0');
        out.resize(HuffmanZlibCompress(text.data(), text.size(), out.data(), out.size()));
        return out;
    };
    const std::string fits = huffman(kConversationInflateLimit);
    const std::string bomb = huffman(kConversationInflateLimit + 1);
    const std::string block = huffman(100000);
    const auto decoded = [](const std::string& payload) {
        return VXConversationDecodeString(EncodeString(true, true, payload, "p", "k"), "p", "k");
    };
    EXPECT_EQ(decoded("C" + fits), std::string(kConversationInflateLimit, 'a'));
    EXPECT_EQ(decoded("C" + block), std::string(100000, 'a'));
    const struct {
        const char* what;
        std::string payload;
        const char* error;
    } cases[] = {
        {"past the limit", "C" + bomb, "Conversation data not valid: it inflates beyond its limit"},
        {"cut short", "C" + block.substr(0, block.size() - 2),
         "Conversation data not valid: corrupt compressed stream"},
    };
    for (const auto& c : cases) {
        try {
            decoded(c.payload);
            ADD_FAILURE() << c.what;
        } catch (const EZDecompressionError& e) {
            EXPECT_STREQ(e.what(), c.error) << c.what;
        }
    }
}

TEST(VXSecurity, RsaTexts) {
    for (const auto& v : vectors::kCipher512) {
        if (v.plain.empty()) {
            EXPECT_EQ(VXSSLEncodeString("", vectors::kPublic512), "");
            EXPECT_EQ(VXSSLDecodeString("", vectors::kPrivate512), "");
            continue;
        }
        EXPECT_EQ(VXSSLEncodeString(v.plain, vectors::kPublic512), v.cipher);
        EXPECT_EQ(VXSSLDecodeString(v.cipher, vectors::kPrivate512), v.plain);
    }
    // The key is loaded before the text is looked at.
    EXPECT_THROW(VXSSLEncodeString("", "bad key"), EInvalidKey);
    EXPECT_THROW(VXSSLSignString("", "bad key"), EInvalidKey);
    // 1024-bit keys are not what the functions use.
    EXPECT_THROW(VXSSLEncodeString("x", vectors::kPublic1024), EInvalidKey);
}

TEST(VXSecurity, ExceptionsAreLoggedAndRaised) {
    platform::Registry::WriteString(platform::Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged", "");
    EXPECT_THROW(VXSSLEncodeString("x", "no colon"), EInvalidKey);
    EXPECT_THROW(VXInternalDecodeString("!AAAA"), EConvertError);
    std::string log;
    ASSERT_TRUE(platform::ReadWholeFile(DebugLogPath(), log));
    EXPECT_NE(log.find("Exception in procedure VXSSLEncodeString Public key not valid\r\n"),
              std::string::npos);
    // Logged by the inner function and again by the outer one.
    EXPECT_NE(log.find("Exception in procedure DecodeString Invalid binary text"), std::string::npos);
    EXPECT_NE(log.find("Exception in procedure VXInternalDecodeString Invalid binary text"),
              std::string::npos);
}

TEST(VXSecurity, KeyPairs) {
    std::string priv1, pub1, priv2, pub2;
    ASSERT_TRUE(VXCreateKeyPair(priv1, pub1));
    ASSERT_TRUE(VXCreateKeyPair(priv2, pub2));
    EXPECT_NE(pub1, pub2);
    EXPECT_NE(priv1, priv2);
    TRSA rsa;
    rsa.SetPublicKey(pub1);
    rsa.SetPrivateKey(priv1);
    EXPECT_EQ(VXSSLDecodeString(VXSSLEncodeString("conversation keys", pub1), priv1), "conversation keys");
    EXPECT_EQ(VXSSLSignString("text", priv1).size(), 86u);
}

TEST(VXSecurity, CallsFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 50; ++i) {
                const std::string text = Pattern(static_cast<std::size_t>(100 + i * 37), t);
                const std::string key = "key" + std::to_string(t);
                if (VXConversationDecodeString(VXConversationEncodeString(text, "p", key), "p", key) != text)
                    ++failures[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
