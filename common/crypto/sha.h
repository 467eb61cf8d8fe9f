#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// SHA-1 (and the first published SHA, SHA-0, which lacks the one-bit rotation in the message
// schedule). One digest: Init, any number of Update/UpdateString, Final, DigestText, Reset.

// Values are part of the component's published state.
enum class THashType : std::uint8_t { htSHA1 = 0, htSHA = 1 };

class TSHA {
  public:
    TSHA();
    ~TSHA();
    TSHA(const TSHA&) = delete;
    TSHA& operator=(const TSHA&) = delete;

    void Init();
    void Update(const void* buffer, std::size_t count);
    // All bytes of the text, no terminator and no length prefix.
    void UpdateString(const std::string& text);
    // Pads, stores the 20-byte digest and wipes the chaining values, counters and work area.
    void Final();
    // The digest as 40 upper-case hexadecimal digits.
    std::string DigestText() const;
    void Reset();

    THashType HashType = THashType::htSHA1;

  private:
    void Transform(const unsigned char* blocks, std::size_t count);

    std::uint32_t h_[5] = {};
    std::uint32_t countLow_ = 0;
    std::uint32_t countHigh_ = 0;
    unsigned char partial_[64] = {};
    unsigned char digest_[20] = {};
};
