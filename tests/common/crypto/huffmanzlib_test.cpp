#include "common/crypto/huffmanzlib.h"

#include "common/base/binarytext.h"
#include "common/crypto/codesvector.h"
#include "platform/files.h"
#include "tests/common/crypto/codeswritten.h"
#include "tests/common/crypto/zlibreaders.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string Compressed(const std::string& text, std::size_t room) {
    std::string out(room, '\0');
    out.resize(HuffmanZlibCompress(text.data(), text.size(), out.data(), out.size()));
    return out;
}

// Counts that double from one byte value to the next make the deepest tree a Huffman code can
// have, far past deflate's 15 bits.
std::string DoublingCounts() {
    std::string text;
    for (int b = 0; b < 22; ++b)
        text.append(std::size_t{1} << b, static_cast<char>('A' + b));
    return text;
}

std::string AllByteValues() {
    std::string text;
    for (int round = 0; round < 40; ++round)
        for (int b = 0; b < 256; ++b)
            text += static_cast<char>(b);
    return text;
}

// The text's stream made in ample room: no longer than atMost of the text, and a zlib reader gets
// the text back. Empty when none was made.
std::string ExpectStream(const char* what, const std::string& text, double atMost) {
    const std::string stream = Compressed(text, text.size() + 1024);
    EXPECT_FALSE(stream.empty()) << what;
    if (stream.empty())
        return stream;
    EXPECT_LE(static_cast<double>(stream.size()), atMost * static_cast<double>(text.size())) << what;
    EXPECT_EQ(ZlibInflated(stream, text.size()), text) << what;
    return stream;
}

TEST(HuffmanZlib, ZlibInflatesEveryKindOfText) {
    const struct {
        const char* what;
        std::string text;
        double atMost; // of the text's size
    } cases[] = {
        {"base64 of random bytes", EncodeData(platform::RandomBytes(100000)), 0.76},
        {"one byte", "x", 60.0},
        {"one byte value repeated", std::string(50000, 'a'), 0.14},
        {"two byte values", std::string(3000, 'a') + std::string(5, 'b'), 0.2},
        {"every byte value", AllByteValues(), 1.01},
        {"counts too skewed for 15-bit codes", DoublingCounts(), 0.3},
    };
    for (const auto& c : cases)
        ExpectStream(c.what, c.text, c.atMost);
}

// Runs of one byte go as matches of distance 1 (standard deflate, as zlib's run-length strategy
// writes): zlib and libdeflate read every such stream back to the text, byte for byte, whatever
// the run's length where its matches change (15 bytes stay literals, 16 go as matches; 258 is the
// longest match, 259 and 260 end in a short one), wherever it stands, beside a run of another byte.
TEST(HuffmanZlib, RunsOfOneByteGoAsMatchesEveryReaderReads) {
    const std::string base64 = EncodeData(platform::RandomBytes(3000));
    const std::size_t lengths[] = {3, 15, 16, 17, 257, 258, 259, 260, 261, 262, 515, 516, 517, 518, 70000};
    for (const std::size_t length : lengths) {
        const std::string run(length, '\0');
        const struct {
            const char* what;
            std::string text;
        } cases[] = {
            {"the whole text", run},
            {"first", run + base64},
            {"last", base64 + run},
            {"in the middle", base64.substr(0, 1000) + run + base64.substr(1000)},
            {"beside a run of another byte", base64 + run + std::string(length, 'A') + "x"},
            {"after the same byte", "\0" + run + base64},
        };
        for (const auto& c : cases) {
            const std::string stream = Compressed(c.text, c.text.size() + 1024);
            ASSERT_FALSE(stream.empty()) << c.what << " " << length;
            EXPECT_EQ(ZlibInflated(stream, c.text.size()), c.text) << c.what << " " << length;
            EXPECT_EQ(LibdeflateInflated(stream, c.text.size()), c.text) << c.what << " " << length;
        }
    }
    // Wherever a run of 16 starts (the search looks at 8 and 32 bytes at a time), it goes as a
    // match: one literal and a match cost less than the 15 literals of a run one shorter.
    for (std::size_t at = 0; at < 72; ++at) {
        const auto around = [&](std::size_t length) {
            return Compressed(base64.substr(0, at) + std::string(length, '\0') + base64.substr(at), 8192)
                .size();
        };
        EXPECT_LT(around(16), around(15)) << "a run at " << at;
    }
    // A block of zeros in the binary text form: runs of 'A' a few hundred bytes in all, where a
    // literal a byte took a sixth of the text.
    const std::string zeros = EncodeData(std::string(100 * 1024, '\0'));
    const std::string stream = ExpectStream("a block of zeros", zeros, 1.0);
    EXPECT_LT(stream.size(), 1024u);
}

TEST(HuffmanZlib, NothingWrittenWhenTheStreamDoesNotFit) {
    const std::string text = EncodeData(platform::RandomBytes(3000));
    const std::string whole = Compressed(text, text.size());
    ASSERT_FALSE(whole.empty());
    // Exactly the room it needs is enough; a byte less writes nothing.
    EXPECT_EQ(Compressed(text, whole.size()), whole);
    std::string out(whole.size() - 1, '#');
    EXPECT_EQ(HuffmanZlibCompress(text.data(), text.size(), out.data(), out.size()), 0u);
    EXPECT_EQ(out, std::string(whole.size() - 1, '#'));
    EXPECT_EQ(HuffmanZlibCompress("", 0, out.data(), out.size()), 0u);
}

// A long text's codes come from a sample of its counts (one run in every stride); where the sample
// misleads, the whole text is counted and the stream made again. Either way any zlib reader gets
// the text back, a byte value the sample never saw included, and the stream is as short as codes
// from the whole text's counts would make it.
TEST(HuffmanZlib, LongTextsCodedFromASampleOfTheirCounts) {
    // Offsets that the sample reads (the first 64 bytes of every 1024) and those it skips.
    const auto sampled = [](std::size_t at) { return at % 1024 < 64; };
    std::string misleading(300000, 'a');
    for (std::size_t at = 0; at < misleading.size(); ++at)
        if (!sampled(at))
            misleading[at] = static_cast<char>('b' + at % 25);
    std::string unseen = EncodeData(platform::RandomBytes(150000));
    unseen[100] = '\x01';
    unseen[5000] = '\xFF';
    unseen[unseen.size() - 1] = '\x7F';
    const struct {
        const char* what;
        std::string text;
        double atMost; // of the text's size
    } cases[] = {
        {"base64 of random bytes", EncodeData(platform::RandomBytes(600000)), 0.753},
        {"byte values the sample never saw", unseen, 0.753},
        // Codes from the sample would give 'b' to 'z' 13 bits and more: made again from the
        // whole text's counts, about 4.7 bits a byte.
        {"a sample unlike the rest of the text", misleading, 0.6},
        {"every byte value",
         [] {
             std::string text;
             while (text.size() < 100000)
                 text += AllByteValues();
             return text;
         }(),
         1.01},
    };
    for (const auto& c : cases) {
        const std::string stream = ExpectStream(c.what, c.text, c.atMost);
        if (stream.empty())
            continue;
        // A room a byte short of the stream gets none, or (made from the whole text's counts after
        // the sample's did not fit) a shorter stream of the same text; half the room gets none.
        const std::string tight = Compressed(c.text, stream.size() - 1);
        EXPECT_TRUE(tight.empty() || ZlibInflated(tight, c.text.size()) == c.text) << c.what;
        EXPECT_TRUE(Compressed(c.text, stream.size() / 2).empty()) << c.what;
    }
}

// Groups of 64 bytes (32 on a processor with AVX2 alone) go through the vector registers when every
// code is short and every byte below 128, else a code at a time: the same bits whatever the codes,
// texts, lengths and room.
TEST(HuffmanZlib, CodesWrittenInVectorRegistersEqualOneAtATime) {
    if (!codes_vector::Available())
        GTEST_LOG_(INFO) << "no vector writer on this processor: both ways are the same code";
    std::mt19937 rng(11);
    const std::string base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const struct {
        const char* what;
        int shortest;     // codes of this many bits
        int longest;      // to this many
        bool base64Only;  // else any byte
        bool oneLongByte; // a byte of 200 somewhere
        bool tightRoom;   // a room that may not hold the stream
    } cases[] = {
        {"short codes, base64", 1, 8, true, false, false},
        {"short codes, base64 with a byte past 127", 1, 8, true, true, false},
        {"codes up to 15 bits, base64", 1, 15, true, false, false},
        {"codes up to 15 bits, any byte", 1, 15, false, false, false},
        {"short codes, any byte", 1, 8, false, false, false},
        {"one-bit codes", 1, 1, true, false, false},
        // Eight codes of more than 56 bits together, and of fewer, side by side.
        {"codes of 6 to 8 bits, base64", 6, 8, true, false, false},
        {"codes of 8 bits, base64", 8, 8, true, false, false},
        {"short codes, tight room", 1, 8, true, false, true},
        {"long codes, tight room", 1, 15, false, false, true},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 40; ++round) {
            std::uint32_t codes[256];
            for (auto& code : codes) {
                const auto spread = static_cast<std::uint32_t>(c.longest - c.shortest + 1);
                const std::uint32_t length = static_cast<std::uint32_t>(c.shortest) + rng() % spread;
                code = (static_cast<std::uint32_t>(rng()) & ((1u << length) - 1)) | length << 16;
            }
            std::string text(rng() % 3000, '\0');
            for (auto& ch : text)
                ch = c.base64Only ? base64[rng() % 64] : static_cast<char>(rng());
            if (c.oneLongByte && !text.empty())
                text[rng() % text.size()] = static_cast<char>(200);
            const std::size_t room = c.tightRoom ? 1 + rng() % (2 * text.size() + 20) : 2 * text.size() + 64;
            EXPECT_EQ(CodesWritten(text, codes, room, true), CodesWritten(text, codes, room, false))
                << c.what << ", " << text.size() << " bytes, room " << room;
        }
    }
}

// On AVX2 a file block's text goes by a faster road: bytes whose codes are 4 to 7 bits long within
// a span of 80 byte values, a group of 32 at a time, the group's four words placed from its start
// alone. A group with any other byte goes by the general road and the fast road takes up again
// after it (where such groups are many, the general road takes the rest); the room left decides
// how many groups surely fit. The same bits as one code at a time, from any held bits.
TEST(HuffmanZlib, FileBlockTextWrittenOnItsOwnRoadEqualsOneAtATime) {
    std::mt19937 rng(31);
    const std::string base64 = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string top, bottom, wide;
    for (int b = 0; b < 64; ++b) {
        top += static_cast<char>(192 + b);
        bottom += static_cast<char>(b);
    }
    for (int b = 32; b < 128; ++b)
        wide += static_cast<char>(b);
    const struct {
        const char* what;
        const std::string& alphabet; // the text's bytes, with codes of shortest to longest bits
        std::uint32_t shortest, longest;
        int oddEvery; // about one byte in this many is odd (0: none)
        char odd;     // with a code of this many bits (all other bytes have 8 to 15)
        std::uint32_t oddLength;
        bool tightRoom; // a room about what the stream needs
    } cases[] = {
        {"base64, codes of 6 and 7 bits", base64, 6, 7, 0, 0, 0, false},
        {"base64, codes of 4 to 7 bits", base64, 4, 7, 0, 0, 0, false},
        {"the top 64 byte values", top, 4, 7, 0, 0, 0, false},
        {"the lowest 64 byte values", bottom, 4, 7, 0, 0, 0, false},
        {"96 byte values, past one span", wide, 5, 7, 0, 0, 0, false},
        {"now and then a byte of an 8-bit code within the span", base64, 6, 7, 400, '.', 8, false},
        {"now and then a byte of a 3-bit code within the span", base64, 6, 7, 400, '.', 3, false},
        {"now and then a byte below the span", base64, 6, 7, 400, '"', 12, false},
        {"now and then a byte past 127", base64, 6, 7, 400, static_cast<char>(200), 9, false},
        {"odd bytes in most groups", base64, 6, 7, 24, '.', 8, false},
        {"tight room", base64, 4, 7, 0, 0, 0, true},
        {"tight room, every code 7 bits (a group's most)", base64, 7, 7, 0, 0, 0, true},
        {"tight room, now and then an odd byte", base64, 6, 7, 150, '.', 8, true},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 30; ++round) {
            std::uint32_t codes[256];
            const auto randomCode = [&](std::uint32_t shortest, std::uint32_t longest) {
                const std::uint32_t length = shortest + rng() % (longest - shortest + 1);
                return (static_cast<std::uint32_t>(rng()) & ((1u << length) - 1)) | length << 16;
            };
            for (auto& code : codes)
                code = randomCode(8, 15);
            for (const char ch : c.alphabet)
                codes[static_cast<unsigned char>(ch)] = randomCode(c.shortest, c.longest);
            if (c.oddEvery != 0)
                codes[static_cast<unsigned char>(c.odd)] = randomCode(c.oddLength, c.oddLength);
            std::string text(rng() % 5000, '\0');
            for (auto& ch : text)
                ch = c.oddEvery != 0 && rng() % c.oddEvery == 0 ? c.odd
                                                                : c.alphabet[rng() % c.alphabet.size()];
            const std::uint32_t held = rng() % 8;
            const std::size_t ample = 2 * text.size() + 64;
            const std::size_t needed = CodesWritten(text, codes, ample, false, 15, true, held)->size();
            const std::size_t room =
                c.tightRoom ? needed + rng() % 96 - std::min<std::size_t>(needed, 32) : ample;
            EXPECT_EQ(CodesWritten(text, codes, room, true, 15, false, held),
                      CodesWritten(text, codes, room, false, 15, true, held))
                << c.what << ", " << text.size() << " bytes, room " << room << ", " << held << " bits held";
        }
    }
}

// Codes go four to a store of the held bits, joined into one word first (where four of 15 bits make
// more than 56, the word reaches past the 8 bytes stored), after the vector registers' groups
// where the processor has them: the same bits as each code put one at a time, for runs short and
// long, after few or many held bits, with the room ample or cut anywhere.
TEST(HuffmanZlib, CodesWrittenFourToAStoreEqualOneAtATime) {
    std::mt19937 rng(23);
    const std::string base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t sizes[] = {1, 3, 4, 5, 31, 32, 33, 63, 64, 65, 67, 95, 96, 1000, 4097};
    const std::uint32_t helds[] = {0, 3, 7, 8, 17, 31};
    const struct {
        std::uint32_t shortest;
        std::uint32_t longest;
    } lengths[] = {
        {1, 1},  {1, 6},   {1, 8}, {1, 14}, {12, 14}, // four make 48 to 56 bits: beside 7 held, 63
        {1, 15}, {13, 15}, // four make 52 to 60: beside the held bits often past 64
    };
    for (const auto& l : lengths) {
        for (const std::size_t size : sizes) {
            std::uint32_t codes[256];
            for (auto& code : codes) {
                const std::uint32_t length = l.shortest + rng() % (l.longest - l.shortest + 1);
                code = (static_cast<std::uint32_t>(rng()) & ((1u << length) - 1)) | length << 16;
            }
            std::string text(size, '\0');
            const bool anyByte = rng() % 2 == 0;
            for (auto& ch : text)
                ch = anyByte ? static_cast<char>(rng()) : base64[rng() % 64];
            const std::uint32_t held = helds[rng() % std::size(helds)];
            const std::size_t ample = 2 * size + 64;
            for (const std::size_t room :
                 {ample, 1 + rng() % (size * l.longest / 8 + 8), size * l.longest / 16 + 3}) {
                const auto expected = CodesWritten(text, codes, room, false, l.longest, true, held);
                EXPECT_EQ(CodesWritten(text, codes, room, false, l.longest, false, held), expected)
                    << size << " codes of " << l.shortest << " to " << l.longest << " bits after " << held
                    << " held, room " << room;
                EXPECT_EQ(CodesWritten(text, codes, room, true, l.longest, false, held), expected)
                    << size << " codes of " << l.shortest << " to " << l.longest << " bits after " << held
                    << " held, room " << room << ", vector";
                if (room == ample) {
                    EXPECT_TRUE(expected.has_value());
                }
            }
        }
    }
}

// The room cut at every byte around where the stream ends: the writer stores 8 bytes at a time
// only while they fit, never touches a byte past its room (CodesWritten checks), and either writes
// the same bits as a code at a time or fails as that does.
TEST(HuffmanZlib, CodesWrittenInEveryRoomNearTheirEnd) {
    std::mt19937 rng(31);
    const struct {
        std::uint32_t shortest;
        std::uint32_t longest;
        std::size_t size;
    } cases[] = {
        {6, 7, 70},    // a file block's codes; two left after the fours
        {1, 14, 71},   // three left
        {13, 15, 69},  // one left, words past 56 bits
        {15, 15, 300}, // every four codes 60 bits
    };
    for (const auto& c : cases) {
        std::uint32_t codes[256];
        for (auto& code : codes) {
            const std::uint32_t length = c.shortest + rng() % (c.longest - c.shortest + 1);
            code = (static_cast<std::uint32_t>(rng()) & ((1u << length) - 1)) | length << 16;
        }
        std::string text(c.size, '\0');
        for (auto& ch : text)
            ch = static_cast<char>(rng());
        const auto whole = CodesWritten(text, codes, 2 * c.size + 64, false, c.longest, true);
        ASSERT_TRUE(whole.has_value());
        for (std::size_t room = 1; room <= whole->size() + 12; ++room) {
            const auto expected = CodesWritten(text, codes, room, false, c.longest, true);
            EXPECT_EQ(expected.has_value(), room >= whole->size()) << room;
            for (const bool vector : {false, true}) {
                EXPECT_EQ(CodesWritten(text, codes, room, vector, c.longest), expected)
                    << c.size << " codes of " << c.shortest << " to " << c.longest << " bits, room " << room
                    << (vector ? ", vector" : "");
            }
        }
    }
}

} // namespace
