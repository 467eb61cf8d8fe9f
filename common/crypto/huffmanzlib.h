#pragma once

#include <cstddef>

// A zlib stream (RFC 1950) of one deflate block with Huffman codes made for the text's own byte
// counts and no matches. Any zlib reader inflates it. Text of few distinct characters and no
// repeats worth finding (base64 above all) shrinks as much as a full deflate would take it, at a
// small part of the cost.
//
// Writes the stream to out and gives its size, or 0 when it would not fit in outSize bytes (then
// out is left untouched). An empty text gives 0.
std::size_t HuffmanZlibCompress(const char* text, std::size_t size, char* out, std::size_t outSize);
