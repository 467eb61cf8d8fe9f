/*
 * Keeps the audit log settings in a named block of bytes that several processes map, so a change
 * made by one is seen by the others. Getters and setter reach the bytes through Data(), which
 * builds the block object on first use. The process that creates the block fills it with defaults
 * and then with registry values; a later process reads what is already there. Only the count is
 * ever written back, to the block first and then to the current user's key.
 */
#include "network/logsettings.h"

#include "common/settings/blockfields.h"
#include "common/settings/settingsblock.h"
#include "platform/registry.h"
#include "platform/services.h"

#include <algorithm>
#include <climits>
#include <optional>

using namespace logsettingslayout;
using platform::Hive;
using platform::Registry;
namespace bf = blockfields;

const char kLogSettingsBlock[] = "QuorvelLogSettings";
const char kLogSettingsKey[] = "Software\\Quorvel\\VXlog";

namespace {

std::optional<std::int32_t> ReadRegInteger(Hive hive, const char* name) {
    auto v = Registry::ReadValue(hive, kLogSettingsKey, name);
    if (!v || v->type != platform::RegType::Integer)
        return std::nullopt;
    // Clamped because a plain cast would wrap: 5000000000 gives 2147483647 here, not 705032704.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v->number, INT32_MIN, INT32_MAX));
}

// The creator's start: the defaults, then what the registry holds. Runs before any other process
// can map the block.
void InitialiseBlock(unsigned char* p) {
    bf::WriteByte(p, kLog, 1);
    bf::WriteInt32(p, kLogCount, 0);
    bf::WriteInt32(p, kLogMax, 100);
    if (auto v = ReadRegInteger(Hive::CurrentUser, "LogCount"))
        bf::WriteInt32(p, kLogCount, *v);
    if (auto v = ReadRegInteger(Hive::LocalMachine, "Log"))
        bf::WriteByte(p, kLog, *v != 0 ? 1 : 0);
    if (auto v = ReadRegInteger(Hive::LocalMachine, "LogMax"))
        bf::WriteInt32(p, kLogMax, *v);
}

TSettingsBlock& Block() {
    // Allocated and never deleted, so the object outlives static destruction and Close() can still
    // reach it at process end.
    static auto* block = new TSettingsBlock(kLogSettingsBlock, kSize, &InitialiseBlock);
    return *block;
}

unsigned char* Data() {
    return Block().Data();
}

} // namespace

void TLogSettings::Open() {
    Data();
}

void TLogSettings::Close() {
    Block().Close();
}

bool TLogSettings::GetLog() {
    return bf::ReadByte(Data(), kLog) != 0;
}

std::int32_t TLogSettings::GetLogCount() {
    return bf::ReadInt32(Data(), kLogCount);
}

std::int32_t TLogSettings::GetLogMax() {
    return bf::ReadInt32(Data(), kLogMax);
}

void TLogSettings::SetLogCount(std::int32_t value) {
    bf::WriteInt32(Data(), kLogCount, value);
    Registry::WriteInteger(Hive::CurrentUser, kLogSettingsKey, "LogCount", value);
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeLogSettings(platform::TService::LogSettings, "LogSettings",
                                               &TLogSettings::Close);
} // namespace
