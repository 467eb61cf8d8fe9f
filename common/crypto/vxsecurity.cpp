#include "common/crypto/vxsecurity.h"

#include "common/base/binarytext.h"
#include "common/base/debuglog.h"
#include "common/base/traceswitch.h"
#include "common/crypto/blowfish.h"
#include "common/crypto/fixedzlib.h"
#include "common/crypto/huffmanzlib.h"
#include "common/crypto/literalinflate.h"
#include "common/crypto/rsa.h"
#include "common/crypto/sha.h"
#include "platform/files.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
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

// Up to this size (past the fixed codes' limit) a text is compressed by level 1 at once; above it, a
// sample decides the method.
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

// Writes the zlib stream of text to out when it is shorter than the text (room: text's size - 1);
// its size, or 0 when it would not be shorter. Each text is compressed once, by the method that
// suits it: a request, an answer or a chat line of a few hundred bytes with the fixed codes, which
// cost nothing to make (level 1 spends microseconds making its tables before the first byte);
// file blocks travel as base64 text, which has no repeats worth finding but only 6 bits in each
// character, so Huffman codes alone take the same quarter off as level 1 does, in a fraction of
// its time.
std::size_t DeflateIfShorter(const std::string& text, char* out) {
    if (text.size() < 2)
        return 0;
    // Output that would not be shorter is of no use: the room stops there.
    const std::size_t room = text.size() - 1;
    if (text.size() <= kFixedZlibUpTo)
        return FixedZlibCompress(text.data(), text.size(), out, room);
    libdeflate_compressor* c = ThreadCompressor();
    if (text.size() < kSampledFrom || RepeatsPay(c, text))
        return libdeflate_zlib_compress(c, text.data(), text.size(), out, room);
    return HuffmanZlibCompress(text.data(), text.size(), out, room);
}

// The inflate buffer of this thread, kept between messages up to this size: a file block's reply
// inflates into it on every block, and a fresh buffer of that size costs more than the inflating
// (above all where every large allocation is mapped and unmapped on its own).
constexpr std::size_t kKeptInflateRoom = 1024 * 1024;

// Inflates into a buffer that grows fourfold while the stream does not fit, up to the limit.
// Anything after the end of the stream is ignored, as zlib's reader does.
std::string Inflate(const char* data, std::size_t size) {
    libdeflate_decompressor* d = ThreadDecompressor();
    thread_local std::unique_ptr<char[]> kept;
    thread_local std::size_t keptRoom = 0;
    const std::size_t firstRoom = std::min(kConversationInflateLimit, size * 4 + 64 * 1024);
    auto bufferFor = [&](std::size_t room, std::unique_ptr<char[]>& own) {
        if (room <= kKeptInflateRoom) {
            if (keptRoom < room) {
                kept = std::make_unique_for_overwrite<char[]>(kKeptInflateRoom);
                keptRoom = kKeptInflateRoom;
            }
            return kept.get();
        }
        own = std::make_unique_for_overwrite<char[]>(room);
        return own.get();
    };
    // A file block's stream (literals only) first, through the faster reader of such streams.
    // Whatever it does not answer for goes whole to libdeflate, whose answer (text or error) is
    // the same either way.
    for (std::size_t room = firstRoom;;) {
        std::unique_ptr<char[]> own;
        char* buffer = bufferFor(room, own);
        std::size_t out = 0;
        const TLiteralInflate rc = LiteralZlibInflate(data, size, buffer, room, out);
        if (rc == TLiteralInflate::Inflated)
            return std::string(buffer, out);
        if (rc == TLiteralInflate::NotHandled || room == kConversationInflateLimit)
            break;
        room = std::min(kConversationInflateLimit, room * 4);
    }
    for (std::size_t room = firstRoom;;) {
        std::unique_ptr<char[]> own;
        char* buffer = bufferFor(room, own);
        std::size_t in = 0, out = 0;
        const libdeflate_result rc = libdeflate_zlib_decompress_ex(d, data, size, buffer, room, &in, &out);
        if (rc == LIBDEFLATE_SUCCESS)
            return std::string(buffer, out);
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

namespace {

// The sealing and opening buffers a thread keeps between messages at most: room for the cipher of
// a file block of the largest size a friend serves.
constexpr std::size_t kKeptRoom = 2 * 1024 * 1024;

// Gives a thread's kept buffer back when it goes out of scope grown past kKeptRoom (by a rare
// message longer than any file block).
struct TTrimKept {
    std::string& kept;
    ~TTrimKept() {
        if (kept.capacity() > kKeptRoom)
            std::string().swap(kept);
    }
};

// Spare capacity a text to encode needs for the cipher's padding (8) and the check text in front
// of it (16 hexadecimal digits and the separator), so it is encrypted and framed in its own buffer.
constexpr std::size_t kFrameRoom = 8 + 16 + sizeof kCheckSeparator;

std::string EncodeOwnString(bool check, bool raw, std::string&& text, const std::string& phrase,
                            const std::string& key) {
    try {
        if (text.empty())
            return {};
        TBlowfish bf;
        Configure(bf, raw, key);
        bf.SetIV(phrase);
        std::string framed = bf.EncryptString(std::move(text));
        if (check) {
            bf.SetIV(phrase);
            framed.insert(0, bf.CBCMACText() + kCheckSeparator);
        }
        return EncodeData(framed);
    } catch (const std::exception& e) {
        LogException("procedure EncodeString", e);
        throw;
    }
}

} // namespace

std::string EncodeString(bool check, bool raw, const std::string& text, const std::string& phrase,
                         const std::string& key) {
    std::string own;
    own.reserve(text.size() + kFrameRoom);
    own.append(text);
    return EncodeOwnString(check, raw, std::move(own), phrase, key);
}

namespace {

// DecodeString into buffer: the plain text is what buffer holds from the offset given, left where
// it was decrypted (a file block is not moved past the check text in front of it). Nothing where
// DecodeString gives an empty text.
std::optional<std::size_t> DecodeStringAt(bool check, bool raw, std::string_view text,
                                          const std::string& phrase, const std::string& key,
                                          std::string& buffer) {
    try {
        if (text.empty())
            return std::nullopt;
        DecodeDataInto(text, buffer);
        TBlowfish bf;
        Configure(bf, raw, key);
        std::string checkPart;
        std::size_t from = 0;
        if (check) {
            const std::size_t at = buffer.find(kCheckSeparator);
            // No check text at all counts as a mismatch: unchecked text is never decrypted.
            if (at == std::string::npos)
                return std::nullopt;
            checkPart = buffer.substr(0, at);
            from = at + std::strlen(kCheckSeparator);
        }
        bf.SetIV(phrase);
        if (raw) {
            bf.DecryptTail(buffer, from);
        } else {
            buffer = bf.DecryptString(buffer.substr(from));
            from = 0;
        }
        if (check) {
            bf.SetIV(phrase);
            if (checkPart != bf.CBCMACText())
                return std::nullopt;
        }
        return from;
    } catch (const std::exception& e) {
        LogException("procedure DecodeString", e);
        throw;
    }
}

} // namespace

std::string DecodeString(bool check, bool raw, const std::string& text, const std::string& phrase,
                         const std::string& key) {
    std::string buffer;
    const std::optional<std::size_t> from = DecodeStringAt(check, raw, text, phrase, key, buffer);
    if (!from)
        return {};
    buffer.erase(0, *from);
    return buffer;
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
    std::string out;
    VXConversationEncodeInto(text, phrase, key, out);
    return out;
}

void VXConversationEncodeInto(const std::string& text, const std::string& phrase, const std::string& key,
                              std::string& out) {
    Traced("VXConversationEncodeString", [&] {
        // The check text, the tag and the body share one buffer, with room for the cipher's
        // padding: a file block is compressed into it, encrypted in it and written out as text
        // from it, never copied between. The check text is the folded IV, known before. The
        // buffer is kept per thread and written over (a friend's serving thread sends block
        // after block), never made and filled anew; what it keeps is cipher text. One grown past
        // the largest block by a rare long message is given back after it.
        constexpr std::size_t kCheck = 16 + sizeof kCheckSeparator - 1;
        thread_local std::string payload;
        const TTrimKept trim{payload};
        if (payload.size() < kCheck + 1 + text.size() + 8)
            payload.resize(kCheck + 1 + text.size() + 8);
        std::size_t body = DeflateIfShorter(text, payload.data() + kCheck + 1);
        if (body != 0) {
            payload[kCheck] = 'C';
        } else {
            payload[kCheck] = 'N';
            std::memcpy(payload.data() + kCheck + 1, text.data(), text.size());
            body = text.size();
        }
        try {
            TBlowfish bf;
            Configure(bf, true, key);
            // Encrypted together with the other threads' texts under the same key (a friend's
            // blocks in flight), see EncryptCBCTogether.
            bf.EncryptTogether = true;
            bf.SetIV(phrase);
            const std::string check = bf.CBCMACText();
            std::memcpy(payload.data(), check.data(), 16);
            std::memcpy(payload.data() + 16, kCheckSeparator, sizeof kCheckSeparator - 1);
            const std::size_t sealed = bf.EncryptTail(payload.data(), kCheck + 1 + body, kCheck);
            // out grows once, to the text and the closing tags the envelope puts after it: a file
            // block's text is most of a megabyte, and a buffer just big enough for it was grown
            // again (and copied whole) by its first closing tag.
            const std::size_t need = out.size() + EncodedDataSize(sealed) + kConversationClosingRoom;
            if (out.capacity() < need)
                out.reserve(need);
            AppendEncodedData(std::string_view(payload.data(), sealed), out);
        } catch (const std::exception& e) {
            LogException("procedure EncodeString", e);
            throw;
        }
        return true;
    });
}

std::string VXConversationDecodeString(std::string_view text, const std::string& phrase,
                                       const std::string& key) {
    return Traced("VXConversationDecodeString", [&] {
        // Kept per thread: a download's reading threads decode block after block into one buffer,
        // written over rather than made and faulted in anew (what is returned is a new text). A
        // buffer grown past the largest block by a rare long message is given back after it.
        thread_local std::string buffer;
        const TTrimKept trim{buffer};
        const std::optional<std::size_t> from = DecodeStringAt(true, true, text, phrase, key, buffer);
        if (!from || *from == buffer.size())
            return std::string();
        const char* payload = buffer.data() + *from;
        const std::size_t bodySize = std::min(buffer.size() - *from - 1, kPayloadLimit);
        if (payload[0] == 'C')
            return Inflate(payload + 1, bodySize);
        return std::string(payload + 1, bodySize);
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
