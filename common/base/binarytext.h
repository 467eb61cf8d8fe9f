#pragma once

#include "platform/exception.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The binary text form of byte strings that travel inside XML and datagrams:
// "!" + base64 (standard alphabet, no padding) of [32-bit little-endian length][bytes][zero fill to
// a multiple of 3]. EncodeData("abc") == "!AwAAAGFiYwAA".

// The reverse of a 64-character alphabet: each byte's place in it, 0xFF for a byte outside it. Both
// base64 forms (this one and the XX form of the ciphers) build their decoding table with it.
constexpr std::array<std::uint8_t, 256> ReverseAlphabet(const char (&alphabet)[65]) {
    std::array<std::uint8_t, 256> r{};
    for (auto& v : r)
        v = 0xFF;
    for (int i = 0; i < 64; ++i)
        r[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return r;
}

// Raised by DecodeData for a text that is not well formed.
class EConvertError : public Exception {
  public:
    using Exception::Exception;
};

std::string EncodeData(const std::string& bytes);
// The same appended to out, and the length it takes (a value too long for the form's 32-bit
// length raises EConvertError): a large value is written straight into the text that holds it.
void AppendEncodedData(std::string_view bytes, std::string& out);
std::size_t EncodedDataSize(std::size_t bytes);

// Reads the binary text form, or the older escape form for texts that do not start with "!".
// An empty text gives an empty result. A malformed binary text form (length after "!" not a
// multiple of 4, a character outside the alphabet, fewer than 4 decoded bytes, a length beyond
// the data) raises EConvertError: a corrupt chunk must never pass as an empty value.
std::string DecodeData(const std::string& text);
// The same into out, whose buffer is reused: a reader of many blocks decodes each into the buffer
// of the last. out is left empty when it raises.
void DecodeDataInto(std::string_view text, std::string& out);
