#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The lock box keeps the account's credentials and keys: the password hash, the machine id and the
// validation string received at registration, the registration service's public key, the user's
// own key pair, the two discovery keys and the transfer allowance counters. It lives in the named
// block "QuorvelLockbox" that every deliverable maps, and is kept in "Users.txt" of the System
// folder: VXInternalEncodeString of ten lines, each ended by CR LF (Password, ImageHash,
// ValidationString, server key, own public key, own private key, DiscoveryKey1, DiscoveryKey2,
// DataRemaining, TransferredSincePoll). The file is only ever replaced whole (temporary file,
// flush, rename; mode 0600), under the named mutex "LockboxMutex".

// Byte layout of the block. Short string [n]: a length byte and n characters; char[n]: n bytes
// holding a zero-terminated text of at most n - 1 characters. Shared by every deliverable: never
// change an offset.
namespace lockboxlayout {
constexpr std::size_t kSize = 2832;
constexpr std::size_t kPassword = 0;                // [80]
constexpr std::size_t kImageHash = 81;              // [20]
constexpr std::size_t kValidationString = 102;      // [255]
constexpr std::size_t kServerKey = 358;             // char[701]
constexpr std::size_t kPublicKey = 1059;            // char[701]
constexpr std::size_t kPrivateKey = 1760;           // char[901]
constexpr std::size_t kDiscoveryKey1 = 2661;        // [80]
constexpr std::size_t kDiscoveryKey2 = 2742;        // [80]
constexpr std::size_t kDataRemaining = 2824;        // int32
constexpr std::size_t kTransferredSincePoll = 2828; // int32

constexpr std::size_t kPasswordWidth = 80;
constexpr std::size_t kImageHashWidth = 20;
constexpr std::size_t kValidationWidth = 255;
constexpr std::size_t kKeyFieldSize = 701; // server key and own public key
constexpr std::size_t kPrivateKeyFieldSize = 901;
constexpr std::size_t kDiscoveryKeyWidth = 80;
static_assert(kTransferredSincePoll + 4 == kSize);
} // namespace lockboxlayout

// Stores the decoded text of "Users.txt" into a view of the block: lines 1 to 8 into the texts
// (each cut to its field), lines 9 and 10, when there are more than 8, into the counters (0 when
// not a number). Lines end with CR LF, LF or CR. Raises when the text ends before line 8, or at
// line 9; the fields stored until then keep their values.
void LoadLockboxText(unsigned char* block, const std::string& text);

// DataRemaining when nothing was loaded.
constexpr std::int32_t kDataRemainingUnknown = 0x40000000;

// Makes a key pair (private, public); true when both texts were made. VXCreateKeyPair unless a test
// installs fixture keys.
using TKeyPairMaker = std::function<bool(std::string& privateKey, std::string& publicKey)>;
void SetKeyPairMaker(TKeyPairMaker maker);

class TLockbox {
  public:
    // sender, whole days between the server time and now, remaining allowance, allowance total.
    using TChangeEvent =
        std::function<void(TLockbox* sender, int days, std::int32_t remaining, std::int32_t allowance)>;

    ~TLockbox();
    TLockbox(const TLockbox&) = delete;
    TLockbox& operator=(const TLockbox&) = delete;

    TChangeEvent OnChange;

    std::string GetPassword();
    std::string GetImageHash();
    std::string GetValidationString();
    std::string GetPublicKey();  // up to 700 characters
    std::string GetPrivateKey(); // up to 900 characters
    std::string GetDiscoveryKey1();
    std::string GetDiscoveryKey2();
    std::int32_t GetDataRemaining();
    std::int32_t GetTransferredSincePoll(); // under "LockboxMutex"

    // Each setter stores its value and rewrites the file.
    void SetPassword(const std::string& hash);
    void SetDataRemaining(std::int32_t n);
    // Also calls OnChange when it is assigned.
    void SetTransferredSincePoll(std::int32_t n);
    // The usage counter is shared by every process and thread that moves a friend's bytes and by
    // the discovery poll that reports it: both of these change it under "LockboxMutex" in one step
    // (read, change, write the file), and call OnChange after the lock is released.
    // Adds bytes (a negative count adds nothing); the 32-bit counter stops at its largest value
    // instead of turning over.
    void AddTransferredSincePoll(std::int64_t bytes);
    // Takes off what a poll reported (never going below 0): bytes counted while the poll's call
    // was on its way stay for the next poll.
    void DeductTransferredSincePoll(std::int32_t reported);
    // For tests: called on the thread that has just read the usage counter and has not yet
    // written what it made of it (Add and Deduct inside their lock, GetTransferredSincePoll after
    // its read), so a test can hold a reader there while another thread changes the counter.
    // Never set by the program: the cost is one atomic load per read.
    using TCounterReadHook = void (*)();
    static void SetCounterReadHook(TCounterReadHook hook);

    // Account registration: stores the password hash, the validation string, this machine's id, the
    // server key and the own key pair (the one the key thread made; the one in the block when there
    // was no key thread; a new one made here when neither exists), writes the file and makes new
    // discovery keys. Raises, and stores nothing, when no key pair can be made. Line breaks are
    // taken out of the texts, since each is one line of the file.
    void Populate(const std::string& passwordHash, const std::string& validationString,
                  const std::string& serverKey);
    // Two new 64-character keys (letters, digits, one special character), then the file.
    void CreateDiscoveryKeys();

    // The block from the file, and the file from the block, under "LockboxMutex".
    void FromLockBox();
    void ToLockBox();

  private:
    friend TLockbox& Lockbox();
    TLockbox();
    // Stores the counter and writes the file; the caller holds "LockboxMutex" or takes it here.
    void StoreTransferred(std::int32_t n);
    void NotifyTransferred(std::int32_t n);
};

// The lock box, made on first use. Made in a process that finds no "Users.txt", it starts making
// the key pair in the background at once, so that it is ready (or nearly) when registration calls
// Populate.
TLockbox& Lockbox();

// Maps the block (the process that creates it loads the file). Every use opens it; this is for
// start-up.
void OpenLockbox();
// Module end (and tests between homes): frees the lock box (after its key thread ended), unmaps the
// block, frees the mutex and forgets the key texts.
void CloseLockbox();
