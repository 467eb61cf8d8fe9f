#include "common/crypto/huffmanzlib.h"

#include "common/base/binarytext.h"
#include "platform/files.h"
#include "tests/common/zlibreaders.h"

#include <gtest/gtest.h>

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
    for (const auto& c : cases) {
        const std::string stream = Compressed(c.text, c.text.size() + 1024);
        ASSERT_FALSE(stream.empty()) << c.what;
        EXPECT_LE(static_cast<double>(stream.size()), c.atMost * static_cast<double>(c.text.size()))
            << c.what;
        EXPECT_EQ(ZlibInflated(stream, c.text.size()), c.text) << c.what;
    }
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

} // namespace
