#pragma once

#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/crypto/vxsecurity.h"
#include "common/services/urldirectory.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "network/discoverylink.h"
#include "network/discoveryserverif.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "tests/common/support/rsa_vectors.h"
#include "tests/support/standinhome.h"
#include "tests/support/testhome.h"
#include "tools/standin/standin.h"

#include <gtest/gtest.h>

#include <string>

namespace discoverytest {

// The local member: its lock box holds this machine id, the fixture key pair and two discovery
// keys, as registration would have left them.
inline const char kMachineId[] = "0EB74335";
inline const char kKey1[] = "Ph4se-one-of-the-discovery-keys-0123456789abcdefghijklmnopqrst!uv";
inline const char kKey2[] = "K3y-two-of-the-discovery-keys-0123456789abcdefghijklmnopqrstu#vwx";
inline const char kValidation[] = "validation text";

// A member the stand-in knows besides the local one, with keys of its own.
inline const char kBobMachine[] = "1A2B3C4D";
inline const char kBobKey1[] = "Bob-phrase-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP$";
inline const char kBobKey2[] = "Bob-key-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS%";

inline std::string Log() {
    std::string text;
    platform::ReadWholeFile(DebugLogPath(), text);
    return text;
}

inline bool Logged(const std::string& line) {
    return Log().find(line) != std::string::npos;
}

inline int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The discovery service is found through the stand-in's URL directory, as the program finds it.
class DiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        platform::Registry::WriteString(platform::Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged",
                                        "");
        testsupport::UseStandin(standin);
        WriteLockbox("0", "0");
        Service().SetKeyPair(vectors::kPrivate512, vectors::kPublic512);
        Service().AddAccount({"alice", kMachineId, "alice@example.org", "Alice", "Able", "Leeds", "UK",
                              "<profile about=\"me\" nickname=\"Al\"/>", vectors::kPublic512});
        Service().AddAccount({"bob", kBobMachine, "bob@example.org", "Bob", "Baker", "York", "UK",
                              "<profile about=\"Bob&apos;s\" fullname=\"Bob Baker\" city=\"York\"/>",
                              "BOBKEY"});
        Service().SetKeys(kBobMachine, kBobKey1, kBobKey2);
        Service().SetKeys(kMachineId, kKey1, kKey2); // as a log-in of an earlier run taught them
    }
    void TearDown() override {
        SetDiscoveryConnectionCheck(nullptr);
        SetUrlDirectoryRefreshHook(nullptr);
        // Closed while the stand-in still answers: a closing service may still call it.
        platform::CloseServices();
    }

    // "Users.txt" with the ten lines of the lock box, then the block loaded from it.
    static void WriteLockbox(const std::string& remaining, const std::string& transferred) {
        CloseLockbox();
        const std::string text = std::string("HASH\r\n") + kMachineId + "\r\n" + kValidation + "\r\nSRV\r\n" +
                                 vectors::kPublic512 + "\r\n" + vectors::kPrivate512 + "\r\n" + kKey1 +
                                 "\r\n" + kKey2 + "\r\n" + remaining + "\r\n" + transferred + "\r\n";
        platform::AtomicWriteFile(PathInfo().GetUserFile(), VXInternalEncodeString(text));
        OpenLockbox();
    }

    static std::string SessionFile() { return PathInfo().GetProfilePath() + "/sId.txt"; }
    static bool SessionFileExists() {
        std::string bytes;
        return platform::ReadWholeFile(SessionFile(), bytes);
    }

    // Bob's side, straight through the service interface with his keys.
    std::unique_ptr<IDiscoveryServer> AsBob() {
        return BindDiscoveryServer(false, standin.BaseUrl() + TStandin::kDiscoveryPath);
    }
    static std::string BobEnc(const std::string& text) {
        return VXDiscoveryEncodeString(text, kBobKey1, kBobKey2);
    }
    static std::string BobDec(const std::string& text) {
        return VXDiscoveryDecodeString(text, kBobKey1, kBobKey2);
    }

    // Bob logs on through the interface, so he is on line at the stand-in.
    void LogOnBob(const std::string& address, int port, const std::string& status) {
        const std::string key = Service().PublicKey();
        auto rsa = [&](const std::string& text) { return VXSSLEncodeString(text, key); };
        std::string err;
        ASSERT_NE(AsBob()->Login(rsa(kBobMachine), "SIG", rsa(kBobKey1), rsa(kBobKey2), rsa(address),
                                 rsa(std::to_string(port)), rsa(status), rsa("0"), rsa("TEST"), err),
                  -1);
        std::string p5 = BobEnc(""), p6, p7;
        ASSERT_TRUE(AsBob()->PollDiscovery(kBobMachine, BobEnc(status),
                                           BobEnc("256|" + address + "|" + std::to_string(port)), BobEnc(""),
                                           p5, p6, p7, err));
    }

    TStandinDiscovery& Service() { return standin.Discovery(); }
    int DiscoveryRequests() const { return standin.Requests(TStandin::kDiscoveryPath); }

    TStandin standin;
};

} // namespace discoverytest
