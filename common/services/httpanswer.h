#pragma once

#include <cstddef>
#include <string>

// The answer to one HTTP/1.x request, read as its bytes arrive: the status line, the header lines
// and a body framed by its Content-Length, by chunks, or by the end of the connection. Interim
// answers (1xx) are passed over, a few at most. Whoever answers is not trusted: the header is
// bounded, every length is checked before it is used, and a body past the cap stops the reading.
// Line ends are CRLF or a bare LF.
class THttpAnswerReader {
  public:
    enum class TState {
        Reading,  // more bytes are needed
        Done,     // the answer is whole
        Failed,   // not an answer this reader takes (Problem says why)
        TooLarge, // the body passed the cap
    };
    enum class TProblem {
        None,
        Malformed,     // a status line, header, chunk size or framing that is not HTTP/1.x
        HeaderTooLong, // more than kMaxHeader bytes of header, the interim answers' included, or
                       // more than kMaxInterim interim answers
        Partial,       // the connection ended inside the answer
    };

    // The header sections of one answer at most, with those of its interim answers (a server
    // sends one or two: "100 Continue", "103 Early Hints"; more only holds the reader).
    static constexpr std::size_t kMaxHeader = 100 * 1024;
    static constexpr int kMaxInterim = 8;

    // maxBody: 0 for none. keepBody false: the body is counted against the cap, not kept.
    THttpAnswerReader(std::size_t maxBody, bool keepBody);

    // Takes bytes of the connection; returns how many belong to this answer (all of them while
    // Reading; once Done, what follows belongs to no answer asked for).
    std::size_t Feed(const char* data, std::size_t size);
    // The connection ended: an answer framed by the end is whole now, any other is Partial.
    void End();

    TState State() const { return state_; }
    TProblem Problem() const { return problem_; }
    // The status of the final answer's status line; 0 until one was read.
    long Status() const { return status_; }
    // True once Done when the connection may carry another request.
    bool KeepAlive() const;
    // Bytes taken so far (any at all tells an answer that began from none).
    std::size_t Taken() const { return taken_; }
    std::string& Body() { return body_; }

  private:
    enum class TPhase { StatusLine, Headers, Length, ChunkSize, ChunkData, ChunkEnd, Trailers, UntilClose };

    void Fail(TProblem problem);
    bool TakeLine(const char* data, std::size_t size, std::size_t& i, std::string& line);
    void OnStatusLine(const std::string& line);
    void OnHeaderLine(const std::string& line);
    void OnHeaderEnd();
    void OnChunkSize(const std::string& line);
    void TakeBody(const char* data, std::size_t n);

    const std::size_t maxBody_;
    const bool keepBody_;
    TState state_ = TState::Reading;
    TProblem problem_ = TProblem::None;
    TPhase phase_ = TPhase::StatusLine;
    std::string line_;
    std::size_t headerBytes_ = 0;
    int interim_ = 0;
    std::size_t taken_ = 0;
    std::size_t bodyBytes_ = 0;
    std::size_t left_ = 0; // of the body (Length) or of the chunk (ChunkData)
    long status_ = 0;
    bool http10_ = false;
    bool closeAsked_ = false;
    bool keepAliveAsked_ = false;
    bool chunked_ = false;
    bool otherCoding_ = false;
    bool lengthKnown_ = false;
    std::size_t length_ = 0;
    std::string body_;
};
