#include "common/settings/machineid.h"

#include "common/base/debuglog.h"
#include "common/base/textutils.h"
#include "platform/files.h"
#include "platform/registry.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace {

const char kMachineKey[] = "Software\\Quorvel";
const char kMachineValue[] = "MachineId";

// The mixing hash. Every deliverable must make the same value from the same facts: the start
// table, the start pattern, the filler and the rounds below are fixed for good.
class TMixer {
  public:
    TMixer() {
        // The start table: a fixed linear congruential sequence.
        std::uint32_t x = 0x2545F491u;
        for (auto& b : pool_) {
            x = x * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(x >> 16);
        }
    }

    void Feed(const std::string& bytes) {
        for (unsigned char b : bytes)
            Feed(b);
    }

    void Feed(std::uint8_t b) {
        pool_[position_] ^= b;
        position_ = static_cast<std::uint8_t>(position_ + 1); // wraps after 255
        state_[count_ / 4] ^= static_cast<std::uint32_t>(b) << (8 * (count_ % 4));
        if (++count_ == 8) {
            Round();
            count_ = 0;
        }
    }

    std::int32_t Finish() {
        while (count_ != 0)
            Feed(static_cast<std::uint8_t>(0xA5 ^ count_));
        // From the last piece to the first, so the first piece takes in the whole pool.
        for (int piece = 31; piece >= 0; --piece) {
            std::uint8_t* p = pool_.data() + piece * 8;
            state_[0] ^= Load(p);
            state_[1] ^= Load(p + 4);
            Round();
            Store(p, state_[0]);
            Store(p + 4, state_[1]);
        }
        return static_cast<std::int32_t>(Load(pool_.data()));
    }

  private:
    static std::uint32_t Rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
    static std::uint32_t Load(const std::uint8_t* p) {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    static void Store(std::uint8_t* p, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    // Four iterations of additions, exclusive ors and rotations over the four words.
    void Round() {
        auto& [a, b, c, d] = state_;
        for (int i = 0; i < 4; ++i) {
            a += b;
            d = Rotl(d ^ a, 16);
            c += d;
            b = Rotl(b ^ c, 12);
            a += b;
            d = Rotl(d ^ a, 8);
            c += d;
            b = Rotl(b ^ c, 7);
        }
    }

    std::array<std::uint8_t, 256> pool_{};
    std::uint8_t position_ = 0;
    std::array<std::uint32_t, 4> state_{0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au};
    int count_ = 0;
};

std::string ReadFile(const std::string& path) {
    std::string content;
    if (!platform::ReadWholeFile(path, content))
        return {};
    return content;
}

std::string DecodeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

} // namespace

bool IsFixedBlockDevice(const std::string& sysfsDevicePath) {
    const std::string& path = sysfsDevicePath;
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const char* virtualDevice : {"loop", "ram", "zram", "nbd"})
        if (name.rfind(virtualDevice, 0) == 0)
            return false;
    // A disk on a USB (or a FireWire or card reader) bus comes and goes, whatever its removable
    // flag says: many USB disks report themselves as fixed.
    for (const char* hotplugBus : {"/usb", "/firewire/", "/mmc_host/", "/memstick"})
        if (path.find(hotplugBus) != std::string::npos)
            return false;
    std::string removable = TrimText(ReadFile(path + "/removable"));
    if (removable.empty())
        removable = TrimText(ReadFile(path.substr(0, path.rfind('/')) + "/removable"));
    return removable == "0";
}

namespace {

// Whether the block device is fixed (see IsFixedBlockDevice).
bool IsFixedDevice(unsigned major, unsigned minor) {
    const std::string dev = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    char* real = realpath(dev.c_str(), nullptr);
    if (real == nullptr)
        return false;
    std::string path = real;
    std::free(real);
    return IsFixedBlockDevice(path);
}

} // namespace

std::string MachineIdFact(const std::vector<std::string>& files) {
    using platform::Hive;
    using platform::Registry;
    // An id the machine settings hold comes first: set there, it makes a machine of its own of
    // each machine hive, so two simulated machines on one computer (each with its hive) differ.
    auto kept = Registry::ReadValue(Hive::LocalMachine, kMachineKey, kMachineValue);
    if (kept && kept->type == platform::RegType::String && !TrimText(kept->text).empty())
        return TrimText(kept->text);
    for (const auto& file : files) {
        std::string id = TrimText(ReadFile(file));
        if (!id.empty())
            return id;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : platform::RandomBytes(16)) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    try {
        Registry::WriteString(Hive::LocalMachine, kMachineKey, kMachineValue, id);
    } catch (const std::exception& e) {
        LogException("function MachineIdFact", e);
    }
    return id;
}

std::string ProcessorFact(const std::string& machine, const std::string& cpuinfo) {
    static const std::set<std::string> kIdentity = {
        "vendor_id",        "cpu family",  "model",    "model name",   "stepping", "CPU implementer",
        "CPU architecture", "CPU variant", "CPU part", "CPU revision", "isa",      "uarch"};
    std::string fact = machine + "\n";
    std::istringstream in(cpuinfo);
    std::string line;
    while (std::getline(in, line)) {
        if (TrimText(line).empty()) {
            if (fact.size() > machine.size() + 1)
                break; // the end of the first processor's block
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = TrimText(line.substr(0, colon));
        if (kIdentity.count(key))
            fact += key + ": " + TrimText(line.substr(colon + 1)) + "\n";
    }
    return fact;
}

std::vector<TMountedVolume> ParseMountInfo(const std::string& text) {
    std::vector<TMountedVolume> out;
    std::set<std::pair<unsigned, unsigned>> seen;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string word;
        while (fields >> word)
            f.push_back(word);
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3)
            continue;
        unsigned major = 0, minor = 0;
        char sep = 0;
        std::istringstream dev(f[2]);
        if (!(dev >> major >> sep >> minor) || sep != ':')
            continue;
        TMountedVolume v;
        v.Major = major;
        v.Minor = minor;
        v.MountPoint = DecodeMountField(f[4]);
        v.FsType = *(dash + 1);
        v.Source = DecodeMountField(*(dash + 2));
        if (f[3] != "/" || v.Source.rfind("/dev/", 0) != 0)
            continue;
        if (!seen.insert({major, minor}).second)
            continue;
        out.push_back(std::move(v));
    }
    return out;
}

TMachineFacts CollectMachineFacts() {
    TMachineFacts facts;
    facts.MachineId = MachineIdFact({"/etc/machine-id", "/var/lib/dbus/machine-id"});
    struct utsname u {};
    uname(&u);
    facts.Processor = ProcessorFact(u.machine, ReadFile("/proc/cpuinfo"));
    for (const auto& v : ParseMountInfo(ReadFile("/proc/self/mountinfo"))) {
        if (!IsFixedDevice(v.Major, v.Minor))
            continue;
        struct statvfs st {};
        if (statvfs(v.MountPoint.c_str(), &st) != 0)
            continue;
        char fsid[32];
        std::snprintf(fsid, sizeof fsid, "%016llX", static_cast<unsigned long long>(st.f_fsid));
        facts.Volumes.push_back(v.MountPoint + "\t" + v.FsType + "\t" + fsid);
    }
    std::sort(facts.Volumes.begin(), facts.Volumes.end());
    return facts;
}

std::int32_t MachineHashValue(const TMachineFacts& facts) {
    TMixer mixer;
    // Each text ends with a zero, so the facts cannot run into each other.
    mixer.Feed(facts.MachineId);
    mixer.Feed(std::uint8_t{0});
    mixer.Feed(facts.Processor);
    mixer.Feed(std::uint8_t{0});
    for (const auto& v : facts.Volumes) {
        mixer.Feed(v);
        mixer.Feed(std::uint8_t{0});
    }
    return mixer.Finish();
}

std::int32_t MachineHashValue() {
    return MachineHashValue(CollectMachineFacts());
}

std::string MachineIdText(std::int32_t value) {
    // The magnitude computed in unsigned arithmetic: defined for the most negative value too.
    const std::uint32_t u = static_cast<std::uint32_t>(value);
    const std::uint32_t magnitude = value < 0 ? 0u - u : u;
    char text[9];
    std::snprintf(text, sizeof text, "%08X", magnitude);
    return text;
}

std::string MachineId() {
    return MachineIdText(MachineHashValue());
}
