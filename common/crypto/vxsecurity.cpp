#include "common/crypto/vxsecurity.h"

#include "common/base/binarytext.h"
#include "common/crypto/blowfish.h"
#include "common/crypto/huffmanzlib.h"
#include "common/base/debuglog.h"
#include "common/crypto/rsa.h"
#include "common/crypto/sha.h"
#include "common/base/traceswitch.h"
#include "platform/files.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

const char kCheckSeparator[] = "~|Qv7|~";
static_assert(sizeof kCheckSeparator == 8, "the check separator is seven characters");

namespace {

// The built-in secret of stored settings: 40 key bytes (the text itself, not the 20 bytes it
// spells) and a 64-character IV phrase. Every deliverable must use exactly these.
const char kInternalKey[] = "B0E7D25A16F3C8E90D4B7A2F61C5E38D0A9F2B64";
const char kInternalPhrase[] = "tqowmz7h,81uavn#[xvq;sne w]u5ydtbcs]6a9[g1][75h[ybgv[q44tx]e3lor";

// At most this many characters of a conversation payload follow its tag.
constexpr std::size_t kPayloadLimit = 10000000;

// Runs one facade operation between its trace lines; an exception is logged as
// "Exception in procedure <name> <message>" and raised again.
template <class F> auto Traced(const char* name, F&& body) {
    if (TraceEnabled())
        TraceLog(std::string(name) + " in");
    try {
        auto result = body();
        if (TraceEnabled())
            TraceLog(std::string(name) + " out");
        return result;
    } catch (const std::exception& e) {
        LogException(std::string("procedure ") + name, e);
        throw;
    }
}

void Configure(TBlowfish& bf, bool raw, const std::string& key) {
    bf.CipherMode = TCipherMode::CBC;
    bf.StringMode = raw ? TStringMode::smNormal : TStringMode::smEncode;
    bf.SetKey(key.substr(0, 56));
}

// One deflate compressor per thread, kept: making one costs more than compressing a short message.
// Level 1 of libdeflate writes an ordinary zlib stream (any zlib reader inflates it), as short as
// zlib's level 9 gives for chat text, in a fraction of its time.
libdeflate_compressor* ThreadCompressor() {
    struct Holder {
        libdeflate_compressor* c = libdeflate_alloc_compressor(1);
        ~Holder() { libdeflate_free_compressor(c); }
    };
    thread_local Holder holder;
    if (holder.c == nullptr)
        throw Exception("Conversation data could not be compressed");
    return holder.c;
}

libdeflate_decompressor* ThreadDecompressor() {
    struct Holder {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Holder() { libdeflate_free_decompressor(d); }
    };
    thread_local Holder holder;
    if (holder.d == nullptr)
        throw EZDecompressionError("Conversation data not valid: the decompressor could not start");
    return holder.d;
}

// Below this size a text is compressed by level 1 at once; above it, a sample decides the method.
constexpr std::size_t kSampledFrom = 32 * 1024;
constexpr std::size_t kSample = 4 * 1024;

// Bytes that Huffman codes of text's own character counts would take (the order-0 entropy).
double HuffmanEstimate(const unsigned char* text, std::size_t n) {
    std::array<std::uint32_t, 256> counts{};
    for (std::size_t i = 0; i < n; ++i)
        ++counts[text[i]];
    double bits = 0;
    for (std::uint32_t c : counts)
        if (c != 0)
            bits -= c * std::log2(static_cast<double>(c) / static_cast<double>(n));
    return bits / 8;
}

// True when level 1 finds enough repeats in a sample of text to beat Huffman coding alone clearly.
bool RepeatsPay(libdeflate_compressor* c, const std::string& text) {
    std::array<char, kSample + 512> packed;
    const std::size_t size = libdeflate_zlib_compress(c, text.data(), kSample, packed.data(), packed.size());
    return size != 0 &&
           static_cast<double>(size) <
               0.9 * HuffmanEstimate(reinterpret_cast<const unsigned char*>(text.data()), kSample);
}

// The zlib stream of text when it is shorter than the text; empty otherwise. Each text is
// compressed once, by the method that suits it: file blocks travel as base64 text, which has no
// repeats worth finding but only 6 bits in each character, so Huffman codes alone take the same
// quarter off as level 1 does, in a fraction of its time.
std::string DeflateIfShorter(const std::string& text) {
    if (text.empty())
        return {};
    libdeflate_compressor* c = ThreadCompressor();
    // Output that would not be shorter is of no use: the buffer stops there.
    std::string packed(text.size() - 1, '\0');
    std::size_t size = 0;
    if (text.size() < kSampledFrom || RepeatsPay(c, text))
        size = libdeflate_zlib_compress(c, text.data(), text.size(), packed.data(), packed.size());
    else
        size = HuffmanZlibCompress(text.data(), text.size(), packed.data(), packed.size());
    packed.resize(size);
    return packed;
}

// Inflates into a buffer that grows fourfold while the stream does not fit, up to the limit.
// Anything after the end of the stream is ignored, as zlib's reader does.
std::string Inflate(const std::string& data) {
    libdeflate_decompressor* d = ThreadDecompressor();
    std::size_t room = std::min(kConversationInflateLimit, data.size() * 4 + 64 * 1024);
    for (;;) {
        const auto buffer = std::make_unique_for_overwrite<char[]>(room);
        std::size_t in = 0, out = 0;
        const libdeflate_result rc =
            libdeflate_zlib_decompress_ex(d, data.data(), data.size(), buffer.get(), room, &in, &out);
        if (rc == LIBDEFLATE_SUCCESS)
            return std::string(buffer.get(), out);
        if (rc != LIBDEFLATE_INSUFFICIENT_SPACE)
            throw EZDecompressionError("Conversation data not valid: corrupt compressed stream");
        if (room == kConversationInflateLimit)
            throw EZDecompressionError("Conversation data not valid: it inflates beyond its limit");
        room = std::min(kConversationInflateLimit, room * 4);
    }
}

} // namespace

std::string VXHashString(const std::string& text) {
    return Traced("VXHashString", [&] {
        TSHA sha;
        sha.HashType = THashType::htSHA1;
        sha.Init();
        sha.UpdateString(text);
        sha.Final();
        std::string digest = sha.DigestText();
        sha.Reset();
        return digest;
    });
}

std::string VXSSLSignString(const std::string& text, const std::string& privateKey) {
    return Traced("VXSSLSignString", [&] {
        std::string result;
        TRSA rsa;
        rsa.SetKeyBits(TKeyBits::kb0512);
        rsa.SetPrivateKey(privateKey);
        if (!text.empty()) {
            rsa.SignHash(VXHashString(text), 40);
            result = rsa.Signature();
        }
        return result;
    });
}

std::string VXSSLEncodeString(const std::string& text, const std::string& publicKey) {
    return Traced("VXSSLEncodeString", [&] {
        std::string result;
        TRSA rsa;
        rsa.SetKeyBits(TKeyBits::kb0512);
        rsa.SetPublicKey(publicKey);
        if (!text.empty())
            result = rsa.EncryptString(text);
        return result;
    });
}

std::string VXSSLDecodeString(const std::string& text, const std::string& privateKey) {
    return Traced("VXSSLDecodeString", [&] {
        std::string result;
        TRSA rsa;
        rsa.SetKeyBits(TKeyBits::kb0512);
        rsa.SetPrivateKey(privateKey);
        if (!text.empty())
            result = rsa.DecryptString(text);
        return result;
    });
}

std::string EncodeString(bool check, bool raw, const std::string& text, const std::string& phrase,
                         const std::string& key) {
    try {
        if (text.empty())
            return {};
        TBlowfish bf;
        Configure(bf, raw, key);
        bf.SetIV(phrase);
        std::string cipher = bf.EncryptString(text);
        std::string framed;
        if (check) {
            bf.SetIV(phrase);
            framed = bf.CBCMACText() + kCheckSeparator;
        }
        framed += cipher;
        return EncodeData(framed);
    } catch (const std::exception& e) {
        LogException("procedure EncodeString", e);
        throw;
    }
}

std::string DecodeString(bool check, bool raw, const std::string& text, const std::string& phrase,
                         const std::string& key) {
    try {
        if (text.empty())
            return {};
        std::string cipher = DecodeData(text);
        TBlowfish bf;
        Configure(bf, raw, key);
        std::string checkPart;
        if (check) {
            const std::size_t at = cipher.find(kCheckSeparator);
            // No check text at all counts as a mismatch: unchecked text is never decrypted.
            if (at == std::string::npos)
                return {};
            checkPart = cipher.substr(0, at);
            cipher.erase(0, at + std::strlen(kCheckSeparator));
        }
        bf.SetIV(phrase);
        std::string plain = bf.DecryptString(cipher);
        if (check) {
            bf.SetIV(phrase);
            if (checkPart != bf.CBCMACText())
                return {};
        }
        return plain;
    } catch (const std::exception& e) {
        LogException("procedure DecodeString", e);
        throw;
    }
}

std::string VXDiscoveryEncodeString(const std::string& text, const std::string& phrase,
                                    const std::string& key) {
    return Traced("VXDiscoveryEncodeString", [&] { return EncodeString(true, true, text, phrase, key); });
}

std::string VXDiscoveryDecodeString(const std::string& text, const std::string& phrase,
                                    const std::string& key) {
    return Traced("VXDiscoveryDecodeString", [&] { return DecodeString(true, true, text, phrase, key); });
}

std::string VXInternalEncodeString(const std::string& text) {
    return Traced("VXInternalEncodeString",
                  [&] { return EncodeString(true, false, text, kInternalPhrase, kInternalKey); });
}

std::string VXInternalDecodeString(const std::string& text) {
    return Traced("VXInternalDecodeString",
                  [&] { return DecodeString(true, false, text, kInternalPhrase, kInternalKey); });
}

std::string VXConversationEncodeString(const std::string& text, const std::string& phrase,
                                       const std::string& key) {
    return Traced("VXConversationEncodeString", [&] {
        const std::string packed = DeflateIfShorter(text);
        const bool compressed = !packed.empty();
        const std::string& body = compressed ? packed : text;
        std::string payload(1 + body.size(), '\0');
        payload[0] = compressed ? 'C' : 'N';
        std::memcpy(payload.data() + 1, body.data(), body.size());
        return EncodeString(true, true, payload, phrase, key);
    });
}

std::string VXConversationDecodeString(const std::string& text, const std::string& phrase,
                                       const std::string& key) {
    return Traced("VXConversationDecodeString", [&] {
        std::string payload = DecodeString(true, true, text, phrase, key);
        if (payload.empty())
            return std::string();
        std::string body = payload.substr(1, kPayloadLimit);
        if (payload[0] == 'C')
            return Inflate(body);
        return body;
    });
}

bool VXCreateKeyPair(std::string& privateKey, std::string& publicKey) {
    return Traced("VXCreateKeyPair", [&] {
        privateKey.clear();
        publicKey.clear();
        TRSA rsa;
        rsa.SetKeyBits(TKeyBits::kb0512);
        // Seeds below 0x7FFFFFFE from the kernel's CSPRNG (drawn without bias).
        std::vector<std::uint32_t> seed1(132), seed2(132);
        for (std::size_t i = 0; i < seed1.size(); ++i) {
            for (auto* seed : {&seed1, &seed2}) {
                std::uint32_t v;
                do {
                    platform::RandomBytes(&v, sizeof v);
                    v &= 0x7FFFFFFFu;
                } while (v >= 0x7FFFFFFEu);
                (*seed)[i] = v;
            }
        }
        rsa.GenerateKeys(seed1, seed2);
        bool made = !rsa.PublicKey().empty() && !rsa.PrivateKey().empty();
        if (made) {
            privateKey = rsa.PrivateKey();
            publicKey = rsa.PublicKey();
        }
        rsa.Clear();
        return made;
    });
}
