// Reading the answer to a peer request: the client's own answer reader beside the HTTP library's
// response parser (the library the peer server reads requests with), on the same bytes in the same
// run. The answers are what the peers and the relay send: our peer server's reply to a chat line
// and to a file block, the stand-in relay's SOAP answer, a peer that writes a date, a type and
// "Connection: close" before the length, and a chunked answer after an interim "100 Continue".
// Each exchange copies the bytes into the read buffer as a receive would and reads them with the
// bounds the client's road sets (the header's 100 KiB with the interim answers', a few interim
// answers, the body's cap). "instructions" is counted by the processor (user space only) where the
// kernel lets a process count its own; the times are the library's.
#include "common/services/httpanswer.h"

#include <benchmark/benchmark.h>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The cap a peer request puts on its reply, and the client's read size.
constexpr std::size_t kMaxAnswer = 64u * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

// The processor's count of user-space instructions of this thread; -1 where it cannot be read.
class TInstructionCounter {
  public:
    TInstructionCounter() {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~TInstructionCounter() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TInstructionCounter(const TInstructionCounter&) = delete;
    TInstructionCounter& operator=(const TInstructionCounter&) = delete;

    long long Read() const {
        long long count = 0;
        if (fd_ < 0 || ::read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
            return -1;
        return count;
    }

  private:
    int fd_ = -1;
};

std::string Serialized(http::response<http::string_body>& message) {
    message.prepare_payload();
    std::ostringstream out;
    out << message;
    return out.str();
}

std::string Envelope(std::size_t payload) {
    return "<Envelope><Body><conversationId>{5E0B6C1D-2F43-4A8B-9C7D-0E1F2A3B4C5D}</conversationId>"
           "<EncryptedData>" +
           std::string(payload, 'Q') + "</EncryptedData></Body></Envelope>";
}

// Our peer server's reply: the page type, the length, kept alive.
std::string PeerReply(std::size_t payload) {
    http::response<http::string_body> message{http::status::ok, 11};
    message.set("Page-Type", "ENCRYPTED");
    message.keep_alive(true);
    message.body() = Envelope(payload);
    return Serialized(message);
}

// The stand-in relay's answer to a SOAP call.
std::string RelayAnswer() {
    http::response<http::string_body> message{http::status::ok, 11};
    message.set(http::field::server, "quorvel-standin");
    message.set(http::field::content_type, "text/xml; charset=utf-8");
    message.keep_alive(true);
    message.body() = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                     "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
                     "<ProcessApcResponse><return>true</return><stpId>12</stpId><reply>" +
                     std::string(400, 'r') +
                     "</reply></ProcessApcResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return Serialized(message);
}

std::string OlderPeerReply() {
    const std::string body = Envelope(300);
    return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(body.size()) +
           "\r\nDate: Tue, 15 Dec 2026 18:00:00 GMT\r\nPage-Type: ENCRYPTED\r\n\r\n" + body;
}

std::string InterimThenChunked() {
    const std::string body = Envelope(300);
    const std::size_t half = body.size() / 2;
    std::ostringstream out;
    out << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nPage-Type: ENCRYPTED\r\nTransfer-Encoding: "
           "chunked\r\n\r\n"
        << std::hex << half << "\r\n"
        << body.substr(0, half) << "\r\n"
        << body.size() - half << "\r\n"
        << body.substr(half) << "\r\n0\r\n\r\n";
    return out.str();
}

struct TExchange {
    std::string bytes;
    std::size_t bodySize;
    std::size_t read; // bytes one receive gives
};

const TExchange& Exchange(int which) {
    static const TExchange exchanges[] = {
        {PeerReply(300), Envelope(300).size(), kReadChunk},
        {PeerReply(140000), Envelope(140000).size(), kReadChunk},
        {RelayAnswer(), 0, kReadChunk},
        {OlderPeerReply(), Envelope(300).size(), kReadChunk},
        {InterimThenChunked(), Envelope(300).size(), kReadChunk},
    };
    return exchanges[which];
}

const char* const kNames[] = {"chat_reply", "file_block_reply", "relay_answer", "older_peer_reply",
                              "interim_then_chunked"};

// The client's own reader, as its road reads: a receive into its buffer, fed on.
bool ReadOwn(const TExchange& exchange, char* buffer, std::string& body) {
    THttpAnswerReader reader(kMaxAnswer, true);
    const std::string& bytes = exchange.bytes;
    for (std::size_t at = 0; at < bytes.size() && reader.State() == THttpAnswerReader::TState::Reading;) {
        const std::size_t n = std::min(exchange.read, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, n);
        reader.Feed(buffer, n);
        at += n;
    }
    if (reader.State() == THttpAnswerReader::TState::Reading)
        reader.End();
    body = std::move(reader.Body());
    return reader.State() == THttpAnswerReader::TState::Done;
}

// The library's response parser held to the same bounds: a receive into its buffer, a parser for
// each interim answer and then the final one, the header bound shared by all of them.
bool ReadLibrary(const TExchange& exchange, beast::flat_buffer& buffer, std::string& body) {
    std::size_t headerLeft = THttpAnswerReader::kMaxHeader;
    int interim = 0;
    std::optional<http::response_parser<http::string_body>> parser;
    const auto fresh = [&] {
        parser.emplace();
        parser->header_limit(static_cast<std::uint32_t>(headerLeft));
        parser->body_limit(kMaxAnswer);
        parser->eager(true);
    };
    fresh();
    buffer.clear();
    const std::string& bytes = exchange.bytes;
    std::size_t at = 0;
    beast::error_code ec;
    for (;;) {
        while (buffer.size() > 0 && !parser->is_done()) {
            const bool inHeader = !parser->is_header_done();
            const std::size_t used = parser->put(buffer.data(), ec);
            buffer.consume(used);
            if (ec == http::error::need_more) {
                ec = {};
                break;
            }
            if (ec)
                return false;
            if (inHeader && parser->is_header_done())
                headerLeft -= std::min(headerLeft, used);
            if (parser->is_done() && parser->get().result_int() < 200) {
                if (parser->get().result_int() == 101 || ++interim > THttpAnswerReader::kMaxInterim)
                    return false;
                fresh();
            }
        }
        if (parser->is_done())
            break;
        if (at == bytes.size()) {
            parser->put_eof(ec);
            if (ec)
                return false;
            break;
        }
        const std::size_t n = std::min(exchange.read, bytes.size() - at);
        std::memcpy(buffer.prepare(n).data(), bytes.data() + at, n);
        buffer.commit(n);
        at += n;
    }
    body = std::move(parser->release().body());
    return true;
}

template <class TRead> void RunExchanges(benchmark::State& state, TRead readOne) {
    const TExchange& exchange = Exchange(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    std::string body;
    if (!readOne(exchange, body) || (exchange.bodySize != 0 && body.size() != exchange.bodySize)) {
        state.SkipWithError("the answer was not read whole");
        return;
    }
    TInstructionCounter counter;
    const long long before = counter.Read();
    for (auto _ : state) {
        readOne(exchange, body);
        benchmark::DoNotOptimize(body.data());
    }
    const long long after = counter.Read();
    if (before >= 0 && after >= before)
        state.counters["instructions"] =
            benchmark::Counter(static_cast<double>(after - before) / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * exchange.bytes.size()));
}

void BM_OwnAnswerReader(benchmark::State& state) {
    const auto buffer = std::make_unique<char[]>(kReadChunk);
    RunExchanges(state, [&](const TExchange& exchange, std::string& body) {
        return ReadOwn(exchange, buffer.get(), body);
    });
}

void BM_LibraryResponseParser(benchmark::State& state) {
    beast::flat_buffer buffer;
    buffer.reserve(kReadChunk);
    RunExchanges(state, [&](const TExchange& exchange, std::string& body) {
        return ReadLibrary(exchange, buffer, body);
    });
}

} // namespace

BENCHMARK(BM_OwnAnswerReader)->DenseRange(0, 4);
BENCHMARK(BM_LibraryResponseParser)->DenseRange(0, 4);
