#pragma once

#include <cstddef>

// A fast reader for the zlib streams our file blocks travel in (HuffmanZlibCompress): deflate
// blocks of literals and of the runs of one byte that matches of distance 1 give, with dynamic or
// fixed codes, any number of them, and stored blocks. Matches of other distances are read too.
// One lookup in its table gives up to three literals, so the two characters of base64 text that
// fit in 12 bits come out of a single lookup.
//
// It answers only where a full inflater (libdeflate) gives the same answer: anything else (an
// incomplete or over-full code, a truncated or corrupt stream, a failed check) gives
// NotHandled, and the caller hands the whole stream to the full inflater, which gives its own
// answer, errors included. A hostile stream costs no more than reading it: the output never
// passes room, nothing is allocated, and nothing is read outside in[0, inSize).
//
// Any thread; nothing is kept between calls but the fixed codes' table, made once.
enum class TLiteralInflate {
    Inflated,   // the whole stream was read: outSize bytes of out hold its text, its check matched
    NoRoom,     // the stream's text (as far as it reads as literals) needs more than room bytes
    NotHandled, // a stream this reader does not answer for: ask the full inflater
};

// Reads the zlib stream at in (inSize bytes; bytes after its trailer are ignored, as zlib's
// readers do) into out (room bytes). outSize is set only on Inflated.
TLiteralInflate LiteralZlibInflate(const char* in, std::size_t inSize, char* out, std::size_t room,
                                   std::size_t& outSize);
