// The answer reader of the HTTP client's own road: what a server sends is framed, capped and
// refused as HTTP/1.x says, however the bytes are split between reads.
#include "common/services/httpanswer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using TState = THttpAnswerReader::TState;
using TProblem = THttpAnswerReader::TProblem;

struct Outcome {
    TState state;
    TProblem problem;
    long status;
    std::string body;
    bool keepAlive;
    std::size_t used; // bytes taken of the input
};

// Feeds text split at split (the whole of it at once when split is 0 or past it); ends the
// connection after it when ends.
Outcome Read(const std::string& text, std::size_t split, bool ends, std::size_t cap = 0, bool keep = true) {
    THttpAnswerReader reader(cap, keep);
    std::size_t used = 0;
    if (split > 0 && split < text.size()) {
        used = reader.Feed(text.data(), split);
        if (reader.State() == TState::Reading)
            used += reader.Feed(text.data() + split, text.size() - split);
    } else {
        used = reader.Feed(text.data(), text.size());
    }
    if (ends)
        reader.End();
    return {reader.State(), reader.Problem(), reader.Status(), reader.Body(), reader.KeepAlive(), used};
}

TEST(HttpAnswerReader, FramesAnswersAsHttpSaysWhereverTheReadsSplitThem) {
    const std::string after = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnot";
    struct Case {
        const char* name;
        std::string text;
        bool ends; // the connection ends after the text
        TState state;
        long status;
        std::string body;
        bool keepAlive;
    } cases[] = {
        {"a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, TState::Done, 200, "hello",
         true},
        {"a length of 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, TState::Done, 200, "", true},
        {"chunks with extensions and trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n6 \r\n world\r\n"
         "0\r\nX-Trailer: 1\r\n\r\n",
         false, TState::Done, 200, "hello world", true},
        {"chunks framing despite a length beside them",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         false, TState::Done, 200, "ok", true},
        {"the end of the connection (HTTP/1.0)", "HTTP/1.0 200 OK\r\n\r\nto the end", true, TState::Done, 200,
         "to the end", false},
        {"another coding than chunks: the end frames it",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz", true, TState::Done, 200, "zz", false},
        {"an interim answer first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", false,
         TState::Done, 201, "ok", true},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", false, TState::Done, 200, "abc",
         true},
        {"no reason, no body (204)", "HTTP/1.1 204\r\n\r\n", false, TState::Done, 204, "", true},
        {"an error status is an answer", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", false,
         TState::Done, 404, "gone", true},
        {"close asked for", "HTTP/1.1 200 OK\r\nConnection: Keep-Alive, close\r\nContent-Length: 1\r\n\r\nx",
         false, TState::Done, 200, "x", false},
        {"HTTP/1.0 keeping alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nx",
         false, TState::Done, 200, "x", true},
        // Each rule of keeping the connection alone.
        {"HTTP/1.0 with a length, keep-alive not asked", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx",
         false, TState::Done, 200, "x", false},
        {"HTTP/1.1 asking close alone", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx",
         false, TState::Done, 200, "x", false},
        {"HTTP/1.0 keeping alive, framed by the end",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nto the end", true, TState::Done, 200, "to the end",
         false},
        {"HTTP/1.1 framed by the end", "HTTP/1.1 200 OK\r\n\r\nto the end", true, TState::Done, 200,
         "to the end", false},
        {"HTTP/1.1 chunks asking close",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
         false, TState::Done, 200, "x", false},
        {"HTTP/1.0 with chunks and keep-alive",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
         false, TState::Done, 200, "x", true},
        {"HTTP/1.0 no body (204) without keep-alive", "HTTP/1.0 204 No Content\r\n\r\n", false, TState::Done,
         204, "", false},
        {"a length given twice alike", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\ncontent-length:1\r\n\r\nx",
         false, TState::Done, 200, "x", true},
        {"a folded header line", "HTTP/1.1 200 OK\r\nX-Long: a\r\n  b\r\nContent-Length: 1\r\n\r\nx", false,
         TState::Done, 200, "x", true},
        {"the connection ends inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
         TState::Failed, 200, "abc", false},
        {"the connection ends inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
         true, TState::Failed, 200, "ab", false},
        {"the connection ends inside the header", "HTTP/1.1 200 OK\r\nContent-Le", true, TState::Failed, 200,
         "", false},
        {"not HTTP", "HELLO\r\n\r\n", false, TState::Failed, 0, "", false},
        {"another version", "HTTP/2 200 OK\r\n\r\n", false, TState::Failed, 0, "", false},
        {"a status of letters", "HTTP/1.1 2x0 OK\r\n\r\n", false, TState::Failed, 0, "", false},
        {"a status below 100", "HTTP/1.1 099 Low\r\n\r\n", false, TState::Failed, 0, "", false},
        {"a status glued to its reason", "HTTP/1.1 200OK\r\n\r\n", false, TState::Failed, 0, "", false},
        {"switching protocols", "HTTP/1.1 101 Switching\r\n\r\n", false, TState::Failed, 101, "", false},
        {"a header with no colon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", false, TState::Failed, 200, "",
         false},
        {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, TState::Failed, 200, "",
         false},
        {"a length with a sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", false, TState::Failed,
         200, "", false},
        {"a length past any size", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false,
         TState::Failed, 200, "", false},
        {"two lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
         false, TState::Failed, 200, "", false},
        {"a chunk size of letters", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         TState::Failed, 200, "", false},
        {"a chunk size past any size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", false, TState::Failed,
         200, "", false},
        {"a chunk longer than its size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokay\r\n0\r\n\r\n", false, TState::Failed,
         200, "ok", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and split at every byte.
        for (std::size_t split = 0; split <= c.text.size(); ++split) {
            SCOPED_TRACE(split);
            const Outcome got = Read(c.text, split, c.ends);
            ASSERT_EQ(got.state, c.state);
            EXPECT_EQ(got.status, c.status);
            EXPECT_EQ(got.body, c.body);
            EXPECT_EQ(got.keepAlive, c.keepAlive);
            EXPECT_EQ(got.problem == TProblem::Partial, c.state == TState::Failed && c.ends);
        }
        // What follows a whole answer belongs to no answer asked for.
        if (c.state == TState::Done && !c.ends) {
            const Outcome got = Read(c.text + after, 0, false);
            EXPECT_EQ(got.used, c.text.size());
            EXPECT_EQ(got.body, c.body);
        }
    }
}

// A chunk size is hex of any width, in either letter case, with leading zeros: read as decimal,
// or by its first digit, a size of two digits or more frames the body wrongly.
TEST(HttpAnswerReader, ChunkSizesOfEveryWidthAreHex) {
    const struct {
        const char* size; // as written
        std::size_t value;
    } sizes[] = {
        {"9", 9},      {"a", 10},        {"F", 15},         {"10", 16},
        {"1a", 26},    {"3E", 62},       {"99", 153},       {"100", 256},
        {"0fF", 255},  {"7d0", 2000},    {"1000", 4096},    {"2A3b", 10811},
        {"00010", 16}, {"10000", 65536}, {"1e240", 123456}, {"100000", 1048576},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.size);
        std::string body;
        for (std::size_t i = 0; i < c.value; ++i)
            body += static_cast<char>('a' + i % 26);
        // The size alone, and beside a second chunk of another width, each with an extension.
        const std::string text = std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") +
                                 c.size + "\r\n" + body + "\r\n" + "1B;ext=1\r\n" + std::string(27, '#') +
                                 "\r\n0\r\n\r\n";
        for (const std::size_t split : {std::size_t{0}, std::size_t{48}, text.size() / 2, text.size() - 3}) {
            const Outcome got = Read(text, split, false);
            ASSERT_EQ(got.state, TState::Done) << split;
            EXPECT_TRUE(got.body == body + std::string(27, '#')) << split;
            EXPECT_EQ(got.used, text.size());
        }
    }
}

TEST(HttpAnswerReader, BoundsWhatAServerCanMakeItHold) {
    // The cap, by each framing: refused once passed, before the bytes are kept.
    const struct {
        const char* name;
        std::string text;
    } overCap[] = {
        {"an announced length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"},
        {"chunks adding up past it",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\n"},
        {"the end of the connection", "HTTP/1.0 200 OK\r\n\r\nabcde"},
    };
    for (const auto& c : overCap) {
        SCOPED_TRACE(c.name);
        const Outcome got = Read(c.text, 0, false, 4);
        EXPECT_EQ(got.state, TState::TooLarge);
        EXPECT_LE(got.body.size(), 4u);
    }
    EXPECT_EQ(Read("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd", 0, false, 4).state, TState::Done);

    // Counted but not kept.
    const Outcome counted = Read("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd", 0, false, 0, false);
    EXPECT_EQ(counted.state, TState::Done);
    EXPECT_EQ(counted.body, "");

    // A header that never ends, as one line or as many, and interim answers without end.
    const std::string oneLine = "HTTP/1.1 200 OK\r\nX: " + std::string(THttpAnswerReader::kMaxHeader, 'a');
    std::string manyLines = "HTTP/1.1 200 OK\r\n";
    while (manyLines.size() <= THttpAnswerReader::kMaxHeader)
        manyLines += "X-Header: value\r\n";
    for (const std::string& text : {oneLine, manyLines}) {
        const Outcome got = Read(text, 0, false);
        EXPECT_EQ(got.state, TState::Failed);
        EXPECT_EQ(got.problem, TProblem::HeaderTooLong);
    }
    // Interim answers: a few pass; more, or fewer whose headers add up past the bound, hold the
    // reader no further (each alone would be short).
    const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx";
    std::string interim;
    for (int i = 0; i < THttpAnswerReader::kMaxInterim; ++i)
        interim += "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_EQ(Read(interim + final, 0, false).state, TState::Done);
    const Outcome tooMany = Read(interim + "HTTP/1.1 102 Processing\r\n\r\n" + final, 0, false);
    EXPECT_EQ(tooMany.state, TState::Failed);
    EXPECT_EQ(tooMany.problem, TProblem::HeaderTooLong);
    const std::string bulky =
        "HTTP/1.1 103 Early Hints\r\nLink: " + std::string(THttpAnswerReader::kMaxHeader / 2, 'l') +
        "\r\n\r\n";
    const Outcome addedUp = Read(bulky + bulky + final, 0, false);
    EXPECT_EQ(addedUp.state, TState::Failed);
    EXPECT_EQ(addedUp.problem, TProblem::HeaderTooLong);
    std::string noEnd;
    while (noEnd.size() <= 4 * THttpAnswerReader::kMaxHeader)
        noEnd += "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_EQ(Read(noEnd + final, 0, false).state, TState::Failed);

    // A body of many small chunks is a body, not a header; a chunk line that never ends is not.
    std::string chunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 60000; ++i)
        chunks += "1\r\nc\r\n";
    chunks += "0\r\n\r\n";
    const Outcome many = Read(chunks, 0, false);
    EXPECT_EQ(many.state, TState::Done);
    EXPECT_EQ(many.body, std::string(60000, 'c'));
    const Outcome endless =
        Read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(8192, 'e'), 0, false);
    EXPECT_EQ(endless.state, TState::Failed);
}

} // namespace
