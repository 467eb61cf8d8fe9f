// The HTTP client's answer reader: whatever a server sends, split between reads however it comes.
// The first byte picks the cap and where the bytes are split; the rest is the server's. The reader
// must come to the same end (state, status, body, bytes taken) fed whole, fed in pieces and fed a
// byte at a time (the body and the bytes taken once the answer is whole), and never hold more body
// than the cap. And where a plain second reading below (the whole text at once, written apart from
// the reader) is sure what the bytes say, the reader must say the same: the status, the body
// (chunk sizes of every width read as hex), and where the answer ends.
#include "common/services/httpanswer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// What the second reading makes of a text followed by the end of the connection.
struct Reference {
    bool whole;       // the answer is all there; else it was cut short
    long status;      // of the final answer
    std::string body; // when whole
    std::size_t used; // bytes of the answer, when whole
};

std::string LowerText(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    return text;
}

std::string TrimBlanks(const std::string& text) {
    const std::size_t from = text.find_first_not_of(" \t");
    if (from == std::string::npos)
        return {};
    return text.substr(from, text.find_last_not_of(" \t") - from + 1);
}

// Reads the whole text; none when it holds anything this reading does not take for sure (it then
// says nothing about the reader). Kept plain on purpose: lines are cut at LF with one CR taken off,
// numbers are read by the C library.
std::optional<Reference> ReadPlainly(const std::string& text) {
    std::size_t at = 0;
    std::size_t headerBytes = 0;
    // The next line, or none at the end of the text (cut short) or when it holds a stray CR.
    enum class Line { Ok, Cut, Odd };
    const auto nextLine = [&](std::string& line) {
        const std::size_t lf = text.find('\n', at);
        if (lf == std::string::npos)
            return Line::Cut;
        line = text.substr(at, lf - at);
        at = lf + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line.find('\r') == std::string::npos ? Line::Ok : Line::Odd;
    };
    int interim = 0;
    for (;;) {
        std::string line;
        Line got = nextLine(line);
        if (got != Line::Ok)
            return got == Line::Cut ? std::optional<Reference>(Reference{false, 0, {}, 0}) : std::nullopt;
        headerBytes += line.size() + 2;
        if (line.size() < 12 || std::strncmp(line.c_str(), "HTTP/1.", 7) != 0 ||
            (line[7] != '0' && line[7] != '1') || line[8] != ' ' || (line.size() > 12 && line[12] != ' '))
            return std::nullopt;
        long status = 0;
        for (int k = 9; k < 12; ++k) {
            if (line[k] < '0' || line[k] > '9')
                return std::nullopt;
            status = status * 10 + (line[k] - '0');
        }
        if (status < 100 || status == 101)
            return std::nullopt;
        std::optional<std::size_t> length;
        bool chunked = false, sawCoding = false;
        for (;;) {
            got = nextLine(line);
            if (got != Line::Ok)
                return got == Line::Cut ? std::optional<Reference>(Reference{false, status, {}, 0})
                                        : std::nullopt;
            headerBytes += line.size() + 2;
            if (line.empty())
                break;
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0 || line.find_first_of(" \t") < colon)
                return std::nullopt;
            const std::string name = LowerText(line.substr(0, colon));
            const std::string value = TrimBlanks(line.substr(colon + 1));
            if (name == "content-length") {
                if (length || value.empty() || value.size() > 15 ||
                    value.find_first_not_of("0123456789") != std::string::npos)
                    return std::nullopt;
                length = std::strtoull(value.c_str(), nullptr, 10);
            } else if (name == "transfer-encoding") {
                if (sawCoding || LowerText(value) != "chunked")
                    return std::nullopt;
                sawCoding = chunked = true;
            }
        }
        if (headerBytes > THttpAnswerReader::kMaxHeader / 2 || (chunked && length))
            return std::nullopt;
        if (status < 200) {
            if (++interim > THttpAnswerReader::kMaxInterim)
                return std::nullopt;
            continue;
        }
        if (status == 204 || status == 304)
            return Reference{true, status, {}, at};
        if (length) {
            if (text.size() - at < *length)
                return Reference{false, status, {}, 0};
            return Reference{true, status, text.substr(at, *length), at + *length};
        }
        if (!chunked)
            return Reference{true, status, text.substr(at), text.size()};
        std::string body;
        for (;;) {
            got = nextLine(line);
            if (got != Line::Ok || line.size() > 1000)
                return got == Line::Cut ? std::optional<Reference>(Reference{false, status, {}, 0})
                                        : std::nullopt;
            const std::size_t digits = line.find_first_not_of("0123456789abcdefABCDEF");
            const std::size_t end = digits == std::string::npos ? line.size() : digits;
            if (end == 0 || end > 15)
                return std::nullopt;
            const std::string rest = TrimBlanks(line.substr(end));
            if (!rest.empty() && rest[0] != ';')
                return std::nullopt;
            const std::size_t size = std::strtoull(line.substr(0, end).c_str(), nullptr, 16);
            if (size == 0)
                break;
            if (text.size() - at < size)
                return Reference{false, status, {}, 0};
            body += text.substr(at, size);
            at += size;
            got = nextLine(line);
            if (got != Line::Ok || !line.empty())
                return got == Line::Cut ? std::optional<Reference>(Reference{false, status, {}, 0})
                                        : std::nullopt;
        }
        // Trailers, up to an empty line.
        for (;;) {
            got = nextLine(line);
            if (got != Line::Ok)
                return got == Line::Cut ? std::optional<Reference>(Reference{false, status, {}, 0})
                                        : std::nullopt;
            headerBytes += line.size() + 2;
            if (headerBytes > THttpAnswerReader::kMaxHeader / 2)
                return std::nullopt;
            if (line.empty())
                return Reference{true, status, body, at};
        }
    }
}

// The reader against the plain reading, whole text at once, then the end of the connection.
void MatchPlainReading(const std::string& text, std::size_t cap) {
    const std::optional<Reference> ref = ReadPlainly(text);
    if (!ref)
        return;
    THttpAnswerReader reader(cap, true);
    reader.Feed(text.data(), text.size());
    reader.End();
    if (!ref->whole) {
        Require(reader.State() != THttpAnswerReader::TState::Done);
        return;
    }
    if (cap != 0 && ref->body.size() > cap) {
        Require(reader.State() == THttpAnswerReader::TState::TooLarge);
        return;
    }
    Require(reader.State() == THttpAnswerReader::TState::Done);
    Require(reader.Status() == ref->status);
    Require(reader.Body() == ref->body);
    Require(reader.Taken() == ref->used);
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
    MatchPlainReading(text, cap);
    return 0;
}
