#include "common/base/binarytext.h"

#include "common/base/binarytextpath.h"
#include "tests/common/support/cryptotestdata.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Example {
    std::string bytes;
    std::string text;
};

TEST(BinaryText, KnownForms) {
    const Example examples[] = {
        {"abc", "!AwAAAGFiYwAA"},  {"", "!AAAAAAAA"},   {"a", "!AQAAAGEA"},
        {"abcd", "!BAAAAGFiY2QA"}, {"ab", "!AgAAAGFi"},
    };
    for (const auto& e : examples) {
        EXPECT_EQ(EncodeData(e.bytes), e.text) << e.bytes;
        EXPECT_EQ(DecodeData(e.text), e.bytes) << e.text;
    }
}

TEST(BinaryText, RoundTripsEveryByteAndEveryLength) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    for (std::size_t n = 0; n <= all.size(); ++n) {
        std::string v = all.substr(0, n);
        std::string t = EncodeData(v);
        EXPECT_EQ(t.size(), 1 + 4 * ((n + 4 + 2) / 3));
        EXPECT_EQ(DecodeData(t), v) << n;
    }
}

TEST(BinaryText, EscapeForm) {
    EXPECT_EQ(DecodeData(""), "");
    EXPECT_EQ(DecodeData(std::string("xA\x80r\x80\x80", 6)), std::string("A\x22\x80", 3));
    // The text ends at its first NUL byte, and a lone escape at the end is dropped.
    EXPECT_EQ(DecodeData(std::string("xab\0cd", 6)), "ab");
    EXPECT_EQ(DecodeData(std::string("xab\x80", 4)), "ab");
}

TEST(BinaryText, MalformedTextIsAnError) {
    const std::string malformed[] = {
        "!AwAAAGFiYwA",  // length not a multiple of 4
        "!AwAAAGFiYwA*", // character outside the alphabet
        "!AwAAAGFi YwA", // blank inside
        "!AAAA",         // fewer than 4 decoded bytes
        "!",             // nothing at all
        "!/////wAAAAA",  // claims 4 GiB
        "!BwAAAGFiYwAA", // claims 7 bytes, holds 5
    };
    for (const auto& m : malformed)
        EXPECT_THROW(DecodeData(m), EConvertError) << m;
    // A bad character anywhere in a long value, the fill included.
    const std::string good = EncodeData(std::string(100, 'x'));
    for (std::size_t at : {std::size_t(9), std::size_t(50), good.size() - 5, good.size() - 1}) {
        for (char bad : {'*', '=', '\0', '\x80'}) {
            std::string t = good;
            t[at] = bad;
            EXPECT_THROW(DecodeData(t), EConvertError) << at;
        }
    }
    // A length within the decoded bytes is well formed: the fill then counts as data.
    EXPECT_EQ(DecodeData("!BAAAAGFiYwAA"), std::string("abc\0", 4));
}

// Decoding into a buffer that held an earlier, longer or shorter, value gives the value alone; a
// malformed text raises and leaves the buffer empty, never with part of the value.
TEST(BinaryText, DecodingIntoAReusedBuffer) {
    std::string buffer(5000, 'q');
    for (const std::string& value : {std::string(3000, 'a'), std::string("xy"), std::string(),
                                     std::string(4096, '\xff'), std::string("A\x22\x80", 3)}) {
        DecodeDataInto(EncodeData(value), buffer);
        EXPECT_EQ(buffer, value);
    }
    DecodeDataInto(std::string("xA\x80r", 4), buffer); // the escape form
    EXPECT_EQ(buffer, "A\x22");
    std::string bad = EncodeData(std::string(300, 'z'));
    bad[bad.size() - 10] = '*';
    EXPECT_THROW(DecodeDataInto(bad, buffer), EConvertError);
    EXPECT_EQ(buffer, "");
}

// The vector paths against the plain one. Each runs where the processor has its units; a path it
// lacks is reported skipped, not passed.
class BinaryTextPaths : public testing::TestWithParam<TBinaryTextPath> {
  protected:
    void SetUp() override {
        if (!BinaryTextPathRuns(GetParam()))
            GTEST_SKIP() << "this processor lacks the units of the path";
    }
};

// The decoded bytes, or the refusal's text.
std::string Outcome(TBinaryTextPath path, std::string_view text) {
    std::string out = "left over";
    try {
        DecodeDataIntoOn(path, text, out);
        return "bytes:" + out;
    } catch (const EConvertError& e) {
        EXPECT_EQ(out, "");
        return std::string("refused:") + e.what();
    }
}

std::string Encoded(TBinaryTextPath path, const std::string& bytes) {
    std::string out = "kept";
    AppendEncodedDataOn(path, bytes, out);
    EXPECT_EQ(out.substr(0, 4), "kept");
    return out.substr(4);
}

// The length field of a text rewritten to n (its first two groups encode it and two data bytes).
std::string WithLength(std::string text, std::uint32_t n) {
    // Two bytes ahead put the length and the first two bytes of the data in groups of their own.
    std::string head(8, '\0');
    for (int k = 0; k < 4; ++k)
        head[static_cast<std::size_t>(2 + k)] = static_cast<char>(n >> (8 * k));
    const std::string decoded = DecodeData(text);
    head[6] = decoded.size() > 0 ? decoded[0] : '\0';
    head[7] = decoded.size() > 1 ? decoded[1] : '\0';
    return "!" + EncodeData(head).substr(9, 8) + text.substr(9);
}

// Every length up to past several steps of the widest unit, and block sizes a download moves.
TEST_P(BinaryTextPaths, SameTextAndBytesForEveryLength) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 400; ++n)
        lengths.push_back(n);
    for (std::size_t n : {1023u, 1024u, 1025u, 102399u, 102400u, 102401u, 1048576u})
        lengths.push_back(n);
    for (std::size_t n : lengths) {
        const std::string bytes = cryptotest::SeededBytes(n, static_cast<unsigned>(n));
        const std::string text = Encoded(TBinaryTextPath::Scalar, bytes);
        ASSERT_EQ(Encoded(GetParam(), bytes), text) << n;
        std::string out;
        DecodeDataIntoOn(GetParam(), text, out);
        ASSERT_EQ(out, bytes) << n;
    }
    // Every byte value through the units' tables, both ways.
    std::string all;
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 256; ++i)
            all += static_cast<char>(i);
    EXPECT_EQ(Encoded(GetParam(), all), Encoded(TBinaryTextPath::Scalar, all));
    EXPECT_EQ(Outcome(GetParam(), EncodeData(all)), "bytes:" + all);
}

// A length field short of the data: only that many bytes come out, the rest is fill whose
// characters are still checked.
TEST_P(BinaryTextPaths, LengthFieldShortOfTheData) {
    const std::string text = EncodeData(cryptotest::SeededBytes(500, 7));
    for (std::uint32_t n = 0; n <= 500; ++n) {
        const std::string shorter = WithLength(text, n);
        ASSERT_EQ(Outcome(GetParam(), shorter), Outcome(TBinaryTextPath::Scalar, shorter)) << n;
        ASSERT_EQ(Outcome(GetParam(), shorter).size(), 6 + n) << n;
    }
    std::string badFill = WithLength(text, 3);
    badFill[400] = '*';
    EXPECT_EQ(Outcome(GetParam(), badFill),
              "refused:Invalid binary text: a character outside the base64 alphabet");
}

// A character outside the alphabet, at every place of texts whose bulk runs on the units: the
// length, the vector steps and the plain tail. Every byte value at places of each kind, and a
// spread of values (those next to the alphabet's ranges, NUL, the top half) at every place.
TEST_P(BinaryTextPaths, SameRefusalsAtEveryPlace) {
    const std::string refusal = "refused:Invalid binary text: a character outside the base64 alphabet";
    for (std::size_t n : {200u, 333u}) {
        const std::string text = EncodeData(cryptotest::SeededBytes(n, 11));
        const std::size_t last = text.size() - 1;
        for (std::size_t at : {std::size_t(1), std::size_t(8), std::size_t(9), std::size_t(40),
                               std::size_t(72), std::size_t(73), last - 40, last - 4, last}) {
            for (int c = 0; c < 256; ++c) {
                std::string t = text;
                t[at] = static_cast<char>(c);
                ASSERT_EQ(Outcome(GetParam(), t), Outcome(TBinaryTextPath::Scalar, t)) << at << " " << c;
            }
        }
        const char near[] = {'\0', '\t', ' ', '*', ',',    '-',    '.',    ':',    '=',   '@',
                             '[',  '_',  '`', '{', '\x7f', '\x80', '\xab', '\xc0', '\xff'};
        for (std::size_t at = 1; at < text.size(); ++at) {
            for (char c : near) {
                std::string t = text;
                t[at] = c;
                ASSERT_EQ(Outcome(GetParam(), t), refusal) << at << " " << int(c);
            }
        }
    }
    // The other refusals, the same words on every path.
    const std::string long_ = EncodeData(cryptotest::SeededBytes(300, 3));
    const std::string malformed[] = {
        long_.substr(0, long_.size() - 1), "!AAAA", "!", WithLength(long_, 303),
        WithLength(long_, 0xFFFFFFFF),
    };
    for (const auto& m : malformed)
        EXPECT_EQ(Outcome(GetParam(), m), Outcome(TBinaryTextPath::Scalar, m)) << m;
    // A bad character in the bulk of a text whose length field exceeds the data: the length is
    // what is reported, as before.
    std::string both = WithLength(long_, 1000);
    both[100] = '*';
    EXPECT_EQ(Outcome(GetParam(), both), "refused:Invalid binary text: its length field exceeds the data");
}

INSTANTIATE_TEST_SUITE_P(, BinaryTextPaths,
                         testing::Values(TBinaryTextPath::Scalar, TBinaryTextPath::Avx2,
                                         TBinaryTextPath::Avx512Vbmi),
                         [](const testing::TestParamInfo<TBinaryTextPath>& path) {
                             switch (path.param) {
                             case TBinaryTextPath::Scalar:
                                 return "Scalar";
                             case TBinaryTextPath::Avx2:
                                 return "Avx2";
                             case TBinaryTextPath::Avx512Vbmi:
                                 return "Avx512Vbmi";
                             }
                             return "Unknown";
                         });

// The plain path always runs, and the production calls take the widest path that does.
TEST(BinaryText, TheFastestPathRunsHere) {
    EXPECT_TRUE(BinaryTextPathRuns(TBinaryTextPath::Scalar));
    EXPECT_TRUE(BinaryTextPathRuns(FastestBinaryTextPath()));
    if (BinaryTextPathRuns(TBinaryTextPath::Avx2)) {
        EXPECT_NE(FastestBinaryTextPath(), TBinaryTextPath::Scalar);
    }
}

} // namespace
