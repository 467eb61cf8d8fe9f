#pragma once

#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/settings/guisettings.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/sharedmemory.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace settingstest {

// Every settings test starts installed, with the debug log switched on, and leaves no block mapped
// and no process-wide object behind for the next test's home.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        ResetPathInfo();
        PathInfo();
        platform::Registry::WriteString(platform::Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged",
                                        "");
    }
    void TearDown() override { CloseAll(); }

    static void CloseAll() {
        CloseLockbox();
        FreeFPUserInfo();
        TUserSettings::Close();
        TTransportSettings::Close();
        SetKeyPairMaker(nullptr);
        SetUrlDirectoryRefreshHook(nullptr);
        TGUISettings::Reset();
    }

    static std::string Log() {
        std::string text;
        platform::ReadWholeFile(DebugLogPath(), text);
        return text;
    }
};

// A second view of a block, to look at its bytes.
class RawBlock {
  public:
    RawBlock(const std::string& name, std::size_t size) { block_.Open(name, size); }
    unsigned char* Bytes() const { return static_cast<unsigned char*>(block_.Data()); }
    std::int32_t Int32(std::size_t offset) const {
        std::int32_t v;
        std::memcpy(&v, Bytes() + offset, 4);
        return v;
    }
    double Double(std::size_t offset) const {
        double v;
        std::memcpy(&v, Bytes() + offset, 8);
        return v;
    }
    // The short string at offset: its length byte and that many characters.
    std::string Short(std::size_t offset) const {
        return std::string(reinterpret_cast<const char*>(Bytes() + offset + 1), Bytes()[offset]);
    }
    std::string CharField(std::size_t offset) const {
        return reinterpret_cast<const char*>(Bytes() + offset);
    }

  private:
    platform::SharedMemory block_;
};

} // namespace settingstest
