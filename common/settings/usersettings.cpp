/*
 * Keeps a user's status, profile id, flags and log-on state in a named settings block, and checks
 * passwords for log-on, console unlock and password change. TUserSettings reads and writes the
 * block's fields, while TFPUserInfo holds the accepted password hash and user type under its own
 * mutex and mirrors its log-on state into the block. Logon checks against the hash in the lockbox;
 * Unlock and ChangePassword check against the hash held since the last success, so a log-on has to
 * come first.
 */
#include "common/settings/usersettings.h"

#include "common/base/pathinfo.h"
#include "common/crypto/bkpwdgen.h"
#include "common/crypto/vxsecurity.h"
#include "common/settings/blockfields.h"
#include "common/settings/lockbox.h"
#include "common/settings/settingsblock.h"
#include "common/settings/transportsettings.h"
#include "platform/services.h"

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>

using namespace usersettingslayout;
namespace bf = blockfields;

// The suffix is part of the hashed text, so changing either one makes every stored hash of that
// user type stop matching.
const char kSuperUserSuffix[] = "$S";
const char kNormalUserSuffix[] = "$N";

namespace {

const char kBlockName[] = "QuorvelUserSettings";
const char kSuperUser[] = "SuperUser";
const char kNormalUser[] = "NormalUser";
// The sign-up wizard and the registration service take user ids of up to 40 characters; the log-on
// takes every id they made.
constexpr std::size_t kMaxUserIdLength = 40;

// Characters, not bytes: continuation bytes of UTF-8 are not counted.
std::size_t CharacterCount(const std::string& text) {
    // For example, the two bytes C3 A9 give 1: C3 masks to C0 and is counted, A9 masks to 80 and
    // is skipped.
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

void InitialiseBlock(unsigned char* p) {
    bf::WriteShortString(p, kStatus, kStatusWidth, "Available");
    bf::WriteInt32(p, kFlags, userflags::kFixed);
}

// instanceLock guards only the creation and release of userInfo; the object's own state has a
// separate lock.
struct Module {
    TSettingsBlock block{kBlockName, kSize, &InitialiseBlock};

    std::mutex instanceLock;
    std::unique_ptr<TFPUserInfo> userInfo;
};

// The module is never deleted, so it remains usable by code that runs while static objects are
// being destroyed at exit.
Module& M() {
    static auto* m = new Module();
    return *m;
}

unsigned char* Data() {
    return M().block.Data();
}

// One atomic read-modify-write of the flags word: a bit set by another thread or process between
// our read and our write would otherwise be lost.
void ChangeFlag(std::int32_t bit, bool on) {
    // With a word of 0101 and the bit 0100, switching off ands with the complement and leaves
    // 0001; switching on again gives 0101. The other bits keep their values either way.
    auto word = bf::Word<std::int32_t>(Data(), kFlags);
    if (on)
        word.fetch_or(bit, std::memory_order_acq_rel);
    else
        word.fetch_and(~bit, std::memory_order_acq_rel);
}

// Any failure of stat counts as absent, including a path that may not be searched.
bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

} // namespace

void TUserSettings::Open() {
    // Every accessor reaches the block through Data as well, so none of them relies on Open having
    // run.
    Data();
}

void TUserSettings::Close() {
    M().block.Close();
}

std::string TUserSettings::GetStatus() {
    return bf::ReadShortString(Data(), kStatus, kStatusWidth);
}
void TUserSettings::SetStatus(const std::string& text) {
    bf::WriteShortString(Data(), kStatus, kStatusWidth, text);
}
std::string TUserSettings::GetProfileGuid() {
    return bf::ReadShortString(Data(), kProfileGuid, kProfileGuidWidth);
}
void TUserSettings::SetProfileGuid(const std::string& text) {
    bf::WriteShortString(Data(), kProfileGuid, kProfileGuidWidth, text);
}
std::int32_t TUserSettings::GetFlags() {
    return bf::ReadInt32(Data(), kFlags);
}
void TUserSettings::SetPassive(bool value) {
    ChangeFlag(userflags::kPassive, value);
}
void TUserSettings::SetShareContacts(bool value) {
    ChangeFlag(userflags::kShareContacts, value);
}
bool TUserSettings::GetShareContacts() {
    return (GetFlags() & userflags::kShareContacts) != 0;
}
void TUserSettings::SetShareProfile(bool value) {
    ChangeFlag(userflags::kShareProfile, value);
}
void TUserSettings::SetIdle(bool value) {
    ChangeFlag(userflags::kIdle, value);
}
bool TUserSettings::GetIdle() {
    return (GetFlags() & userflags::kIdle) != 0;
}
bool TUserSettings::GetLoggedOn() {
    return bf::ReadByte(Data(), kLoggedOn) != 0;
}
bool TUserSettings::GetConsoleLocked() {
    return bf::ReadByte(Data(), kConsoleLocked) != 0;
}
void TUserSettings::SetLoggedOn(bool value) {
    // Changes the shared byte only; TFPUserInfo answers from its own member and does not read this
    // one.
    bf::WriteByte(Data(), kLoggedOn, value ? 1 : 0);
}
void TUserSettings::SetConsoleLocked(bool value) {
    bf::WriteByte(Data(), kConsoleLocked, value ? 1 : 0);
}

// User "ann" with password "pw1" hashes "annpw1$S" as super user and "annpw1$N" as normal user, so
// the matching hash also tells the user type.
std::string PasswordHash(const std::string& userId, const std::string& password, bool superUser) {
    return VXHashString(userId + password + (superUser ? kSuperUserSuffix : kNormalUserSuffix));
}

// The checks run in a fixed order and the first failure decides the result: an empty stored hash
// is reported before empty credentials. A failed attempt changes no state.
int TFPUserInfo::Authenticate(const std::string& userId, const std::string& password,
                              const std::string& storedHash) {
    if (!FileExists(PathInfo().GetUserFile()))
        return arNotRegistered;
    if (storedHash.empty())
        return arNoStoredHash;
    if (userId.empty() || password.empty())
        return arEmptyCredentials;
    // An id of 40 two-byte letters passes although it takes 80 bytes; 41 characters are refused.
    if (CharacterCount(userId) > kMaxUserIdLength)
        return arUserIdTooLong;
    const char* type = nullptr;
    if (PasswordHash(userId, password, true) == storedHash)
        type = kSuperUser;
    else if (PasswordHash(userId, password, false) == storedHash)
        type = kNormalUser;
    else
        return arWrongPassword;
    // Taken only after the hashing. The members and the shared bytes change under one lock, so a
    // concurrent Lock or LogOff cannot leave them disagreeing.
    std::lock_guard<std::mutex> g(lock_);
    heldHash_ = storedHash;
    userType_ = type;
    loggedOn_ = true;
    consoleLocked_ = false;
    TUserSettings::SetLoggedOn(true);
    TUserSettings::SetConsoleLocked(false);
    return arOk;
}

int TFPUserInfo::Logon(const std::string& userId, const std::string& password) {
    const int result = Authenticate(userId, password, Lockbox().GetPassword());
    // Stored only after success, because ChangePassword hashes with this id.
    if (result == arOk)
        TTransportSettings::SetUserId(userId);
    return result;
}

int TFPUserInfo::Unlock(const std::string& userId, const std::string& password) {
    std::string held;
    {
        // Copied in a scope of its own: Authenticate takes the same non-recursive mutex and would
        // deadlock if it were still held.
        std::lock_guard<std::mutex> g(lock_);
        held = heldHash_;
    }
    return Authenticate(userId, password, held);
}

void TFPUserInfo::Lock() {
    std::lock_guard<std::mutex> g(lock_);
    // The held hash stays, as Unlock compares against it.
    consoleLocked_ = true;
    TUserSettings::SetConsoleLocked(true);
}

void TFPUserInfo::LogOff() {
    std::lock_guard<std::mutex> g(lock_);
    loggedOn_ = false;
    consoleLocked_ = false;
    TUserSettings::SetLoggedOn(false);
    TUserSettings::SetConsoleLocked(false);
}

// Returns 0 on success and 1 when no hash is held or the old password does not match; on 1,
// newPassword is untouched.
int TFPUserInfo::ChangePassword(const std::string& oldPassword, std::string& newPassword) {
    std::string held;
    bool superUser;
    {
        std::lock_guard<std::mutex> g(lock_);
        held = heldHash_;
        superUser = userType_ == kSuperUser;
    }
    const std::string userId = TTransportSettings::GetUserId();
    if (held.empty() || PasswordHash(userId, oldPassword, superUser) != held)
        return 1;
    // newPassword is a reference, so the caller receives the generated text through it.
    if (newPassword.empty())
        newPassword = GenerateRandomPassword();
    const std::string hash = PasswordHash(userId, newPassword, superUser);
    // Stored before the held hash is replaced: if this throws, the old password still unlocks the
    // console.
    Lockbox().SetPassword(hash);
    // The current log-on takes the new hash too: unlocking the console then wants the new
    // password, and the old one no longer opens it.
    std::lock_guard<std::mutex> g(lock_);
    heldHash_ = hash;
    return 0;
}

std::string TFPUserInfo::GenerateRandomPassword() {
    TBKPwdGen gen;
    gen.SetLength(12);
    gen.Digits = false;
    gen.Special = false;
    gen.SmallLetters = true;
    gen.Generate();
    return gen.Password();
}

std::string TFPUserInfo::GetUserType() const {
    std::lock_guard<std::mutex> g(lock_);
    // Returns a copy made under the lock, so a later log-on cannot alter the caller's text.
    return userType_;
}

std::string TFPUserInfo::GetUserHash() const {
    std::lock_guard<std::mutex> g(lock_);
    return heldHash_;
}

bool TFPUserInfo::GetLoggedOn() const {
    std::lock_guard<std::mutex> g(lock_);
    return loggedOn_;
}

bool TFPUserInfo::GetConsoleLocked() const {
    std::lock_guard<std::mutex> g(lock_);
    return consoleLocked_;
}

// Creates the object on first use; the lock keeps two threads from each making one. The reference
// is valid until FreeFPUserInfo.
TFPUserInfo& FPUserInfo() {
    Module& m = M();
    std::lock_guard<std::mutex> g(m.instanceLock);
    if (!m.userInfo)
        m.userInfo = std::make_unique<TFPUserInfo>();
    return *m.userInfo;
}

void FreeFPUserInfo() {
    Module& m = M();
    std::lock_guard<std::mutex> g(m.instanceLock);
    m.userInfo.reset();
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
// Only function addresses are handed over, so registering does not itself create the module.
const platform::TServiceEntry closeUserSettings(platform::TService::UserSettings, "UserSettings",
                                                &TUserSettings::Close);
const platform::TServiceEntry closeUserInfo(platform::TService::UserInfo, "UserInfo", &FreeFPUserInfo);
} // namespace
