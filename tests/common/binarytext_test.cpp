#include "common/base/binarytext.h"

#include <gtest/gtest.h>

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

} // namespace
