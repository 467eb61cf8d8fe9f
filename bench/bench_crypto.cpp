// The ciphers beside libcrypto in the same run: Blowfish-CBC and SHA-1 of 1 MiB, 512-bit key-pair
// generation (see the median), and the conversation texts of a 140 KB payload; a friend's serving
// threads encrypting their blocks together beside each block alone. The compressor of
// short messages beside libdeflate's level 1 on the same texts, with the sizes they give.
#include "common/base/binarytext.h"
#include "common/crypto/blowfish.h"
#include "common/crypto/fixedzlib.h"
#include "common/crypto/huffmanzlib.h"
#include "common/crypto/literalinflate.h"
#include "common/crypto/sha.h"
#include "common/crypto/vxsecurity.h"
#include "common/crypto/zlibstream.h"
#include "platform/memory.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// Large buffers are kept by the allocator as the program keeps them (its main does this).
const bool kKeptBuffers = (platform::KeepTransferBuffers(), true);
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef01234567";
const std::string kPhrase = "an IV phrase of sixty-four characters, folded into eight bytes!!";

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string RandomBytes(std::size_t n) {
    std::mt19937 rng(42);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Chat-like text: words, markup and numbers, compressible as real messages are.
std::string ChatPayload(std::size_t n) {
    static const char* words[] = {
        "hello",   "the",     "file", "is",       "shared", "with",
        "you",     "<b>",     "</b>", "download", "folder", "music",
        "photos",  "tonight", ":)",   "ok",       "thanks", "<font color=\"#0000FF\">",
        "</font>", "meeting"};
    std::mt19937 rng(7);
    std::string s = "<message><body>";
    while (s.size() < n) {
        s += words[rng() % 20];
        s += rng() % 7 == 0 ? std::to_string(rng() % 100000) + " " : " ";
    }
    s.resize(n);
    return s;
}

void BM_Blowfish_CBC_EncryptString(benchmark::State& state) {
    const std::string data = RandomBytes(kMiB);
    TBlowfish bf;
    bf.CipherMode = TCipherMode::CBC;
    bf.StringMode = TStringMode::smNormal;
    bf.SetKey(kKey);
    for (auto _ : state) {
        bf.SetIV(kPhrase);
        benchmark::DoNotOptimize(bf.EncryptString(data));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Blowfish_CBC_EncryptString);

void BM_Blowfish_CBC_InPlace(benchmark::State& state) {
    std::string data = RandomBytes(kMiB);
    TBlowCore core;
    core.SetKey(reinterpret_cast<const unsigned char*>(kKey.data()), kKey.size());
    unsigned char chain[8] = {};
    for (auto _ : state) {
        core.EncryptCBC(reinterpret_cast<unsigned char*>(data.data()), data.size() / 8, chain);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Blowfish_CBC_InPlace);

// Messages (the blocks one friend has in flight), each its own CBC chain under the same key, 1 MiB
// in all: one after the other (second argument 0), and interleaved (1) as many at a time as there
// are (the first argument). Same bytes as the 1 MiB above.
void BM_Blowfish_CBC_Chains(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const bool interleaved = state.range(1) != 0;
    std::string data = RandomBytes(kMiB);
    TBlowCore core;
    core.SetKey(reinterpret_cast<const unsigned char*>(kKey.data()), kKey.size());
    unsigned char chains[8][8] = {};
    const std::size_t part = data.size() / count;
    for (auto _ : state) {
        TBlowCore::TChain all[8];
        for (std::size_t k = 0; k < count; ++k)
            all[k] = {reinterpret_cast<unsigned char*>(data.data()) + k * part, part / 8, chains[k]};
        if (interleaved) {
            core.EncryptCBCChains(all, count);
        } else {
            for (std::size_t k = 0; k < count; ++k)
                core.EncryptCBC(all[k].data, all[k].blocks, all[k].chain);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Blowfish_CBC_Chains)
    ->Args({4, 0})
    ->Args({2, 1})
    ->Args({3, 1})
    ->Args({4, 1})
    ->Args({6, 1})
    ->Args({8, 1});

// A friend's serving threads as a download keeps them busy: eight blocks in flight, each thread
// answering one block of 512 KiB (its own CBC chain) and then waiting for the asker's next request,
// which comes a pause later (the second argument, microseconds: the asker's own work on a block;
// 0 where the friend is the slower side). The threads start a pause apart in turn, so their blocks
// come spread out as the asker's requests do. Encrypted through EncryptCBCTogether (first argument
// 1), or each alone as one chain (0, the reference): the processor time per byte of all the
// threads, and the bytes a second.
void BM_Blowfish_CBC_ServingThreads(benchmark::State& state) {
    const bool together = state.range(0) != 0;
    const auto pause = std::chrono::microseconds(state.range(1));
    constexpr int kThreads = 8;
    constexpr int kBlocksEach = 6;
    constexpr std::size_t kBlock = 512 * 1024;
    const std::shared_ptr<const TBlowCore> core = TBlowCore::SharedSchedule(kKey);
    std::vector<std::string> blocks(kThreads, RandomBytes(kBlock));
    double cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                std::this_thread::sleep_for(pause * t / kThreads);
                auto* data = reinterpret_cast<unsigned char*>(blocks[static_cast<std::size_t>(t)].data());
                for (int m = 0; m < kBlocksEach; ++m) {
                    unsigned char chain[8] = {};
                    if (together)
                        EncryptCBCTogether(*core, kKey, data, kBlock / 8, chain);
                    else
                        core->EncryptCBC(data, kBlock / 8, chain);
                    std::this_thread::sleep_for(pause);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += ProcessCpuSeconds() - cpuBefore;
    }
    const double bytes = static_cast<double>(state.iterations()) * kThreads * kBlocksEach * kBlock;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["cpu_ns_per_byte"] = cpu * 1e9 / bytes;
}
BENCHMARK(BM_Blowfish_CBC_ServingThreads)
    ->ArgNames({"together", "pause_us"})
    ->ArgsProduct({{0, 1}, {0, 2000, 6000, 15000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Decryption chains nothing between blocks, so it may run several at once: 1 MiB in one call (64
// blocks at a time in the vector registers where the processor has them), and, as the reference,
// in calls too short for them (eight blocks at a time in general registers).
void BM_Blowfish_CBC_DecryptInPlace(benchmark::State& state) {
    std::string data = RandomBytes(kMiB);
    TBlowCore core;
    core.SetKey(reinterpret_cast<const unsigned char*>(kKey.data()), kKey.size());
    unsigned char chain[8] = {};
    const std::size_t blocks = data.size() / 8;
    const std::size_t call = state.range(0) ? blocks : TBlowCore::kSlicedFrom - 1;
    for (auto _ : state) {
        for (std::size_t done = 0; done < blocks; done += call)
            core.DecryptCBC(reinterpret_cast<unsigned char*>(data.data()) + 8 * done,
                            std::min(call, blocks - done), chain);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Blowfish_CBC_DecryptInPlace)->ArgName("whole")->Arg(1)->Arg(0);

void BM_OpenSSL_BF_cbc_encrypt(benchmark::State& state) {
    const std::string data = RandomBytes(kMiB);
    std::string out(data.size(), '\0');
    BF_KEY key;
    BF_set_key(&key, static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(kKey.data()));
    for (auto _ : state) {
        unsigned char iv[8] = {};
        BF_cbc_encrypt(reinterpret_cast<const unsigned char*>(data.data()),
                       reinterpret_cast<unsigned char*>(out.data()), static_cast<long>(data.size()), &key, iv,
                       BF_ENCRYPT);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_OpenSSL_BF_cbc_encrypt);

void BM_OpenSSL_BF_cbc_decrypt(benchmark::State& state) {
    const std::string data = RandomBytes(kMiB);
    std::string out(data.size(), '\0');
    BF_KEY key;
    BF_set_key(&key, static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(kKey.data()));
    for (auto _ : state) {
        unsigned char iv[8] = {};
        BF_cbc_encrypt(reinterpret_cast<const unsigned char*>(data.data()),
                       reinterpret_cast<unsigned char*>(out.data()), static_cast<long>(data.size()), &key, iv,
                       BF_DECRYPT);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_OpenSSL_BF_cbc_decrypt);

void BM_SHA1(benchmark::State& state) {
    const std::string data = RandomBytes(kMiB);
    for (auto _ : state) {
        TSHA sha;
        sha.Init();
        sha.UpdateString(data);
        sha.Final();
        benchmark::DoNotOptimize(sha.DigestText());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_SHA1);

void BM_OpenSSL_EVP_sha1(benchmark::State& state) {
    const std::string data = RandomBytes(kMiB);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_OpenSSL_EVP_sha1);

void BM_VXCreateKeyPair(benchmark::State& state) {
    for (auto _ : state) {
        std::string priv, pub;
        benchmark::DoNotOptimize(VXCreateKeyPair(priv, pub));
    }
}
BENCHMARK(BM_VXCreateKeyPair)
    ->Iterations(1)
    ->Repetitions(31)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_OpenSSL_RSA512_keygen(benchmark::State& state) {
    for (auto _ : state) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
        EVP_PKEY* key = nullptr;
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 512);
        EVP_PKEY_keygen(ctx, &key);
        benchmark::DoNotOptimize(key);
        EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(ctx);
    }
}
BENCHMARK(BM_OpenSSL_RSA512_keygen)
    ->Iterations(1)
    ->Repetitions(31)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

constexpr std::size_t kPayload = 140 * 1000;

void BM_VXConversationEncodeString(benchmark::State& state) {
    const std::string text = ChatPayload(kPayload);
    for (auto _ : state)
        benchmark::DoNotOptimize(VXConversationEncodeString(text, kPhrase, kKey));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VXConversationEncodeString)->Unit(benchmark::kMicrosecond);

void BM_VXConversationDecodeString(benchmark::State& state) {
    const std::string text = ChatPayload(kPayload);
    const std::string encoded = VXConversationEncodeString(text, kPhrase, kKey);
    for (auto _ : state)
        benchmark::DoNotOptimize(VXConversationDecodeString(encoded, kPhrase, kKey));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VXConversationDecodeString)->Unit(benchmark::kMicrosecond);

// The request of one byte of a file, as the pool sends it to a friend: compressed, encrypted and
// in its text form, as every request and answer between peers is.
void BM_VXConversationEncodeString_ReadRequest(benchmark::State& state) {
    const std::string text = "<VXMessage><user>alice</user><fileid>3</fileid><start>0</start>"
                             "<blocksize>1</blocksize></VXMessage>";
    for (auto _ : state)
        benchmark::DoNotOptimize(VXConversationEncodeString(text, kPhrase, kKey));
    state.counters["wire_bytes"] =
        static_cast<double>(VXConversationEncodeString(text, kPhrase, kKey).size());
}
BENCHMARK(BM_VXConversationEncodeString_ReadRequest);

// A block of a file as the file plug-in answers it: 102,400 random bytes in the binary text form,
// or (zeros, the benchmarks' argument 1) as many zeros, a sparse file's block.
std::string FileBlockPayload(bool zeros = false) {
    return "<VXMessageResponse><content bytesRead=\"102400\" data=\"" +
           EncodeData(zeros ? std::string(102400, '\0') : RandomBytes(102400)) + "\"/></VXMessageResponse>";
}

void BM_VXConversationEncodeString_FileBlock(benchmark::State& state) {
    const std::string text = FileBlockPayload(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(VXConversationEncodeString(text, kPhrase, kKey));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VXConversationEncodeString_FileBlock)
    ->ArgName("zeros")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

void BM_VXConversationDecodeString_FileBlock(benchmark::State& state) {
    const std::string text = FileBlockPayload(state.range(0) != 0);
    const std::string encoded = VXConversationEncodeString(text, kPhrase, kKey);
    state.counters["wire_ratio"] = static_cast<double>(encoded.size()) / static_cast<double>(text.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(VXConversationDecodeString(encoded, kPhrase, kKey));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VXConversationDecodeString_FileBlock)
    ->ArgName("zeros")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// A file block's reply compressed as it goes out (Huffman codes alone), beside libdeflate's level 1
// on the same text, which finds no repeats in it worth the search: MB/s of text and the size.
void BM_HuffmanZlib_FileBlock(benchmark::State& state) {
    const std::string text = FileBlockPayload(state.range(0) != 0);
    std::string out(text.size(), '\0');
    std::size_t size = 0;
    for (auto _ : state) {
        size = HuffmanZlibCompress(text.data(), text.size(), out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HuffmanZlib_FileBlock)->ArgName("zeros")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_LibdeflateLevel1_FileBlock(benchmark::State& state) {
    const std::string text = FileBlockPayload(state.range(0) != 0);
    std::string out(text.size(), '\0');
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    std::size_t size = 0;
    for (auto _ : state) {
        size = libdeflate_zlib_compress(c, text.data(), text.size(), out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_compressor(c);
    state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibdeflateLevel1_FileBlock)->ArgName("zeros")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The Huffman writer's codes alone (the vector registers where QUORVEL_CPU and the processor
// allow): a file block's reply (text:0), chat-like text (1) and random bytes (2), each byte's code
// as long as its share of the text says (at most 15 bits; the writer does not care whether the
// lengths make a prefix code), its bits random.
void BM_HuffmanCodes_Write(benchmark::State& state) {
    const std::string text = state.range(0) == 0   ? FileBlockPayload()
                             : state.range(0) == 1 ? ChatPayload(140 * 1024)
                                                   : RandomBytes(140 * 1024);
    std::array<std::uint64_t, 256> counts{};
    for (unsigned char b : text)
        ++counts[b];
    std::mt19937 rng(5);
    std::uint32_t codes[256];
    std::uint32_t longest = 1;
    for (std::size_t b = 0; b < 256; ++b) {
        const double share = static_cast<double>(counts[b] + 1) / static_cast<double>(text.size() + 256);
        const auto length = static_cast<std::uint32_t>(std::clamp(std::lround(-std::log2(share)), 1L, 15L));
        codes[b] = (static_cast<std::uint32_t>(rng()) & ((1u << length) - 1)) | length << 16;
        if (counts[b] != 0)
            longest = std::max(longest, length);
    }
    std::string out(2 * text.size() + 64, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    for (auto _ : state) {
        zlibstream::TBits w(o, o + out.size());
        w.PutCodes(reinterpret_cast<const unsigned char*>(text.data()), text.size(), codes, longest);
        benchmark::DoNotOptimize(w.Finish());
    }
    state.counters["longest"] = longest;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HuffmanCodes_Write)->ArgName("text")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The asking side's inflate of a file block's stream (its text compressed by HuffmanZlibCompress,
// as the friend sends it), into a kept buffer as Inflate does: the reader of literal-only streams,
// then libdeflate, the reference, on the same stream.
std::string FileBlockStream(const std::string& text) {
    std::string stream(text.size(), '\0');
    stream.resize(HuffmanZlibCompress(text.data(), text.size(), stream.data(), stream.size()));
    return stream;
}

void BM_LiteralZlibInflate_FileBlock(benchmark::State& state) {
    const std::string text = FileBlockPayload(state.range(0) != 0);
    const std::string stream = FileBlockStream(text);
    std::string out(kMiB, '\0');
    for (auto _ : state) {
        std::size_t size = 0;
        if (LiteralZlibInflate(stream.data(), stream.size(), out.data(), out.size(), size) !=
                TLiteralInflate::Inflated ||
            size != text.size())
            state.SkipWithError("the stream was not read");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LiteralZlibInflate_FileBlock)->ArgName("zeros")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Libdeflate_Inflate_FileBlock(benchmark::State& state) {
    const std::string text = FileBlockPayload(state.range(0) != 0);
    const std::string stream = FileBlockStream(text);
    std::string out(kMiB, '\0');
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        std::size_t in = 0, size = 0;
        if (libdeflate_zlib_decompress_ex(d, stream.data(), stream.size(), out.data(), out.size(), &in,
                                          &size) != LIBDEFLATE_SUCCESS ||
            size != text.size())
            state.SkipWithError("the stream was not read");
        benchmark::ClobberMemory();
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Libdeflate_Inflate_FileBlock)->ArgName("zeros")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same composition from zlib and libcrypto pieces: compress at level 9, Blowfish-CBC with a
// fresh key schedule, base64.
void BM_Reference_ConversationEncode(benchmark::State& state) {
    const std::string text = ChatPayload(kPayload);
    for (auto _ : state) {
        uLongf size = compressBound(static_cast<uLong>(text.size()));
        std::string packed(size + 9, '\0');
        compress2(reinterpret_cast<Bytef*>(packed.data()) + 1, &size,
                  reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 9);
        packed.resize(size + 1);
        const std::size_t pad = 8 - packed.size() % 8;
        packed.append(pad, static_cast<char>(pad));
        BF_KEY key;
        BF_set_key(&key, 56, reinterpret_cast<const unsigned char*>(kKey.data()));
        unsigned char iv[8] = {};
        std::string cipher(packed.size(), '\0');
        BF_cbc_encrypt(reinterpret_cast<const unsigned char*>(packed.data()),
                       reinterpret_cast<unsigned char*>(cipher.data()), static_cast<long>(packed.size()),
                       &key, iv, BF_ENCRYPT);
        std::string b64(4 * ((cipher.size() + 2) / 3) + 1, '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                        reinterpret_cast<const unsigned char*>(cipher.data()),
                        static_cast<int>(cipher.size()));
        benchmark::DoNotOptimize(b64);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Reference_ConversationEncode)->Unit(benchmark::kMicrosecond);

// A friend's answer as peers write them: XML of rows that repeat their tags, with names, sizes
// and dates that vary.
std::string EnvelopePayload(std::size_t n) {
    static const char* words[] = {"holiday", "photo", "notes", "music", "mix", "report", "draft", "2026"};
    static const char* kinds[] = {".jpg", ".txt", ".mp3", ".pdf"};
    std::mt19937 rng(11);
    std::string s = "<VXMessageResponse><result>OK</result><files>";
    while (s.size() < n) {
        s += "<file><fileid>" + std::to_string(rng() % 100000) + "</fileid><name>" + words[rng() % 8] + "_" +
             words[rng() % 8] + std::to_string(rng() % 1000) + kinds[rng() % 4] + "</name><size>" +
             std::to_string(rng() % 10000000) + "</size><date>2026-12-" + std::to_string(10 + rng() % 20) +
             " 0" + std::to_string(rng() % 10) + ":" + std::to_string(10 + rng() % 50) + "</date></file>";
    }
    s.resize(n > 20 ? n - 20 : n);
    s += "</VXMessageResponse>";
    s.resize(n);
    return s;
}

// The text of a benchmark's arguments: its size, then 0 for an answer's XML, 1 for chat text.
std::string ShortText(const benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    return state.range(1) == 0 ? EnvelopePayload(n) : ChatPayload(n);
}

// Room as DeflateIfShorter gives it: a stream no shorter than the text is of no use.
void ReportSize(benchmark::State& state, const std::string& text, std::size_t packed) {
    state.counters["out_bytes"] = static_cast<double>(packed != 0 ? packed : text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_FixedZlib(benchmark::State& state) {
    const std::string text = ShortText(state);
    std::string out(text.size() - 1, '\0');
    std::size_t packed = 0;
    for (auto _ : state) {
        packed = FixedZlibCompress(text.data(), text.size(), out.data(), out.size());
        benchmark::DoNotOptimize(packed);
        benchmark::ClobberMemory();
    }
    ReportSize(state, text, packed);
}

// The reference: libdeflate's level 1 with a kept compressor, as the longer texts are compressed.
void BM_LibdeflateLevel1(benchmark::State& state) {
    const std::string text = ShortText(state);
    std::string out(text.size() - 1, '\0');
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    std::size_t packed = 0;
    for (auto _ : state) {
        packed = libdeflate_zlib_compress(c, text.data(), text.size(), out.data(), out.size());
        benchmark::DoNotOptimize(packed);
        benchmark::ClobberMemory();
    }
    libdeflate_free_compressor(c);
    ReportSize(state, text, packed);
}

// Sizes of requests, replies and chat lines, and on past the size where the fixed codes stop.
const std::vector<std::int64_t> kShortSizes = {120, 350, 1000, 2000, 4000, 8000};
BENCHMARK(BM_FixedZlib)->ArgsProduct({kShortSizes, {0, 1}})->ArgNames({"bytes", "chat"});
BENCHMARK(BM_LibdeflateLevel1)->ArgsProduct({kShortSizes, {0, 1}})->ArgNames({"bytes", "chat"});

} // namespace
