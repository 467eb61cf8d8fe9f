/*
 * Makes random texts by drawing indexes into one character table. Generate first places the
 * capital letter, then the digit and the special character if wanted, and fills the remaining
 * positions last, so the filler can be compared with what is already there. Random words come from
 * a pool refilled from the kernel, and both the pool and the held password are wiped when their
 * owner goes.
 */
#include "common/crypto/bkpwdgen.h"

#include "platform/files.h"

#include <string.h>

#include <cstdint>

namespace {

// Letters 0-51, digits 52-61, special characters 62-71.
const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*.:()/\\%&+";
// Generate uses fixed offsets into the table (52 for digits, 62 for special characters), so its
// order and size must not change alone; the extra 1 is the terminating zero.
static_assert(sizeof kTable == 72 + 1, "72 characters");

// Uniform draws from the kernel's CSPRNG, fetched in batches.
class TDraw {
  public:
    ~TDraw() { explicit_bzero(pool_, sizeof pool_); }

    // A value from lo to hi inclusive, without modulo bias.
    int Between(int lo, int hi) {
        const std::uint32_t span = static_cast<std::uint32_t>(hi - lo + 1);
        // Draws at or above the largest usable multiple of span are thrown away. For a span of 10
        // the limit is 4294967290, so each remainder has equally many values below it.
        const std::uint32_t limit = UINT32_MAX - UINT32_MAX % span;
        std::uint32_t v;
        do
            v = Next();
        while (v >= limit);
        return lo + static_cast<int>(v % span);
    }

  private:
    std::uint32_t Next() {
        if (used_ == kCount) {
            platform::RandomBytes(pool_, sizeof pool_);
            used_ = 0;
        }
        return pool_[used_++];
    }

    static constexpr std::size_t kCount = 64;
    std::uint32_t pool_[kCount] = {};
    // Starting at kCount marks the pool as used up, so the first Next fills it.
    std::size_t used_ = kCount;
};

} // namespace

TBKPwdGen::~TBKPwdGen() {
    explicit_bzero(password_.data(), password_.size());
}

void TBKPwdGen::SetLength(int length) {
    if (length < 3 || length > 65)
        throw EWrongLength("Password length must be between 3 and 65");
    length_ = length;
}

void TBKPwdGen::Generate() {
    TDraw draw;
    const int n = length_;
    std::string text(static_cast<std::size_t>(n), ' ');
    auto at = [&](int pos) -> char& { return text[static_cast<std::size_t>(pos - 1)]; };

    at(1) = kTable[draw.Between(0, 25)];
    // Positions count from 1; 0 means "none" (no digit position when digits are off).
    int digitPos = 0;
    if (Digits) {
        digitPos = draw.Between(2, n);
        at(digitPos) = kTable[52 + draw.Between(0, 8)];
    }
    int specialPos = 0;
    if (Special) {
        // This ends because the length is at least 3: positions 2 to n are two or more, and the
        // digit takes only one.
        do
            specialPos = draw.Between(2, n);
        while (specialPos == digitPos);
        at(specialPos) = kTable[62 + draw.Between(0, 9)];
    }
    const int choices = Digits ? 62 : 52;
    for (int pos = 2; pos <= n; ++pos) {
        if (pos == digitPos || pos == specialPos)
            continue;
        char c;
        // The right-hand neighbour matters only where the digit or special character already
        // stands; elsewhere it is still a space, which the table does not hold.
        do
            c = kTable[draw.Between(0, choices - 1)];
        while (c == at(pos - 1) || (pos < n && c == at(pos + 1)));
        at(pos) = c;
    }
    if (!SmallLetters)
        for (char& c : text)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
    // The old text is wiped before the move, which could otherwise release its buffer with the
    // password still in it.
    explicit_bzero(password_.data(), password_.size());
    password_ = std::move(text);
}

std::string GenerateKey() {
    TBKPwdGen gen;
    gen.SetLength(64);
    gen.Digits = true;
    gen.SmallLetters = true;
    gen.Special = true;
    gen.Generate();
    // The caller gets a copy; the destructor of gen wipes only its own.
    return gen.Password();
}
