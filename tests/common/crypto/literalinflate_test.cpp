#include "common/crypto/literalinflate.h"

#include "common/base/binarytext.h"
#include "common/crypto/fixedzlib.h"
#include "common/crypto/huffmanzlib.h"
#include "platform/files.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Huffman(const std::string& text) {
    std::string out(text.size() + text.size() / 2 + 1024, '\0');
    out.resize(HuffmanZlibCompress(text.data(), text.size(), out.data(), out.size()));
    return out;
}

std::string Fixed(const std::string& text) {
    std::string out(text.size() * 2 + 64, '\0');
    out.resize(FixedZlibCompress(text.data(), text.size(), out.data(), out.size()));
    return out;
}

// zlib's writer with a given level and strategy: level 0 gives stored blocks, Z_HUFFMAN_ONLY
// dynamic blocks of literals (a new block every few tens of KiB).
std::string Zlib(const std::string& text, int level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string Libdeflate1(const std::string& text) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    std::string out(libdeflate_zlib_compress_bound(c, text.size()), '\0');
    out.resize(libdeflate_zlib_compress(c, text.data(), text.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// A deflate stream written bit by bit, for the headers no writer of ours makes.
class TStreamWriter {
  public:
    void Put(std::uint32_t value, int count) {
        for (int b = 0; b < count; ++b)
            PutBit((value >> b) & 1);
    }
    // A Huffman code, its most significant bit first.
    void PutCode(std::uint32_t code, int length) {
        for (int b = length - 1; b >= 0; --b)
            PutBit((code >> b) & 1);
    }
    // The zlib frame around the bits, with the adler32 of text.
    std::string Zlib(const std::string& text) const {
        std::string out = "\x78\x01";
        for (std::uint8_t byte : bytes_)
            out += static_cast<char>(byte);
        const std::uint32_t adler = libdeflate_adler32(1, text.data(), text.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>(adler >> shift);
        return out;
    }

  private:
    void PutBit(std::uint32_t bit) {
        if (used_ % 8 == 0)
            bytes_.push_back(0);
        bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (bit << (used_ % 8)));
        ++used_;
    }
    std::vector<std::uint8_t> bytes_;
    int used_ = 0;
};

// Canonical codes of lengths.
std::vector<std::uint32_t> Codes(const std::vector<int>& lengths) {
    std::array<std::uint32_t, 17> count{}, next{};
    for (int l : lengths)
        ++count[static_cast<std::size_t>(l)];
    count[0] = 0;
    for (std::size_t l = 1; l <= 16; ++l)
        next[l] = (next[l - 1] + count[l - 1]) << 1;
    std::vector<std::uint32_t> codes;
    for (int l : lengths)
        codes.push_back(l == 0 ? 0 : next[static_cast<std::size_t>(l)]++);
    return codes;
}

// A final dynamic block whose code lengths (257 literal/length, 2 distance) are sent through a
// code-length code of 5-bit codes for 0-15 and a 1-bit code for the repeat 16 (complete), unless
// the case gives its own; then the literals of text and the end of the block.
std::string DynamicBlock(const std::vector<int>& litLengths, const std::string& text,
                         std::vector<int> clLengths = {}, bool repeatFirst = false) {
    if (clLengths.empty()) {
        clLengths.assign(19, 0);
        for (int s = 0; s < 16; ++s)
            clLengths[static_cast<std::size_t>(s)] = 5;
        clLengths[16] = 1;
    }
    const std::vector<std::uint32_t> clCodes = Codes(clLengths);
    const std::vector<std::uint32_t> litCodes = Codes(litLengths);
    static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    TStreamWriter w;
    w.Put(1, 1);
    w.Put(2, 2);
    w.Put(static_cast<std::uint32_t>(litLengths.size() - 257), 5);
    w.Put(1, 5); // two distance codes
    w.Put(15, 4);
    for (int s : kOrder)
        w.Put(static_cast<std::uint32_t>(clLengths[static_cast<std::size_t>(s)]), 3);
    if (repeatFirst) {
        w.PutCode(clCodes[16], clLengths[16]);
        w.Put(0, 2);
    }
    std::vector<int> sent = litLengths;
    sent.insert(sent.end(), {1, 1});
    for (int l : sent)
        w.PutCode(clCodes[static_cast<std::size_t>(l)], clLengths[static_cast<std::size_t>(l)]);
    for (unsigned char c : text)
        w.PutCode(litCodes[c], litLengths[c]);
    w.PutCode(litCodes[256], litLengths[256]);
    return w.Zlib(text);
}

// 256 literals and the end of the block: 8 bits each but two 9-bit codes (complete), changed by
// the case.
std::vector<int> EightBitLengths() {
    std::vector<int> lengths(257, 8);
    lengths[255] = 9;
    lengths[256] = 9;
    return lengths;
}

std::string EveryByteValue(int rounds) {
    std::string text;
    for (int r = 0; r < rounds; ++r)
        for (int b = 0; b < 256; ++b)
            text += static_cast<char>(b);
    return text;
}

// Counts that make codes of up to 15 bits: longer than the reader's table. Shuffled, so that no
// run of one byte is long enough to go as matches.
std::string SkewedCounts() {
    std::string text;
    for (int b = 0; b < 20; ++b)
        text.append(std::size_t{1} << (b * 3 / 4), static_cast<char>('A' + b));
    std::mt19937 rng(3);
    std::shuffle(text.begin(), text.end(), rng);
    return text;
}

struct TReference {
    bool ok = false;
    std::string text;
};

TReference Libdeflate(const std::string& stream) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::string out(4 * 1024 * 1024, '\0');
    std::size_t in = 0, written = 0;
    const bool ok = libdeflate_zlib_decompress_ex(d, stream.data(), stream.size(), out.data(), out.size(),
                                                  &in, &written) == LIBDEFLATE_SUCCESS;
    libdeflate_free_decompressor(d);
    out.resize(ok ? written : 0);
    return {ok, out};
}

// The stream read into a room of exactly room bytes: NoRoom where the text does not fit, else the
// text.
void ExpectReadInRoom(const char* what, const std::string& stream, const std::string& text,
                      std::size_t room) {
    auto out = std::make_unique<char[]>(room);
    std::size_t size = 0;
    const TLiteralInflate rc = LiteralZlibInflate(stream.data(), stream.size(), out.get(), room, size);
    if (room < text.size()) {
        EXPECT_EQ(rc, TLiteralInflate::NoRoom) << what << " " << room;
    } else {
        EXPECT_EQ(rc, TLiteralInflate::Inflated) << what;
        if (rc == TLiteralInflate::Inflated) {
            EXPECT_EQ(std::string(out.get(), size), text) << what;
        }
    }
}

// Every stream's answer is held to libdeflate's; the stream and the output are buffers of
// exactly their size, so a read or write past them is caught by the address sanitizer.
TEST(LiteralInflate, AnswersAsLibdeflateDoesOrLeavesTheStreamToIt) {
    const std::string base64 = EncodeData(platform::RandomBytes(102400));
    const std::string huffman = Huffman(base64);
    const std::string plain = "The quick brown fox jumps over the lazy dog";
    // No three bytes repeat (the fixed codes' writer would make a match), and some bytes take 9 bits.
    const std::string distinct = "abcdefghijklmnopqrstuvwxyz\xc3\xa9\xff 0123456789";
    const std::string repeats = std::string(3000, 'x') + "tail";
    std::string badAdler = huffman;
    badAdler.back() = static_cast<char>(badAdler.back() ^ 1);
    std::vector<int> overfull = EightBitLengths();
    overfull[255] = 8;
    std::vector<int> incomplete = EightBitLengths();
    incomplete[254] = 9;
    std::vector<int> withLength = EightBitLengths();
    withLength[254] = 9;
    withLength.push_back(9); // 257, a match's length, gets a code
    std::vector<int> overfullCl(19, 0);
    for (int s = 0; s < 17; ++s)
        overfullCl[static_cast<std::size_t>(s)] = 4;
    // 0x783f: the check bits right, and the flag of a preset dictionary.
    const std::string headerWithDictionary = "\x78\x3f" + huffman.substr(2);

    const struct {
        const char* what;
        std::string stream;
        bool handled; // read here, or left to libdeflate
    } cases[] = {
        {"base64 text of a file block", huffman, true},
        {"several dynamic blocks", Zlib(base64, 6, Z_HUFFMAN_ONLY), true},
        {"one byte", Huffman("x"), true},
        {"codes up to 15 bits", Huffman(SkewedCounts()), true},
        {"bytes after the trailer", huffman + "more", true},
        {"fixed codes", Fixed(distinct), true},
        {"empty, fixed codes", Fixed(""), true},
        {"stored blocks", Zlib(base64, 0, Z_DEFAULT_STRATEGY), true},
        // Codes of 8 bits and more give one literal a lookup, where libdeflate is faster.
        {"text with every byte value", Huffman(EveryByteValue(30)), false},
        {"a dynamic block of 8-bit codes", DynamicBlock(EightBitLengths(), plain), false},
        {"matches, dynamic codes", Libdeflate1(repeats), true},
        {"matches, fixed codes", Fixed(repeats), true},
        {"a code for a match's length", DynamicBlock(withLength, plain), false},
        {"cut in its data", huffman.substr(0, huffman.size() / 2), false},
        {"cut in its trailer", huffman.substr(0, huffman.size() - 1), false},
        {"no trailer", huffman.substr(0, huffman.size() - 4), false},
        {"wrong adler32", badAdler, false},
        {"a preset dictionary", headerWithDictionary, false},
        {"not deflate", "\x79\x18" + huffman.substr(2), false},
        {"block type 3", "\x78\x01\x07\x00\x00\x00\x00\x00\x01", false},
        {"over-full literal code", DynamicBlock(overfull, plain), false},
        {"incomplete literal code", DynamicBlock(incomplete, plain), false},
        {"over-full code-length code", DynamicBlock(EightBitLengths(), plain, overfullCl), false},
        {"a repeat with nothing before it", DynamicBlock(EightBitLengths(), plain, {}, true), false},
        {"stored length not matching its complement",
         "\x78\x01\x01\x03\x00\xfc\xfe"
         "abcdefgh",
         false},
        {"too short for a frame", "\x78\x01\x03\x00\x00", false},
        {"nothing", "", false},
    };
    // The faults below are each the one change to a block libdeflate reads.
    EXPECT_TRUE(Libdeflate(DynamicBlock(EightBitLengths(), plain)).ok);
    for (const auto& c : cases) {
        const TReference reference = Libdeflate(c.stream);
        auto in = std::make_unique<char[]>(c.stream.size());
        std::copy(c.stream.begin(), c.stream.end(), in.get());
        const std::size_t room = reference.ok ? reference.text.size() : 200000;
        auto out = std::make_unique<char[]>(room);
        std::size_t size = 0;
        const TLiteralInflate rc = LiteralZlibInflate(in.get(), c.stream.size(), out.get(), room, size);
        EXPECT_EQ(rc, c.handled ? TLiteralInflate::Inflated : TLiteralInflate::NotHandled) << c.what;
        if (rc == TLiteralInflate::Inflated) {
            EXPECT_TRUE(reference.ok) << c.what;
            EXPECT_EQ(std::string(out.get(), size), reference.text) << c.what;
        }
    }
}

// Runs of 6-bit codes are read 64 (or 32) at a time where the processor has the vector extensions, up to
// the first code of another length: the same text as libdeflate's wherever that code falls (at
// every place in a group of 64, two in a row, at the end), whatever the 6-bit codes' bytes (past
// 127 too), and where other codes are frequent. The room a run needs ends it early, as above.
TEST(LiteralInflate, RunsOfSixBitCodesReadAsLibdeflateDoes) {
    const std::string base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rng(5);
    // Codes: the given bytes 6 bits each but the last 7 bits, and the end of the block 7 bits.
    const auto lengthsFor = [](const std::string& bytes, std::size_t sevenFrom) {
        std::vector<int> lengths(257, 0);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            lengths[static_cast<unsigned char>(bytes[i])] = i < sevenFrom ? 6 : 7;
        lengths[256] = 7;
        return lengths;
    };
    // '/' (7 bits) after runs of every length from 0 to 140 of the other 63.
    std::string gaps;
    for (int run = 0; run <= 140; ++run) {
        for (int k = 0; k < run; ++k)
            gaps += base64[rng() % 63];
        gaps += '/';
    }
    std::string high, highBytes;
    for (int b = 0xC0; b <= 0xFF; ++b)
        highBytes += static_cast<char>(b);
    for (int k = 0; k < 20000; ++k)
        high += highBytes[rng() % 64];
    // 56 bytes of 6 bits and 15 of 7 bits: a code of another length every few bytes.
    std::string mixedBytes = base64 + "!#$%&()";
    std::string mixed;
    for (int k = 0; k < 20000; ++k)
        mixed += mixedBytes[rng() % mixedBytes.size()];
    const struct {
        const char* what;
        std::string stream;
    } cases[] = {
        {"7-bit codes after runs of every length", DynamicBlock(lengthsFor(base64, 63), gaps)},
        {"6-bit codes of bytes past 127", DynamicBlock(lengthsFor(highBytes, 63), high)},
        {"56 six-bit codes among 7-bit ones", DynamicBlock(lengthsFor(mixedBytes, 56), mixed)},
        {"a run up to the end of the block", DynamicBlock(lengthsFor(base64, 63), gaps.substr(0, 5000))},
        {"base64 text coded by its counts", Huffman(EncodeData(platform::RandomBytes(50000)))},
    };
    for (const auto& c : cases) {
        const TReference reference = Libdeflate(c.stream);
        ASSERT_TRUE(reference.ok) << c.what;
        for (std::size_t room :
             {reference.text.size(), reference.text.size() - 1, reference.text.size() - 70})
            ExpectReadInRoom(c.what, c.stream, reference.text, room);
    }
}

// Runs of one byte as matches of distance 1, from our writer and from zlib's run-length strategy
// (whose blocks end every few thousand symbols, so runs cross from one block to the next): read
// here as libdeflate reads them, at the run lengths where the matches change (15 bytes stay
// literals in ours; 258 the longest match; 259 to 261 end in a short one), and in rooms that end
// the text, cut its last byte, or end inside a run.
TEST(LiteralInflate, RunsOfOneByteReadAsLibdeflateDoes) {
    const std::string base64 = EncodeData(platform::RandomBytes(3000));
    std::mt19937 rng(9);
    std::string manyRuns;
    while (manyRuns.size() < 300000) {
        manyRuns += base64.substr(rng() % 2000, rng() % 300);
        manyRuns.append(3 + rng() % 1200, static_cast<char>(rng() % 3 == 0 ? 'A' : rng()));
    }
    for (const std::size_t length : {3, 15, 16, 17, 257, 258, 259, 260, 261, 516, 517, 70000}) {
        const std::string text = base64.substr(0, 1000) + std::string(length, '\0') + base64.substr(1000) +
                                 std::string(length, 'A');
        const std::string streams[] = {Huffman(text), Zlib(text, 6, Z_RLE), Zlib(text, 1, Z_RLE)};
        for (const std::string& stream : streams) {
            const TReference reference = Libdeflate(stream);
            ASSERT_TRUE(reference.ok) << length;
            ASSERT_EQ(reference.text, text) << length;
            for (const std::size_t room : {text.size(), text.size() - 1, 1000 + length / 2})
                ExpectReadInRoom("a run", stream, text, room);
        }
    }
    const std::string streams[] = {Huffman(manyRuns), Zlib(manyRuns, 6, Z_RLE)};
    for (const std::string& stream : streams) {
        ASSERT_EQ(Libdeflate(stream).text, manyRuns);
        ExpectReadInRoom("many runs across blocks", stream, manyRuns, manyRuns.size());
        ExpectReadInRoom("many runs across blocks", stream, manyRuns, manyRuns.size() / 2);
    }
}

// The room ends the read wherever it falls (in the fast loop, the careful tail, a stored block):
// too little is NoRoom, exactly enough is the text.
TEST(LiteralInflate, TooLittleRoomIsSaidSo) {
    const std::string base64 = EncodeData(platform::RandomBytes(30000));
    const struct {
        const char* what;
        std::string text;
        std::string stream;
    } cases[] = {
        {"dynamic codes", base64, Huffman(base64)},
        {"fixed codes", "abcdefgh", Fixed("abcdefgh")},
        {"stored blocks", base64, Zlib(base64, 0, Z_DEFAULT_STRATEGY)},
    };
    for (const auto& c : cases) {
        for (std::size_t room :
             {std::size_t{0}, std::size_t{5}, c.text.size() / 2, c.text.size() - 1, c.text.size()})
            ExpectReadInRoom(c.what, c.stream, c.text, room);
    }
}

} // namespace
