#pragma once

#include <string>

// XX-base64: base64 bit grouping (three bytes to four 6-bit values, most significant bits first)
// over the alphabet "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", without
// padding. It is the text form of Blowfish cipher texts and of RSA keys, cipher blocks and
// signatures, so peers and services depend on it byte for byte.

// One byte gives 2 characters, two bytes 3, three bytes 4; the missing low bits are zero.
std::string XXBase64Encode(const std::string& bytes);

// Four characters give three bytes, a trailing group of 2 or 3 characters 1 or 2 bytes, a single
// trailing character nothing; left-over low bits are dropped. A character outside the alphabet
// raises EConvertError "Blowfish: Error converting from Base64 - invalid character".
std::string XXBase64Decode(const std::string& text);
