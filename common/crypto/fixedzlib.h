#pragma once

#include <cstddef>

// A zlib stream (RFC 1950) of one deflate block with the fixed Huffman codes of RFC 1951 and the
// repeats found greedily through a hash table sized to the text. There is no code to build and
// nothing kept between calls, so a message of a hundred bytes costs a fraction of a microsecond,
// where a compressor that clears its tables and builds its codes spends microseconds before the
// first byte. Any zlib reader inflates it. A pure function: any thread may call it at any time.
//
// The fixed codes spend 8 bits on a character of plain text (9 above 143), so only the repeats
// shrink a text: right for the requests, replies and chat lines between peers (a few hundred bytes
// of XML whose tags repeat), while longer texts gain more from codes made for their own characters.
//
// Writes the stream to out and gives its size, or 0 when it would not fit in outSize bytes: then
// out may hold the start of a stream, but nothing is ever written at or past out + outSize. An
// empty text gives the 8-byte stream of nothing.
std::size_t FixedZlibCompress(const char* text, std::size_t size, char* out, std::size_t outSize);

// Texts up to this size go to the wire through FixedZlibCompress, longer ones through a compressor
// that makes codes of their own. Measured in bench_crypto on answers' XML and chat text: at 1000
// bytes the fixed codes take 20-35 % more bytes (about 100) and save about 6 us of the 7 us;
// at 2000 the bytes grow by a third to a half (200-300) for the same 6 us, and at 4000 the wire's
// cipher and text form of the extra bytes (some 15 ns each, both sides) cost about what is saved.
constexpr std::size_t kFixedZlibUpTo = 1024;
