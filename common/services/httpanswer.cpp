#include "common/services/httpanswer.h"

#include "common/base/textutils.h"

#include <algorithm>
#include <cstring>

// The framing rules below name their section of RFC 9112 (HTTP/1.1), or of RFC 9110 (HTTP
// semantics) where the rule is not HTTP/1.1's alone.

namespace {

// The most an announced length reserves at once: a longer body still arrives, growing as it comes.
constexpr std::size_t kMaxReserved = 16 * 1024 * 1024;
// Decimal digits of a Content-Length, hex digits of a chunk size: more would pass any cap.
constexpr std::size_t kMaxLengthDigits = 15;
// A chunk's size line with its extensions, or the line end after its data, at most.
constexpr std::size_t kMaxChunkLine = 4096;

// OWS, BWS: a space or a horizontal tab (RFC 9110 5.6.3).
bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string Trimmed(const std::string& text, std::size_t from, std::size_t to) {
    while (from < to && IsSpace(text[from]))
        ++from;
    while (to > from && IsSpace(text[to - 1]))
        --to;
    return text.substr(from, to - from);
}

// Whether the comma-separated list holds token (letter case aside; RFC 9110 5.6.1 lists, 7.6.1 the
// Connection options).
bool HasToken(const std::string& lowerList, const char* token) {
    std::size_t from = 0;
    while (from <= lowerList.size()) {
        std::size_t comma = lowerList.find(',', from);
        if (comma == std::string::npos)
            comma = lowerList.size();
        if (Trimmed(lowerList, from, comma) == token)
            return true;
        from = comma + 1;
    }
    return false;
}

} // namespace

THttpAnswerReader::THttpAnswerReader(std::size_t maxBody, bool keepBody)
    : maxBody_(maxBody), keepBody_(keepBody) {}

// Persistence (RFC 9112 9.3): "close" ends the connection; HTTP/1.1 persists, HTTP/1.0 only with
// "keep-alive". Only an answer whose end the connection did not mark leaves it usable: a known
// length, chunks, or no body (9.3, 6.3).
bool THttpAnswerReader::KeepAlive() const {
    return state_ == TState::Done && !closeAsked_ && (!http10_ || keepAliveAsked_) && !otherCoding_ &&
           (chunked_ || lengthKnown_ || status_ == 204 || status_ == 304);
}

void THttpAnswerReader::Fail(TProblem problem) {
    state_ = TState::Failed;
    problem_ = problem;
}

// Moves bytes up to and with the next LF into line (without the line end); true once a line is whole.
// A line ends with CRLF or, as a recipient may take it, a bare LF with the CR before it dropped
// (RFC 9112 2.2). The bounds count every byte of a line as it comes, so a line with no end cannot
// grow without bound: the header section (RFC 9110 5.4 lets a client refuse what is larger than it
// will take), and a chunk's size line and the line end after its data, each.
bool THttpAnswerReader::TakeLine(const char* data, std::size_t size, std::size_t& i, std::string& line) {
    const void* lf = std::memchr(data + i, '\n', size - i);
    const std::size_t end =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
    const std::size_t n = end - i;
    if (phase_ == TPhase::ChunkSize || phase_ == TPhase::ChunkEnd) {
        // A chunk's lines are bounded each: a body of many chunks is no longer a header.
        if (line.size() + n > kMaxChunkLine) {
            Fail(TProblem::Malformed);
            return false;
        }
    } else {
        headerBytes_ += n + (lf != nullptr ? 1 : 0);
        if (headerBytes_ > kMaxHeader) {
            Fail(TProblem::HeaderTooLong);
            return false;
        }
    }
    line.append(data + i, n);
    i = lf != nullptr ? end + 1 : end;
    if (lf == nullptr)
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

std::size_t THttpAnswerReader::Feed(const char* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size && state_ == TState::Reading) {
        switch (phase_) {
        case TPhase::Length:
        case TPhase::ChunkData: {
            const std::size_t n = std::min(left_, size - i);
            TakeBody(data + i, n);
            i += n;
            left_ -= n;
            if (state_ == TState::Reading && left_ == 0) {
                if (phase_ == TPhase::Length)
                    state_ = TState::Done;
                else
                    phase_ = TPhase::ChunkEnd;
            }
            break;
        }
        case TPhase::UntilClose:
            // Everything up to the connection's end (RFC 9112 6.3, rule 8).
            TakeBody(data + i, size - i);
            i = size;
            break;
        default: {
            if (!TakeLine(data, size, i, line_))
                break;
            std::string line;
            line.swap(line_);
            switch (phase_) {
            case TPhase::StatusLine:
                OnStatusLine(line);
                break;
            case TPhase::Headers:
                if (line.empty())
                    OnHeaderEnd();
                else
                    OnHeaderLine(line);
                break;
            case TPhase::ChunkSize:
                OnChunkSize(line);
                break;
            case TPhase::ChunkEnd:
                // chunk-data is followed by its line end, nothing else (RFC 9112 7.1).
                if (line.empty())
                    phase_ = TPhase::ChunkSize;
                else
                    Fail(TProblem::Malformed);
                break;
            case TPhase::Trailers:
                // The trailer section ends with an empty line (RFC 9112 7.1.2).
                if (line.empty())
                    state_ = TState::Done;
                break;
            default:
                break;
            }
        }
        }
    }
    taken_ += i;
    return i;
}

// An answer whose end the connection marks is whole now; any other that ends with the connection
// is incomplete (RFC 9112 8).
void THttpAnswerReader::End() {
    if (state_ != TState::Reading)
        return;
    if (phase_ == TPhase::UntilClose)
        state_ = TState::Done;
    else
        Fail(TProblem::Partial);
}

// The status line (RFC 9112 4): HTTP-version SP status-code SP [ reason-phrase ], the version
// "HTTP/1.0" or "HTTP/1.1" (2.3), the code three digits (RFC 9110 15: 100 and above). The reason
// is not looked at (4); a line that ends after the code is taken too.
void THttpAnswerReader::OnStatusLine(const std::string& line) {
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || (line[7] != '0' && line[7] != '1') ||
        line[8] != ' ' || (line.size() > 12 && line[12] != ' ')) {
        Fail(TProblem::Malformed);
        return;
    }
    long status = 0;
    for (std::size_t k = 9; k < 12; ++k) {
        if (line[k] < '0' || line[k] > '9') {
            Fail(TProblem::Malformed);
            return;
        }
        status = status * 10 + (line[k] - '0');
    }
    if (status < 100) {
        Fail(TProblem::Malformed);
        return;
    }
    status_ = status;
    http10_ = line[7] == '0';
    closeAsked_ = keepAliveAsked_ = chunked_ = otherCoding_ = lengthKnown_ = false;
    length_ = 0;
    phase_ = TPhase::Headers;
}

// A field line (RFC 9112 5): field-name ":" OWS field-value OWS, the name's letter case aside.
// Only the fields that frame the answer or say whether the connection persists are read.
void THttpAnswerReader::OnHeaderLine(const std::string& line) {
    // A line that begins with white space (an obsolete folded line, RFC 9112 5.2, or white space
    // before the first field, 2.2) is passed over without further processing. 5.2 would join a
    // folded piece to its field with a space; the servers this road reads write the fields that
    // frame an answer on one line each.
    if (IsSpace(line[0]))
        return;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
        Fail(TProblem::Malformed);
        return;
    }
    // White space before the colon is not HTTP's (RFC 9112 5.1); it is dropped, as a proxy drops it.
    const std::string name = AsciiLower(Trimmed(line, 0, colon));
    const std::string value = Trimmed(line, colon + 1, line.size());
    if (name == "content-length") {
        // Content-Length = 1*DIGIT (RFC 9112 6.2); one that is not, or two that differ, leave the
        // framing unknown: an unrecoverable error (6.3, rule 5).
        if (value.empty() || value.size() > kMaxLengthDigits ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            Fail(TProblem::Malformed);
            return;
        }
        const std::size_t length = std::stoull(value);
        // Two lengths that differ leave the framing to a guess: refused.
        if (lengthKnown_ && length != length_) {
            Fail(TProblem::Malformed);
            return;
        }
        lengthKnown_ = true;
        length_ = length;
    } else if (name == "transfer-encoding") {
        // The codings in the order applied (RFC 9112 6.1): only a final "chunked" frames the body.
        const std::string codings = AsciiLower(value);
        const std::size_t comma = codings.rfind(',');
        const std::string last = Trimmed(codings, comma == std::string::npos ? 0 : comma + 1, codings.size());
        if (last == "chunked")
            chunked_ = true;
        else
            otherCoding_ = true;
    } else if (name == "connection") {
        // The connection options (RFC 9110 7.6.1), for persistence (RFC 9112 9.3).
        const std::string tokens = AsciiLower(value);
        closeAsked_ = closeAsked_ || HasToken(tokens, "close");
        keepAliveAsked_ = keepAliveAsked_ || HasToken(tokens, "keep-alive");
    }
}

// The end of the header section (RFC 9112 2.1, an empty line): how long the body is (6.3).
void THttpAnswerReader::OnHeaderEnd() {
    if (status_ < 200) {
        // An interim answer (RFC 9110 15.2): the final one follows, with a header of its own, and a
        // client reads one or more of them even unasked. A switch of protocols (101, 15.2.2) was
        // never asked for: this reader does not take it.
        if (status_ == 101) {
            Fail(TProblem::Malformed);
            return;
        }
        // Their header bytes count on with the final answer's: interim answers without end are
        // a header without end.
        if (++interim_ > kMaxInterim) {
            Fail(TProblem::HeaderTooLong);
            return;
        }
        phase_ = TPhase::StatusLine;
        return;
    }
    // No body after 1xx, 204 and 304 (RFC 9112 6.3, rule 1). No HEAD or CONNECT is sent on this road.
    if (status_ == 204 || status_ == 304) {
        state_ = TState::Done;
        return;
    }
    if (chunked_ && !otherCoding_) {
        // A length beside the chunks is not the body's: the chunks frame it (RFC 9112 6.3, rules 3
        // and 4).
        lengthKnown_ = false;
        phase_ = TPhase::ChunkSize;
        return;
    }
    if (otherCoding_ || !lengthKnown_) {
        // Framed by the end of the connection alone: codings with another last (RFC 9112 6.3, rule
        // 4), or no length at all (rule 8).
        lengthKnown_ = false;
        phase_ = TPhase::UntilClose;
        return;
    }
    // As many bytes as the length says (RFC 9112 6.3, rule 6).
    if (maxBody_ != 0 && length_ > maxBody_) {
        state_ = TState::TooLarge;
        return;
    }
    if (keepBody_)
        body_.reserve(std::min(length_, kMaxReserved));
    left_ = length_;
    phase_ = TPhase::Length;
    if (left_ == 0)
        state_ = TState::Done;
}

// A chunk's size line (RFC 9112 7.1): chunk-size = 1*HEXDIG, then maybe extensions after ";" with
// white space before it (7.1.1: BWS), not looked at. A size of 0 is the last chunk; the trailer
// fields that follow it (7.1.2) are passed over up to the empty line.
void THttpAnswerReader::OnChunkSize(const std::string& line) {
    std::size_t size = 0, digits = 0;
    std::size_t k = 0;
    for (; k < line.size(); ++k) {
        const int d = HexDigitValue(line[k]);
        if (d < 0)
            break;
        if (++digits > kMaxLengthDigits) {
            Fail(TProblem::Malformed);
            return;
        }
        size = size * 16 + static_cast<std::size_t>(d);
    }
    while (k < line.size() && IsSpace(line[k]))
        ++k;
    if (digits == 0 || (k < line.size() && line[k] != ';')) {
        Fail(TProblem::Malformed);
        return;
    }
    if (size == 0) {
        phase_ = TPhase::Trailers;
        return;
    }
    if (maxBody_ != 0 && (size > maxBody_ || bodyBytes_ > maxBody_ - size)) {
        state_ = TState::TooLarge;
        return;
    }
    left_ = size;
    phase_ = TPhase::ChunkData;
}

void THttpAnswerReader::TakeBody(const char* data, std::size_t n) {
    if (maxBody_ != 0 && (n > maxBody_ || bodyBytes_ > maxBody_ - n)) {
        state_ = TState::TooLarge;
        return;
    }
    bodyBytes_ += n;
    if (keepBody_)
        body_.append(data, n);
}
