#pragma once

#include "platform/exception.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The Blowfish block cipher (64-bit blocks, keys of 1 to 56 bytes) in four chaining modes, with
// the padding and the text forms every stored secret and every peer message relies on.

class EKeyError : public Exception {
  public:
    using Exception::Exception;
};

class EInputError : public Exception {
  public:
    using Exception::Exception;
};

// Values are part of the component's published state.
enum class TCipherMode : std::uint8_t { ECB = 0, CBC = 1, CFB = 2, OFB = 3 };
// smEncode: cipher text as XX-base64 text; smNormal: raw bytes.
enum class TStringMode : std::uint8_t { smEncode = 0, smNormal = 1 };

// The key schedule and the block function.
class TBlowCore {
  public:
    TBlowCore();
    ~TBlowCore();
    TBlowCore(const TBlowCore&) = delete;
    TBlowCore& operator=(const TBlowCore&) = delete;

    // Standard Blowfish key schedule over 1 to 56 key bytes (the length is the caller's check).
    void SetKey(const unsigned char* key, std::size_t length);
    // The schedule of key (1 to 56 bytes, the caller's check), shared: each thread keeps those of
    // its last few keys, and every cipher of that thread under one of them uses the same one, never
    // a copy (a message's cipher lives for one message; making or copying a schedule costs more
    // than a short message).
    static std::shared_ptr<const TBlowCore> SharedSchedule(std::string_view key);

    // One block as its two big-endian halves (left: the first four bytes).
    void EncryptBlock(std::uint32_t& left, std::uint32_t& right) const;
    void DecryptBlock(std::uint32_t& left, std::uint32_t& right) const;

    // Blocks in place, in the given byte layout; `chain` is the 8-byte chain register.
    void EncryptECB(unsigned char* data, std::size_t blocks) const;
    void DecryptECB(unsigned char* data, std::size_t blocks) const;
    void EncryptCBC(unsigned char* data, std::size_t blocks, unsigned char chain[8]) const;
    void DecryptCBC(unsigned char* data, std::size_t blocks, unsigned char chain[8]) const;
    void EncryptCFB(unsigned char* data, std::size_t blocks, unsigned char chain[8]) const;
    void DecryptCFB(unsigned char* data, std::size_t blocks, unsigned char chain[8]) const;
    void CryptOFB(unsigned char* data, std::size_t blocks, unsigned char chain[8]) const;

    // One message of several encrypted in CBC with this key at once: its blocks, its count, its
    // chain register (updated as EncryptCBC does).
    struct TChain {
        unsigned char* data;
        std::size_t blocks;
        unsigned char* chain;
    };
    // The same bytes as EncryptCBC on each chain, but up to eight chains at a time: within one
    // chain each block waits for the one before it, while several chains keep the table loads of
    // the processor busy. For the messages one friend has in flight (EncryptCBCTogether).
    void EncryptCBCChains(TChain* chains, std::size_t count) const;
    // Chains encrypted at once at most.
    static constexpr std::size_t kMaxChains = 8;
    // CBC decryption of this many blocks and more goes through the vector registers where the
    // processor has the extensions for it.
    static constexpr std::size_t kSlicedFrom = 512;

  private:
    // The sixteen rounds of N independent blocks at once, each block one word: see blowfish.cpp.
    template <int N, bool Decrypt, bool Bextr = false> void Rounds(std::uint64_t block[N]) const;
    // N chains at once, as EncryptCBCChains does: the work, and its entries without BMI and with
    // it (taken where the processor has it).
    template <int N, bool Bextr> void ChainGroup(TChain* group) const;
    template <int N> void EncryptChainGroup(TChain* group) const;
    template <int N> void EncryptChainGroupBextr(TChain* group) const;

    std::uint32_t p_[18];
    std::uint32_t s_[4][256];
};

// CBC encryption of data under core's key (key: its bytes), the same bytes as EncryptCBC, done
// together with other threads' messages under the same key that are being encrypted at the same
// time (EncryptCBCChains). The calling thread waits while others encrypt its message.
void EncryptCBCTogether(const TBlowCore& core, std::string_view key, unsigned char* data, std::size_t blocks,
                        unsigned char chain[8]);

class TBlowfish {
  public:
    TBlowfish();
    ~TBlowfish();
    TBlowfish(const TBlowfish&) = delete;
    TBlowfish& operator=(const TBlowfish&) = delete;

    // The key is the bytes of the text, 1 to 56 of them, else EKeyError "Blowfish: Key must be
    // between 1 and 56 bytes". The chain register and the IV flag are left alone.
    void SetKey(const std::string& key);
    // The chain register becomes 8 zero bytes and character i is xor-ed into byte i mod 8, so a
    // long IV phrase folds into an 8-byte IV. Call it again before every new text: the chain
    // register carries the state of the last one.
    void SetIV(const std::string& iv);

    // Pads with 8 - (length mod 8) bytes of that value and transforms every block; the result is
    // XX-base64 text in smEncode, raw bytes in smNormal. Empty for an empty text.
    std::string EncryptString(const std::string& text);
    // The same, in text's own buffer (no copy of a large text; give it 8 bytes of spare capacity
    // and the padding needs no new buffer either).
    std::string EncryptString(std::string&& text);
    // The reverse; the last byte n (1..8) says how many bytes to drop, any other value drops one
    // byte. Less than one block raises EInputError "Blowfish: Input not valid - too short", a
    // length that is not a whole number of blocks "Blowfish: Input not valid - incorrect length".
    std::string DecryptString(const std::string& text);
    // The same, in text's own buffer in smNormal.
    std::string DecryptString(std::string&& text);
    // DecryptString in smNormal of the bytes of text from offset from on, in place: text keeps its
    // first from bytes, then holds the plain text (a long text is not moved). Nothing to decrypt
    // gives nothing; the same errors otherwise.
    void DecryptTail(std::string& text, std::size_t from);
    // EncryptString in smNormal of the bytes of text from offset from on, in place: text keeps its
    // first from bytes, then holds the cipher text (give it 8 bytes of spare capacity for the
    // padding). Nothing to encrypt leaves text as it is.
    void EncryptTail(std::string& text, std::size_t from);
    // The same on the size bytes at data, which has 8 bytes of room after them for the padding:
    // the cipher text's size (a whole number of blocks), or size where there is nothing to
    // encrypt from from on.
    std::size_t EncryptTail(char* data, std::size_t size, std::size_t from);

    // The chain register (CBC only, key and IV set).
    std::string CBCMAC();
    // CBCMAC as 16 upper-case hexadecimal digits; right after SetIV it is the folded IV.
    std::string CBCMACText();

    TCipherMode CipherMode = TCipherMode::ECB;
    TStringMode StringMode = TStringMode::smEncode;
    // CBC encryption of texts of kTogetherBlocks blocks and more goes through EncryptCBCTogether.
    bool EncryptTogether = false;
    static constexpr std::size_t kTogetherBlocks = 2048; // 16 KiB

  private:
    void CheckState() const;
    void Transform(unsigned char* data, std::size_t blocks, bool encrypt);
    // Decrypts whole blocks in place and drops the padding.
    std::string DecryptBlocks(std::string data);
    // Decrypts data from offset from on in place and drops the padding.
    void DecryptFrom(std::string& data, std::size_t from);

    std::shared_ptr<const TBlowCore> core_; // set with the key
    std::string key_;
    bool keySet_ = false;
    bool ivSet_ = false;
    unsigned char chain_[8] = {};
};
