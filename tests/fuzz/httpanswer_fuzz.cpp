// The HTTP client's answer reader: whatever a server sends, split between reads however it comes.
// The first byte picks the cap and where the bytes are split; the rest is the server's. The reader
// must come to the same end (state, status, body, bytes taken) fed whole, fed in pieces and fed a
// byte at a time (the body and the bytes taken once the answer is whole), and never hold more body
// than the cap.
#include "common/services/httpanswer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Require(bool ok) {
    if (!ok)
        std::abort();
}

struct Seen {
    THttpAnswerReader::TState state;
    long status;
    std::string body;
    std::size_t taken;
    bool keepAlive;
    bool operator==(const Seen&) const = default;
};

// Feeds text in pieces of step bytes (0: whole), then ends the connection.
Seen Read(const std::string& text, std::size_t step, std::size_t cap) {
    THttpAnswerReader reader(cap, true);
    std::size_t used = 0;
    for (std::size_t at = 0; at < text.size() && reader.State() == THttpAnswerReader::TState::Reading;) {
        const std::size_t n = step == 0 ? text.size() - at : std::min(step, text.size() - at);
        const std::size_t took = reader.Feed(text.data() + at, n);
        Require(took <= n);
        Require(took == n || reader.State() != THttpAnswerReader::TState::Reading);
        used += took;
        at += n;
    }
    reader.End();
    Require(reader.State() != THttpAnswerReader::TState::Reading);
    Require(cap == 0 || reader.Body().size() <= cap);
    Require(reader.Taken() == used);
    const bool done = reader.State() == THttpAnswerReader::TState::Done;
    return {reader.State(), reader.Status(), done ? reader.Body() : std::string(), done ? reader.Taken() : 0,
            reader.KeepAlive()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t cap = (data[0] & 0x0F) == 0 ? 0 : (std::size_t{1} << (data[0] & 0x0F));
    const std::size_t step = 1 + (data[0] >> 4);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Seen whole = Read(text, 0, cap);
    Require(Read(text, step, cap) == whole);
    Require(Read(text, 1, cap) == whole);
    return 0;
}
