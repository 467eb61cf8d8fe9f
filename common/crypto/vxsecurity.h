#pragma once

#include "platform/exception.h"

#include <cstddef>
#include <string>
#include <string_view>

// The only door to the ciphers: text in, text out, a fresh cipher object per call, so every
// function may run on any thread at once. Every encrypted value the system stores or sends is
// made here, and its layout is shared by all peers.
//
// Symmetric texts: EncodeData(check text + Blowfish-CBC cipher text), where the check text is the
// IV phrase folded to 8 bytes as 16 upper-case hex digits followed by kCheckSeparator. The check
// proves the IV phrase only, not the key.

// Seven characters that end the check text; stored files and peers depend on this exact value.
extern const char kCheckSeparator[];

// A conversation payload that does not inflate within its bound.
class EZDecompressionError : public Exception {
  public:
    using Exception::Exception;
};

// The largest payload a conversation text may inflate to: far above any real message, and a
// bound on what a peer can make this process allocate.
constexpr std::size_t kConversationInflateLimit = 16u * 1024 * 1024;

// SHA-1 as 40 upper-case hex digits.
std::string VXHashString(const std::string& text);

// RSA with 512-bit keys (see rsa.h for the texts). The key is loaded first, so a bad key raises
// the key errors of TRSA even for an empty text; an empty text then gives an empty result.
std::string VXSSLSignString(const std::string& text, const std::string& privateKey);
std::string VXSSLEncodeString(const std::string& text, const std::string& publicKey);
std::string VXSSLDecodeString(const std::string& text, const std::string& privateKey);

// Blowfish-CBC with the first 56 characters of the key and the IV phrase; raw: the cipher bytes
// go into the binary text form as they are, else as XX-base64 text. Empty text gives empty text.
std::string EncodeString(bool check, bool raw, const std::string& text, const std::string& phrase,
                         const std::string& key);
// The reverse. With check on, a wrong IV phrase or a text without the check separator gives an
// empty result (never decrypted unchecked); a right phrase with a wrong key gives garbage.
std::string DecodeString(bool check, bool raw, const std::string& text, const std::string& phrase,
                         const std::string& key);

// Arguments of the discovery service, with the two discovery keys.
std::string VXDiscoveryEncodeString(const std::string& text, const std::string& phrase,
                                    const std::string& key);
std::string VXDiscoveryDecodeString(const std::string& text, const std::string& phrase,
                                    const std::string& key);

// Stored settings and files, with the built-in key and IV phrase.
std::string VXInternalEncodeString(const std::string& text);
std::string VXInternalDecodeString(const std::string& text);

// Peer conversation payloads: "C" + zlib stream when that is shorter than the text (any zlib
// stream reads back the same: chat text gets matches and Huffman codes, base64 blocks of files
// Huffman codes only, chosen by a sample), else "N" + text, then EncodeString with a conversation's two keys.
// Decoding takes at most 10,000,000 characters after the tag and refuses a stream that is corrupt or would
// inflate beyond kConversationInflateLimit (EZDecompressionError), never giving a partial result.
std::string VXConversationEncodeString(const std::string& text, const std::string& phrase,
                                       const std::string& key);
std::string VXConversationDecodeString(std::string_view text, const std::string& phrase,
                                       const std::string& key);
// The room VXConversationEncodeInto leaves in out after the text, for the closing tags the
// envelope writes next.
inline constexpr std::size_t kConversationClosingRoom = 64;
// VXConversationEncodeString's text appended to out (an envelope being written); out grows once,
// to the text and kConversationClosingRoom bytes more.
void VXConversationEncodeInto(const std::string& text, const std::string& phrase, const std::string& key,
                              std::string& out);

// A new 512-bit key pair; true when both texts were made.
bool VXCreateKeyPair(std::string& privateKey, std::string& publicKey);
