#pragma once

#include "platform/exception.h"

#include <string>

// Raised by TBKPwdGen::SetLength for a length outside 3..65.
class EWrongLength : public Exception {
  public:
    using Exception::Exception;
};

// Random texts over letters, digits and special characters: the discovery keys, the two keys of
// every conversation and generated passwords. Every draw comes from the kernel's CSPRNG.
//
// Generate: position 1 is a capital letter; with Digits one other position holds a digit "0".."8";
// with Special one further position holds one of "*.:()/\%&+"; every other position a letter
// (or, with Digits, a letter or digit) differing from its neighbours; without SmallLetters the
// text is upper-cased at the end.
class TBKPwdGen {
  public:
    TBKPwdGen() = default;
    ~TBKPwdGen();
    TBKPwdGen(const TBKPwdGen&) = delete;
    TBKPwdGen& operator=(const TBKPwdGen&) = delete;

    int Length() const { return length_; }
    // 3 to 65; anything else raises EWrongLength and keeps the length.
    void SetLength(int length);

    bool Digits = true;
    bool Special = false;
    bool SmallLetters = true;

    void Generate();
    // The text made by the last Generate.
    const std::string& Password() const { return password_; }

  private:
    int length_ = 6;
    std::string password_;
};

// A new key of the kind the discovery service and every conversation hold: 64 characters with
// digits, small letters and one special character, by the rules above.
std::string GenerateKey();
