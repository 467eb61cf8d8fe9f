// The machine id: the hash fed with facts, the id text, and the collector's readers.
#include "common/settings/machineid.h"

#include "platform/files.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace {

TMachineFacts BaseFacts() {
    TMachineFacts f;
    f.MachineId = "3d1219c7c4c5404aaa1f6d2a48adfda4";
    f.Processor = "x86_64\nvendor_id: GenuineIntel\ncpu family: 6\nmodel: 167\n";
    f.Volumes = {"/\text4\t1A2B3C4D5E6F7081", "/home\txfs\t00000000DEADBEEF"};
    return f;
}

TEST(MachineId, KnownAnswerForFixedFacts) {
    // Every deliverable, and every later build, must make this value from these facts.
    EXPECT_EQ(MachineHashValue(BaseFacts()), 74858270);
    EXPECT_EQ(MachineHashValue(TMachineFacts{}), 323870136);
}

TEST(MachineId, ChangesWithEachFact) {
    const std::int32_t base = MachineHashValue(BaseFacts());
    EXPECT_EQ(MachineHashValue(BaseFacts()), base);
    std::vector<TMachineFacts> variants(7, BaseFacts());
    variants[0].MachineId[0] = '4';
    variants[1].Processor = "x86_64\nvendor_id: AuthenticAMD\ncpu family: 25\nmodel: 33\n";
    variants[2].Volumes.push_back("/data\text4\t0000000000000001");                  // a drive added
    variants[3].Volumes[1] = "/home\txfs\t00000000DEADBEEE";                         // made anew: another id
    variants[4].Volumes.pop_back();                                                  // a drive gone
    variants[5].Volumes = {"/\text4\t1A2B3C4D5E6F7081/home\txfs\t00000000DEADBEEF"}; // no run-ins
    variants[6].MachineId += "\n";
    std::set<std::int32_t> seen{base};
    for (const auto& v : variants)
        EXPECT_TRUE(seen.insert(MachineHashValue(v)).second);
}

TEST(MachineId, EveryInputBitReachesTheValue) {
    // Flipping any single bit of a fact changes the value, whichever byte of the pool it lands in.
    TMachineFacts f = BaseFacts();
    f.MachineId = std::string(300, 'a'); // longer than the pool: positions wrap
    const std::int32_t base = MachineHashValue(f);
    for (std::size_t i = 0; i < f.MachineId.size(); i += 7)
        for (int bit = 0; bit < 8; ++bit) {
            TMachineFacts g = f;
            g.MachineId[i] = static_cast<char>(g.MachineId[i] ^ (1 << bit));
            ASSERT_NE(MachineHashValue(g), base) << i << " " << bit;
        }
}

TEST(MachineId, TextIsTheMagnitudeInEightHexDigits) {
    const struct {
        std::int32_t value;
        const char* text;
    } cases[] = {
        {0, "00000000"},           {1, "00000001"},         {-1, "00000001"},        {0x1234ABCD, "1234ABCD"},
        {-0x1234ABCD, "1234ABCD"}, {INT32_MAX, "7FFFFFFF"}, {INT32_MIN, "80000000"}, // no undefined abs
    };
    for (const auto& c : cases)
        EXPECT_EQ(MachineIdText(c.value), c.text) << c.value;
}

TEST(MachineId, ThisMachineGivesTheSameIdTwice) {
    const std::string id = MachineId();
    EXPECT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(MachineId(), id);
    const TMachineFacts facts = CollectMachineFacts();
    EXPECT_FALSE(facts.MachineId.empty());
    EXPECT_TRUE(std::is_sorted(facts.Volumes.begin(), facts.Volumes.end()));
    EXPECT_EQ(MachineIdText(MachineHashValue(facts)), id);
}

TEST(MachineId, IdFileFallbacksAndTheKeptRandomId) {
    const std::string home = std::getenv("HOME");
    platform::AtomicWriteFile(home + "/empty-id", "  \n");
    platform::AtomicWriteFile(home + "/dbus-id", "  0123abcd\n");
    EXPECT_EQ(MachineIdFact({home + "/missing", home + "/empty-id", home + "/dbus-id"}), "0123abcd");

    // Neither file: a random id, made once and kept in the machine hive.
    const std::string kept = MachineIdFact({home + "/missing", home + "/empty-id"});
    EXPECT_EQ(kept.size(), 32u);
    EXPECT_EQ(MachineIdFact({home + "/missing"}), kept);
    EXPECT_EQ(
        platform::Registry::ReadValue(platform::Hive::LocalMachine, "Software\\Quorvel", "MachineId")->text,
        kept);

    // Kept (or set by hand), it comes before the files: each machine hive is a machine of its own,
    // so two homes with hives of their own on one computer get ids of their own.
    EXPECT_EQ(MachineIdFact({home + "/dbus-id"}), kept);
    platform::Registry::WriteString(platform::Hive::LocalMachine, "Software\\Quorvel", "MachineId",
                                    " other\n");
    EXPECT_EQ(MachineIdFact({home + "/dbus-id"}), "other");
    const std::string fromOther = MachineId();
    platform::Registry::WriteString(platform::Hive::LocalMachine, "Software\\Quorvel", "MachineId",
                                    "another");
    EXPECT_NE(MachineId(), fromOther);
}

TEST(MachineId, ProcessorFactTakesTheFirstProcessorsIdentity) {
    const std::string cpuinfo = "processor\t: 0\n"
                                "vendor_id\t: GenuineIntel\n"
                                "cpu family\t: 6\n"
                                "model\t\t: 167\n"
                                "model name\t: Intel(R) Xeon(R) Processor\n"
                                "cpu MHz\t\t: 2893.202\n"
                                "bogomips\t: 5786.40\n"
                                "\n"
                                "processor\t: 1\n"
                                "vendor_id\t: OtherVendor\n";
    EXPECT_EQ(ProcessorFact("x86_64", cpuinfo), "x86_64\n"
                                                "vendor_id: GenuineIntel\n"
                                                "cpu family: 6\n"
                                                "model: 167\n"
                                                "model name: Intel(R) Xeon(R) Processor\n");
    EXPECT_EQ(ProcessorFact("aarch64", "CPU implementer\t: 0x41\nCPU part\t: 0xd0c\n\n"),
              "aarch64\nCPU implementer: 0x41\nCPU part: 0xd0c\n");
}

TEST(MachineId, MountInfoKeepsBlockDeviceRootsOncePerDevice) {
    const std::string text =
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "29 28 254:0 /home /srv/home rw shared:1 - ext4 /dev/vda rw\n" // a bind mount: not the root
        "30 28 0:26 / /tmp rw - tmpfs tmpfs rw\n"                      // no block device
        "31 28 0:40 / /net rw - nfs4 server:/export rw\n"              // network
        "32 28 8:17 / /media/my\\040disk rw,nosuid shared:5 master:2 - vfat /dev/sdb1 rw\n"
        "33 28 254:0 / /again rw - ext4 /dev/vda rw\n" // the same device again
        "34 28 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
        "malformed line\n";
    const auto volumes = ParseMountInfo(text);
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].MountPoint, "/");
    EXPECT_EQ(volumes[0].Major, 254u);
    EXPECT_EQ(volumes[0].FsType, "ext4");
    EXPECT_EQ(volumes[1].MountPoint, "/media/my disk");
    EXPECT_EQ(volumes[1].Source, "/dev/sdb1");
    EXPECT_EQ(volumes[1].Minor, 17u);
    EXPECT_EQ(volumes[2].Source, "/dev/sr0"); // removable media are left out later, by the device
}

} // namespace

namespace {

// Block devices as sysfs shows them (a tree made here, laid out as the kernel lays it out): a USB
// disk that calls itself fixed must not change the machine id while it is plugged in.
TEST(MachineId, OnlyFixedDisksOffHotPlugBusesCount) {
    const std::string sys = std::string(std::getenv("HOME")) + "/sys";
    struct Case {
        const char* path;      // below sys
        const char* removable; // the device's own flag ("" for a partition, which has none)
        const char* diskFlag;  // the disk's flag, for partitions
        bool fixed;
    };
    const Case cases[] = {
        {"/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda", "0", "", true},
        {"/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sdc/sdc2", "", "0", true},
        {"/devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1/nvme0n1p1", "", "0", true},
        {"/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1", "",
         "0", false},
        {"/devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdd", "0", "",
         false},
        {"/devices/platform/soc/mmc_host/mmc0/mmc0:0001/block/mmcblk0", "0", "", false},
        {"/devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0/block/sr0", "1", "", false},
        {"/devices/virtual/block/loop3", "0", "", false},
    };
    for (const Case& c : cases) {
        const std::string dev = sys + c.path;
        std::filesystem::create_directories(dev);
        if (*c.removable)
            platform::AtomicWriteFile(dev + "/removable", std::string(c.removable) + "\n");
        if (*c.diskFlag)
            platform::AtomicWriteFile(dev.substr(0, dev.rfind('/')) + "/removable",
                                      std::string(c.diskFlag) + "\n");
        EXPECT_EQ(IsFixedBlockDevice(dev), c.fixed) << c.path;
    }
}

} // namespace
