#pragma once

#include <cstddef>

// A zlib stream (RFC 1950) of one deflate block with Huffman codes made for the text's own byte
// counts, and no matches but those of distance 1 that take runs of one byte (16 bytes and more: a
// sparse file's zeros). Any zlib reader inflates it. Text of few distinct characters and no
// repeats worth finding (base64 above all) shrinks as much as a full deflate would take it, at a
// small part of the cost. A long text's codes come from a sample of its counts; where the stream
// they make is longer than the sample foretold, the text is counted whole and written again.
//
// Writes the stream to out and gives its size, or 0 when it would not fit in outSize bytes (then
// what out holds is undefined: a short text leaves it untouched). An empty text gives 0.
std::size_t HuffmanZlibCompress(const char* text, std::size_t size, char* out, std::size_t outSize);
