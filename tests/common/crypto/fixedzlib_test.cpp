#include "common/crypto/fixedzlib.h"

#include "common/crypto/vxsecurity.h"
#include "tests/common/crypto/zlibreaders.h"
#include "tests/common/support/cryptotestdata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The stream written into room bytes, or "" when it does not fit. The bytes after the room are
// checked: nothing may be written there. The text is read from a buffer of exactly its size, so
// the address sanitizer sees a read past its end.
std::string Compressed(const std::string& text, std::size_t room) {
    const std::vector<char> exact(text.begin(), text.end());
    std::vector<char> out(room + 64, '#');
    const std::size_t size = FixedZlibCompress(exact.data(), exact.size(), out.data(), room);
    EXPECT_LE(size, room);
    EXPECT_EQ(std::string(out.begin() + static_cast<long>(room), out.end()), std::string(64, '#'))
        << "written past the room of " << room;
    return std::string(out.data(), size);
}

// head, then filler of one byte value (its repeats all hash alike, so head's positions stay in the
// table), then head again starting distance bytes after the first.
std::string RepeatedAfter(std::size_t distance) {
    const std::string head = cryptotest::SeededBytes(300, 5);
    return head + std::string(distance - head.size(), 'z') + head;
}

// An answer's XML as a friend's peer writes it: rows that repeat their tags.
std::string SearchAnswer(std::size_t size) {
    std::string s = "<VXMessageResponse><result>OK</result><files>";
    for (int i = 0; s.size() < size; ++i)
        s += "<file><fileid>" + std::to_string(1000 + i * 37) + "</fileid><name>holiday_" +
             std::to_string(i * 7919 % 1000) + ".jpg</name><size>" + std::to_string(i * 104729 % 9999991) +
             "</size></file>";
    s.resize(size - 20);
    return s + "</VXMessageResponse>";
}

const std::string kReadRequest =
    "<VXMessage><user>alice</user><fileid>3</fileid><start>0</start><blocksize>1</blocksize></VXMessage>";
const std::string kReadReply =
    "<VXMessageResponse><content bytesRead=\"1\" data=\"!AQAAAE8A\"/></VXMessageResponse>";
const std::string kChatLine =
    "<VXMessage><user>bob</user><text>line 1 of the chat</text><messageid>0|{0A78CAB8-"
    "DE06-4815-A1D6-BC092ACEC20F}</messageid></VXMessage>";

TEST(FixedZlib, BothReadersInflateEveryKindOfText) {
    const struct {
        const char* what;
        std::string text;
        double atMost; // of the text's size, plus the stream's 8 bytes of frame
    } cases[] = {
        {"empty", "", 0.0},
        {"one byte", "x", 1.2},
        {"two bytes", std::string("\xff\x00", 2), 1.2},
        {"three bytes alike (too short to hash)", "aaa", 1.0},
        {"four bytes alike", "aaaa", 1.0},
        {"one byte value repeated past the window", std::string(100000, 'a'), 0.01},
        {"runs of many lengths",
         [] {
             std::string t;
             for (int n = 1; n < 700; n += 37)
                 t += std::string(static_cast<std::size_t>(n), static_cast<char>('a' + n % 26));
             return t;
         }(),
         0.2},
        {"a repeat ending on the last byte", std::string(40, 'q') + "tail" + std::string(40, 'q'), 0.4},
        {"a repeat exactly the window back", RepeatedAfter(32768), 0.02},
        {"a repeat one byte too far back", RepeatedAfter(32769), 0.03},
        {"random bytes (9-bit codes above 143)", cryptotest::SeededBytes(3000, 1), 1.13},
        {"bytes above 143 repeated", std::string(500, '\x90') + std::string(500, '\xff'), 0.05},
        {"a file read request", kReadRequest, 0.85},
        {"a file read reply", kReadReply, 0.9},
        {"a chat line", kChatLine, 0.9},
        {"an answer one byte below the limit", SearchAnswer(kFixedZlibUpTo - 1), 0.5},
        {"an answer at the limit", SearchAnswer(kFixedZlibUpTo), 0.5},
        {"an answer one byte past the limit", SearchAnswer(kFixedZlibUpTo + 1), 0.5},
    };
    for (const auto& c : cases) {
        const std::string stream = Compressed(c.text, c.text.size() * 9 / 8 + 64);
        ASSERT_FALSE(stream.empty()) << c.what;
        EXPECT_LE(static_cast<double>(stream.size()), c.atMost * static_cast<double>(c.text.size()) + 8)
            << c.what;
        EXPECT_EQ(ZlibInflated(stream, c.text.size()), c.text) << c.what;
        EXPECT_EQ(LibdeflateInflated(stream, c.text.size()), c.text) << c.what;
        // Exactly the room it needs is enough; a byte less writes nothing past the room.
        EXPECT_EQ(Compressed(c.text, stream.size()), stream) << c.what;
        EXPECT_EQ(Compressed(c.text, stream.size() - 1), "") << c.what;
    }
    // The window's limit is used and never passed: the head found 32768 back is one match.
    EXPECT_LT(Compressed(RepeatedAfter(32768), 40000).size() + 250,
              Compressed(RepeatedAfter(32769), 40000).size());
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
        out += {kDigits[c >> 4], kDigits[c & 15]};
    return out;
}

// A match of 258 bytes takes the code of its own (285, no extra bits), never 284 with all five
// extra bits set: zlib's and libdeflate's readers take both, but the format gives 284 only up to
// 257, and a strict reader refuses it. The bits, first to last: 1 (last block), 01 (fixed codes),
// 10010001 ('a'), 11000101 (285), 00000 (distance 1), 0000000 (end of block), padding.
TEST(FixedZlib, LongestMatchHasItsOwnCode) {
    EXPECT_EQ(Hex(Compressed(std::string(259, 'a'), 64)), "78014b1c0500d9a86224");
}

// Every length of a text whose repeats start anywhere, up to past the last hashed position, and
// every room below the stream's size: the ends of the input and of the room meet in every way.
TEST(FixedZlib, EveryShortLengthAndRoom) {
    const std::string source =
        "<a><b>ab</b><b>abc</b></a>" + cryptotest::SeededBytes(20, 9) + "<a><b>ab</b></a>";
    for (std::size_t n = 0; n <= source.size(); ++n) {
        const std::string text = source.substr(0, n);
        const std::string stream = Compressed(text, 2 * n + 16);
        ASSERT_FALSE(stream.empty()) << n;
        EXPECT_EQ(ZlibInflated(stream, n), text) << n;
        EXPECT_EQ(LibdeflateInflated(stream, n), text) << n;
        for (std::size_t room = 0; room < stream.size(); ++room)
            EXPECT_EQ(Compressed(text, room), "") << n << " in " << room;
    }
}

// Through the conversation texts: each side of the limit is compressed by its own method, and the
// peer's reader gets it back; a text that does not shrink goes as it is.
TEST(FixedZlib, ConversationTextsAroundTheLimit) {
    for (std::size_t size : {kFixedZlibUpTo - 1, kFixedZlibUpTo, kFixedZlibUpTo + 1}) {
        const std::string text = SearchAnswer(size);
        const std::string enc = VXConversationEncodeString(text, "p", "k");
        const std::string payload = DecodeString(true, true, enc, "p", "k");
        ASSERT_EQ(payload[0], 'C') << size;
        EXPECT_EQ(ZlibInflated(payload.substr(1), size), text) << size;
        EXPECT_EQ(VXConversationDecodeString(enc, "p", "k"), text) << size;
    }
    for (const std::string& text : {kReadRequest, kReadReply, kChatLine}) {
        const std::string payload =
            DecodeString(true, true, VXConversationEncodeString(text, "p", "k"), "p", "k");
        ASSERT_EQ(payload[0], 'C') << text;
        EXPECT_EQ(LibdeflateInflated(payload.substr(1), text.size()), text);
    }
    const std::string noise = cryptotest::SeededBytes(500, 3);
    const std::string payload =
        DecodeString(true, true, VXConversationEncodeString(noise, "p", "k"), "p", "k");
    EXPECT_EQ(payload, "N" + noise);
}

} // namespace
