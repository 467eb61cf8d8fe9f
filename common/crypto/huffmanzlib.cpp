#include "common/crypto/huffmanzlib.h"

#include "common/crypto/zlibstream.h"

#include <queue>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using zlibstream::kCodeLengthOrder;
using zlibstream::kEndOfBlock;
using zlibstream::kMaxCodeLength;
using zlibstream::kMaxCodeLengthCodeLength;
// The literal/length alphabet used here: the 256 bytes and the end of the block, then the lengths
// of matches where the text has runs of one byte.
constexpr int kLiterals = zlibstream::kLiteralCodes;
constexpr int kLitLens = kLiterals + zlibstream::kLengthSymbols;
// Two distance codes of one bit each (a complete code): the first is distance 1, the only one
// used, by the matches that repeat a run's byte.
constexpr int kDistances = 2;
constexpr int kCodeLengthSymbols = zlibstream::kCodeLengthCodes;

// Huffman code lengths for counts, none longer than limit: a zero count gets no code. Where the
// tree grows too deep, the counts are halved (a used symbol keeps at least 1) until it fits. A
// lone used symbol gets a one-bit code.
template <std::size_t N>
std::array<std::uint8_t, N> CodeLengths(std::array<std::uint64_t, N> counts, int limit) {
    std::array<std::uint8_t, N> lengths{};
    for (;;) {
        using TNode = std::pair<std::uint64_t, int>;
        std::priority_queue<TNode, std::vector<TNode>, std::greater<>> heap;
        std::vector<int> parent(2 * N, -1);
        for (std::size_t s = 0; s < N; ++s)
            if (counts[s] != 0)
                heap.emplace(counts[s], static_cast<int>(s));
        lengths.fill(0);
        if (heap.size() == 1) {
            lengths[static_cast<std::size_t>(heap.top().second)] = 1;
            return lengths;
        }
        int next = static_cast<int>(N);
        while (heap.size() > 1) {
            const TNode a = heap.top();
            heap.pop();
            const TNode b = heap.top();
            heap.pop();
            parent[static_cast<std::size_t>(a.second)] = next;
            parent[static_cast<std::size_t>(b.second)] = next;
            heap.emplace(a.first + b.first, next++);
        }
        // A parent is always made after its children: depths follow from the root down.
        std::vector<int> depth(static_cast<std::size_t>(next), 0);
        int deepest = 0;
        for (int node = next - 2; node >= 0; --node) {
            const int p = parent[static_cast<std::size_t>(node)];
            if (p < 0)
                continue;
            depth[static_cast<std::size_t>(node)] = depth[static_cast<std::size_t>(p)] + 1;
            if (node < static_cast<int>(N))
                deepest = std::max(deepest, depth[static_cast<std::size_t>(node)]);
        }
        if (deepest <= limit) {
            for (std::size_t s = 0; s < N; ++s)
                lengths[s] = static_cast<std::uint8_t>(counts[s] != 0 ? depth[s] : 0);
            return lengths;
        }
        for (auto& c : counts)
            if (c != 0)
                c = std::max<std::uint64_t>(1, c / 2);
    }
}

// Canonical codes for lengths (RFC 1951, 3.2.2), bit-reversed: deflate sends codes from their most
// significant bit into a stream that is filled from the least significant bit of each byte.
template <std::size_t N>
std::array<std::uint16_t, N> CanonicalCodes(const std::array<std::uint8_t, N>& lengths) {
    std::array<int, kMaxCodeLength + 1> perLength{};
    for (std::uint8_t l : lengths)
        ++perLength[l];
    perLength[0] = 0;
    std::array<int, kMaxCodeLength + 2> nextCode{};
    for (int bits = 1, code = 0; bits <= kMaxCodeLength; ++bits) {
        code = (code + perLength[static_cast<std::size_t>(bits - 1)]) << 1;
        nextCode[static_cast<std::size_t>(bits)] = code;
    }
    std::array<std::uint16_t, N> codes{};
    for (std::size_t s = 0; s < N; ++s) {
        const int l = lengths[s];
        if (l == 0)
            continue;
        const int code = nextCode[static_cast<std::size_t>(l)]++;
        int reversed = 0;
        for (int b = 0; b < l; ++b)
            reversed |= ((code >> b) & 1) << (l - 1 - b);
        codes[s] = static_cast<std::uint16_t>(reversed);
    }
    return codes;
}

// A long text's codes are made from the counts of a sample of it: one run of kSampleRun bytes in
// every kSampleStride. Counting the whole text is a pass over it about as costly as writing its codes,
// and a file block's text (the binary text form, a near-even spread of 64 characters) shows in
// a sixteenth of it the counts that make the same code lengths.
constexpr std::size_t kSampledFrom = 64 * 1024;
constexpr std::size_t kSampleRun = 64;
constexpr std::size_t kSampleStride = 1024;
// A stream made from a sample that comes out longer than the sample foretold by more than this
// part (plus a little) was misled by it, and is made again from the whole text's counts.
constexpr double kSampleSlack = 0.01;

using TCounts = std::array<std::uint64_t, kLitLens>;

// A run of one byte long enough to go as matches: its first byte at at goes as a literal, the
// length bytes after it as matches of distance 1 (as many as the longest match needs).
struct TRun {
    std::size_t at;
    std::size_t length;
};

// Runs of at least kRunFrom equal bytes. Every such run holds 8 equal bytes at a multiple of 8
// from where the search stands, so the text is looked at 8 bytes at a time (32 at a time while none
// of the four words is one byte repeated), and only a run is looked at byte by byte: base64 text,
// which has none, costs a load, a rotation and a compare per 8 bytes, and a branch per 32.
constexpr std::size_t kRunFrom = 16;

std::uint64_t Load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether the 8 bytes of w are one byte repeated.
bool Uniform(std::uint64_t w) {
    return w == std::rotr(w, 8);
}

std::vector<TRun> FindRuns(const unsigned char* in, std::size_t size) {
    std::vector<TRun> runs;
    std::size_t from = 0; // where the last run ended: no run reaches back before it
    for (std::size_t i = 0; i + 8 <= size;) {
        if (i + 32 <= size && !(Uniform(Load64(in + i)) | Uniform(Load64(in + i + 8)) |
                                Uniform(Load64(in + i + 16)) | Uniform(Load64(in + i + 24)))) {
            i += 32;
            continue;
        }
        const std::uint64_t same = Load64(in + i);
        if (!Uniform(same)) {
            i += 8;
            continue;
        }
        std::size_t start = i;
        while (start > from && in[start - 1] == in[i])
            --start;
        std::size_t end = i + 8;
        while (end + 8 <= size && Load64(in + end) == same)
            end += 8;
        while (end < size && in[end] == in[i])
            ++end;
        if (end - start >= kRunFrom) {
            runs.push_back({start, end - start - 1});
            from = end;
        }
        i = end;
    }
    return runs;
}

// The matches that cover length bytes (at least kShortestMatch): the longest while what would be
// left stays a match, fn called with each length.
template <typename F> void ForEachMatch(std::size_t length, F fn) {
    while (length > 0) {
        std::size_t take = std::min<std::size_t>(length, zlibstream::kLongestMatch);
        if (length - take != 0 && length - take < zlibstream::kShortestMatch)
            take = length - zlibstream::kShortestMatch;
        fn(take);
        length -= take;
    }
}

// The length symbol (0 for 257) of each match length from 3 to 258.
const std::array<std::uint8_t, zlibstream::kLongestMatch + 1>& LengthSymbols() {
    static const auto table = [] {
        std::array<std::uint8_t, zlibstream::kLongestMatch + 1> t{};
        for (int l = 0; l < zlibstream::kLengthSymbols; ++l)
            for (int n = zlibstream::kLengthBase[static_cast<std::size_t>(l)];
                 n < zlibstream::kLengthBase[static_cast<std::size_t>(l)] +
                         (1 << zlibstream::kLengthExtra[static_cast<std::size_t>(l)]) &&
                 n <= zlibstream::kLongestMatch;
                 ++n)
                t[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(l);
        return t;
    }();
    return table;
}

// Four tables counted side by side keep the increments of repeated bytes apart.
void CountRun(const unsigned char* in, std::size_t size,
              std::array<std::array<std::uint32_t, 256>, 4>& partial) {
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++partial[0][in[i]];
        ++partial[1][in[i + 1]];
        ++partial[2][in[i + 2]];
        ++partial[3][in[i + 3]];
    }
    for (; i < size; ++i)
        ++partial[0][in[i]];
}

// The byte counts of the whole text. Sampled: those of one run in every stride, brought to a sum of
// about kSampledSum, where a byte value the sample missed counts once (it may be in the text, and
// needs a code). That sum keeps the codes of missed values within deflate's 15 bits while their
// counts of one cost the others next to nothing; whole is then the text's size over the sum.
constexpr std::uint64_t kSampledSum = 1u << 14;

TCounts CountBytes(const unsigned char* in, std::size_t size, bool sampled, double& whole) {
    std::array<std::array<std::uint32_t, 256>, 4> partial{};
    std::uint64_t counted = 0;
    if (sampled) {
        for (std::size_t at = 0; at < size; at += kSampleStride) {
            const std::size_t run = std::min(kSampleRun, size - at);
            CountRun(in + at, run, partial);
            counted += run;
        }
    } else {
        CountRun(in, size, partial);
        counted = size;
    }
    TCounts counts{};
    std::uint64_t sum = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        std::uint64_t c = 0;
        for (const auto& p : partial)
            c += p[b];
        if (sampled)
            c = c == 0 ? 1 : std::max<std::uint64_t>(1, (c * kSampledSum + counted / 2) / counted);
        counts[b] = c;
        sum += c;
    }
    counts[kEndOfBlock] = 1;
    whole = sampled ? static_cast<double>(size) / static_cast<double>(sum) : 1.0;
    return counts;
}

// The stream of text with codes made for counts (each standing for whole bytes of the text), written
// at out: its size, or 0 when it does not fit in outSize bytes, or when it came out longer than the
// counts foretold by more than kSampleSlack (sampled counts unlike the text: then it is to be made
// again from the whole text's). Nothing is written when the counts say it would not fit; from
// exact counts (whole 1) the size is known before anything is written.
std::size_t WriteStream(const unsigned char* in, std::size_t size, const TCounts& counts, double whole,
                        const std::vector<TRun>& runs, std::uint64_t matchExtraBits, char* out,
                        std::size_t outSize) {
    const std::array<std::uint8_t, kLitLens> lengths = CodeLengths(counts, kMaxCodeLength);
    // The literal/length alphabet is sent up to its last length used (the end of the block where
    // there are no matches).
    int litLens = kLitLens;
    while (litLens > kLiterals && lengths[static_cast<std::size_t>(litLens - 1)] == 0)
        --litLens;
    // The code lengths of both alphabets, sent one symbol each (no run-length symbols).
    std::vector<std::uint8_t> sent(lengths.begin(), lengths.begin() + litLens);
    sent.push_back(1);
    sent.push_back(1);
    std::array<std::uint64_t, kCodeLengthSymbols> sentCounts{};
    for (std::uint8_t l : sent)
        ++sentCounts[l];
    const std::array<std::uint8_t, kCodeLengthSymbols> clLengths =
        CodeLengths(sentCounts, kMaxCodeLengthCodeLength);

    std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * kCodeLengthSymbols;
    for (std::uint8_t l : sent)
        bits += clLengths[l];
    std::uint64_t bodyBits = matchExtraBits;
    for (std::size_t s = 0; s < kLitLens; ++s)
        bodyBits += counts[s] * lengths[s];
    const double foretold = static_cast<double>(zlibstream::kHeaderSize + zlibstream::kTrailerSize) +
                            (static_cast<double>(bits) + static_cast<double>(bodyBits) * whole) / 8;
    if (std::ceil(foretold) > static_cast<double>(outSize))
        return 0;

    const std::array<std::uint16_t, kLitLens> codes = CanonicalCodes(lengths);
    const std::array<std::uint16_t, kCodeLengthSymbols> clCodes = CanonicalCodes(clLengths);
    auto* o = reinterpret_cast<unsigned char*>(out);
    zlibstream::WriteHeader(o);
    zlibstream::TBits w(o + zlibstream::kHeaderSize, o + outSize - zlibstream::kTrailerSize);
    w.Put(1, 1); // the last block
    w.Put(2, 2); // dynamic Huffman codes
    w.Put(static_cast<std::uint64_t>(litLens - 257), 5);
    w.Put(kDistances - 1, 5);
    w.Put(kCodeLengthSymbols - 4, 4);
    for (int s : kCodeLengthOrder)
        w.Put(clLengths[static_cast<std::size_t>(s)], 3);
    for (std::uint8_t l : sent)
        w.Put(clCodes[l], clLengths[l]);
    std::array<std::uint32_t, 256> table{};
    std::uint32_t longest = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        table[b] = codes[b] | static_cast<std::uint32_t>(lengths[b]) << 16;
        longest = std::max<std::uint32_t>(longest, lengths[b]);
    }
    // Literals up to each run's first byte, then the run's matches: the length's code and extra
    // bits, and distance 1 (the distance code's first symbol: a one-bit 0).
    const auto& lengthSymbols = LengthSymbols();
    std::size_t at = 0;
    for (const TRun& run : runs) {
        w.PutCodes(in + at, run.at + 1 - at, table.data(), longest);
        ForEachMatch(run.length, [&](std::size_t n) {
            const std::size_t l = lengthSymbols[n];
            const std::size_t symbol = kLiterals + l;
            const std::uint32_t extra = zlibstream::kLengthExtra[l];
            const std::uint32_t length = lengths[symbol];
            w.Put(codes[symbol] | (static_cast<std::uint64_t>(n - zlibstream::kLengthBase[l]) << length),
                  length + extra + 1);
        });
        at = run.at + 1 + run.length;
    }
    w.PutCodes(in + at, size - at, table.data(), longest);
    w.Put(codes[kEndOfBlock], lengths[kEndOfBlock]);
    unsigned char* end = w.Finish();
    if (end == nullptr)
        return 0;
    const auto written = static_cast<std::size_t>(end + zlibstream::kTrailerSize - o);
    if (static_cast<double>(written) > foretold * (1 + kSampleSlack) + 64)
        return 0;
    zlibstream::WriteTrailer(end, reinterpret_cast<const char*>(in), size);
    return written;
}

} // namespace

std::size_t HuffmanZlibCompress(const char* text, std::size_t size, char* out, std::size_t outSize) {
    if (size == 0)
        return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    const std::vector<TRun> runs = FindRuns(in, size);
    double whole = 1;
    // A text with runs is counted whole: a sample would not see how much of it the runs take.
    if (size >= kSampledFrom && runs.empty()) {
        const TCounts sample = CountBytes(in, size, true, whole);
        const std::size_t written = WriteStream(in, size, sample, whole, runs, 0, out, outSize);
        if (written != 0)
            return written;
    }
    TCounts counts = CountBytes(in, size, false, whole);
    // The bytes of runs after their first go as matches: their counts go to the matches' lengths.
    std::uint64_t matchExtraBits = 0;
    const auto& lengthSymbols = LengthSymbols();
    for (const TRun& run : runs) {
        counts[in[run.at]] -= run.length;
        ForEachMatch(run.length, [&](std::size_t n) {
            const std::size_t l = lengthSymbols[n];
            ++counts[kLiterals + l];
            matchExtraBits += zlibstream::kLengthExtra[l] + 1;
        });
    }
    return WriteStream(in, size, counts, whole, runs, matchExtraBits, out, outSize);
}
