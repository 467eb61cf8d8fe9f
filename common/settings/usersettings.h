#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// The logged-on user of this machine: the named block "QuorvelUserSettings" that every deliverable
// maps (presence text, presence flags sent to the discovery service, the profile version last
// announced, the logged-on and console-locked flags), and TFPUserInfo, which checks a user id and
// password against the lock box's password hash without any network.

// Byte layout of the block. Short string [n]: a length byte and n characters. Shared by every
// deliverable: never change an offset.
namespace usersettingslayout {
constexpr std::size_t kSize = 192;
constexpr std::size_t kStatus = 0; // [80]
constexpr std::size_t kStatusWidth = 80;
constexpr std::size_t kFlags = 84;       // int32
constexpr std::size_t kProfileGuid = 88; // [100]
constexpr std::size_t kProfileGuidWidth = 100;
constexpr std::size_t kConsoleLocked = 189; // byte, 0 or 1
constexpr std::size_t kLoggedOn = 190;      // byte, 0 or 1
} // namespace usersettingslayout

// Bits of the presence flags word; the word travels to the discovery service as it is.
namespace userflags {
constexpr std::int32_t kPassive = 0x08;       // reached through the relay
constexpr std::int32_t kShareContacts = 0x20; // contacts shared with friends
constexpr std::int32_t kShareProfile = 0x40;  // profile may be shared
constexpr std::int32_t kIdle = 0x100;         // no keyboard or mouse activity
// Set at creation and never changed.
constexpr std::int32_t kFixed = 0x01 | 0x02 | 0x04 | 0x10 | 0x80;
} // namespace userflags

// Class methods over the block; plain memory, no lock. Each flag setter changes its bit with one
// atomic operation, so setters in several threads and processes never lose each other's bits.
class TUserSettings {
  public:
    // Maps the block (its creator writes the defaults). Every method opens it on first use.
    static void Open();
    // Unmaps the block (module end; tests between homes).
    static void Close();

    static std::string GetStatus();
    static void SetStatus(const std::string& text); // cut to 80 bytes
    static std::string GetProfileGuid();
    static void SetProfileGuid(const std::string& text); // cut to 100 bytes
    static std::int32_t GetFlags();
    static void SetPassive(bool value);
    static void SetShareContacts(bool value);
    static bool GetShareContacts();
    static void SetShareProfile(bool value);
    static void SetIdle(bool value);
    static bool GetIdle();
    static bool GetLoggedOn();
    static bool GetConsoleLocked();
    // Written by TFPUserInfo, which mirrors its two flags here.
    static void SetLoggedOn(bool value);
    static void SetConsoleLocked(bool value);
};

// Results of TFPUserInfo::Authenticate (and Logon, Unlock). Shown to the user by the log-in window:
// keep the values.
enum TAuthenticateResult : int {
    arOk = 0,
    arNotRegistered = 1,    // no "Users.txt"
    arEmptyCredentials = 2, // user id or password empty
    arUserIdTooLong = 3,    // more than 40 characters (the sign-up's limit)
    arNoStoredHash = 4,
    arWrongPassword = 5,
};

// The two-character suffixes of the password hash; every deliverable and every stored lock box
// depends on these exact values.
extern const char kSuperUserSuffix[];
extern const char kNormalUserSuffix[];
// VXHashString(userId + password + suffix of the user type).
std::string PasswordHash(const std::string& userId, const std::string& password, bool superUser);

class TFPUserInfo {
  public:
    TFPUserInfo() = default;
    TFPUserInfo(const TFPUserInfo&) = delete;
    TFPUserInfo& operator=(const TFPUserInfo&) = delete;

    // Checked in this order: 1 no "Users.txt"; 4 storedHash empty; 2 user id or password empty;
    // 3 user id longer than 20 bytes; then the super-user hash, then the normal-user hash; 5 when
    // neither matches. On 0 the user is logged on (and the console unlocked) with that hash.
    int Authenticate(const std::string& userId, const std::string& password, const std::string& storedHash);
    // Authenticate against the lock box; on 0 the user id becomes the local user's id.
    int Logon(const std::string& userId, const std::string& password);
    // Authenticate against the hash of the current log-on.
    int Unlock(const std::string& userId, const std::string& password);
    void Lock();
    void LogOff();
    // 1 (nothing changed) when oldPassword is not the current one; else the lock box takes the new
    // hash (an empty newPassword is replaced by a generated one, given back in newPassword) and so
    // does the current log-on, so Unlock then takes the new password only. 0 on success.
    int ChangePassword(const std::string& oldPassword, std::string& newPassword);
    // 12 letters, the first a capital.
    static std::string GenerateRandomPassword();

    std::int32_t GetPort() const { return 0; } // no operation sets it
    std::string GetUserType() const;           // "SuperUser", "NormalUser" or empty
    std::string GetUserHash() const;           // the password hash of the current log-on, or empty
    bool GetLoggedOn() const;
    bool GetConsoleLocked() const;

  private:
    mutable std::mutex lock_;
    std::string heldHash_;
    std::string userType_;
    bool loggedOn_ = false;
    bool consoleLocked_ = false;
};

// The process's TFPUserInfo, made on first use.
TFPUserInfo& FPUserInfo();
// Frees it (module end; tests).
void FreeFPUserInfo();
