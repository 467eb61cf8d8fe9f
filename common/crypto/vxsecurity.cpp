#include "common/crypto/vxsecurity.h"

#include "common/base/binarytext.h"
#include "common/crypto/blowfish.h"
#include "common/base/debuglog.h"
#include "common/crypto/rsa.h"
#include "common/crypto/sha.h"
#include "common/base/traceswitch.h"
#include "platform/files.h"

#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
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
// zlib's level 9 gives for the base64 of file blocks and chat text, in a fraction of its time.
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

// The zlib stream of text when it is shorter than the text; empty otherwise.
std::string DeflateIfShorter(const std::string& text) {
    if (text.empty())
        return {};
    libdeflate_compressor* c = ThreadCompressor();
    // Output that would not be shorter is of no use: the buffer stops there.
    std::string packed(text.size() - 1, '\0');
    const std::size_t size =
        libdeflate_zlib_compress(c, text.data(), text.size(), packed.data(), packed.size());
    packed.resize(size);
    return packed;
}

std::string Inflate(const std::string& data) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw EZDecompressionError("Conversation data not valid: the decompressor could not start");
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&zs};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
        zs.avail_out = static_cast<uInt>(buffer.size());
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t produced = buffer.size() - zs.avail_out;
        if (out.size() + produced > kConversationInflateLimit)
            throw EZDecompressionError("Conversation data not valid: it inflates beyond its limit");
        out.append(buffer.data(), produced);
        if (rc == Z_STREAM_END)
            return out;
        // Z_BUF_ERROR with input left over cannot happen here (there is always output room), so
        // it means the stream ended early; anything else is corrupt data.
        if (rc != Z_OK)
            throw EZDecompressionError("Conversation data not valid: corrupt compressed stream");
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
