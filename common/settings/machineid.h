#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The machine id: 8 upper-case hexadecimal digits that stay the same on one installation and differ
// between machines. It is computed at registration, kept in the lock box, and sent with every
// discovery call. It is made from facts of this machine that do not change while it runs as it is:
// the system's machine id, the processor, and the file systems of its fixed block devices, fed
// through a small mixing hash of our own. The collector and the hash are apart, so the hash can be
// fed any facts.

struct TMachineFacts {
    // HKEY_LOCAL_MACHINE "Software\Quorvel" value "MachineId" when it is set, else
    // /etc/machine-id, else /var/lib/dbus/machine-id, else a random id kept once in that value.
    std::string MachineId;
    // The machine type (uname) and the identity lines of the first processor of /proc/cpuinfo.
    std::string Processor;
    // One text per file system on a fixed (not removable) block device: mount point, type and the
    // file system id that statvfs reports (it changes when the file system is made anew). Sorted.
    std::vector<std::string> Volumes;
};

// A mounted file system of /proc/self/mountinfo whose source is a block device.
struct TMountedVolume {
    unsigned Major = 0;
    unsigned Minor = 0;
    std::string MountPoint;
    std::string FsType;
    std::string Source;
};

// The facts of this machine.
TMachineFacts CollectMachineFacts();

// The id kept in the machine hive when it is set; else the first of the files that holds a
// non-empty id (trimmed); else a random id, made once and kept in the machine hive.
std::string MachineIdFact(const std::vector<std::string>& files);
// "machine\n" followed by the identity lines ("key: value") of the first processor block.
std::string ProcessorFact(const std::string& machine, const std::string& cpuinfo);
// The mounts of the text whose source is a device under /dev and that mount the root of their file
// system, one per device (the first), in the order of the text. Escapes (\040) are decoded.
std::vector<TMountedVolume> ParseMountInfo(const std::string& text);

// Whether the block device at this sysfs path (the resolved /sys/dev/block/M:m) is fixed: a real
// device (not a loop, RAM or network block device), on no hot-plug bus (USB, FireWire, memory
// cards), that neither it nor, for a partition, its disk reports as removable.
bool IsFixedBlockDevice(const std::string& sysfsDevicePath);

// The 32-bit value behind the id, from these facts and from this machine's.
std::int32_t MachineHashValue(const TMachineFacts& facts);
std::int32_t MachineHashValue();

// The value's magnitude as 8 upper-case hexadecimal digits; the most negative value gives
// "80000000".
std::string MachineIdText(std::int32_t value);
// The id of this machine.
std::string MachineId();
