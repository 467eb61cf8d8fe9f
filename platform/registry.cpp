#include "platform/registry.h"

#include "platform/exception.h"
#include "platform/files.h"
#include "platform/filewatch.h"
#include "platform/folders.h"
#include "platform/requestscope.h"
#include "platform/services.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// The hive file, one record per line, fields separated by tabs; '%', tab, CR, LF and other
// control bytes inside a field are written as %XX:
//   QVREG 1                      first line
//   K <key path>                 a key; the values below belong to it
//   S <name> <text>              string value
//   I <name> <decimal>           integer value
//   B <name> <hex bytes>         binary value
const char kMagic[] = "QVREG 1";

std::string Fold(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string NormaliseKey(const std::string& key) {
    // Leading, trailing and doubled backslashes do not name another key.
    std::string out;
    for (char c : key) {
        if (c == '\\' && (out.empty() || out.back() == '\\'))
            continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

std::string Escape(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x20 || c == '%' || c == 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool Unescape(const std::string& s, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size())
            return false;
        int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

struct Value {
    std::string name; // as written
    RegValue value;
};

struct Key {
    std::string path; // as written
    std::vector<Value> values;
};

// A parsed hive: keys by folded path.
struct HiveData {
    std::map<std::string, Key> keys;
};

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        auto pos = line.find('\t', start);
        parts.push_back(line.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos)
            break;
        start = pos + 1;
    }
    return parts;
}

// Parses a hive file. Lines that cannot be read are skipped: a damaged line costs that value,
// not the whole hive.
HiveData Parse(const std::string& text) {
    HiveData hive;
    Key* current = nullptr;
    std::string::size_type pos = 0;
    bool first = true;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (first) {
            first = false;
            if (line == kMagic)
                continue;
        }
        auto f = SplitTabs(line);
        if (f.size() == 2 && f[0] == "K") {
            std::string path;
            if (!Unescape(f[1], path))
                continue;
            path = NormaliseKey(path);
            auto& k = hive.keys[Fold(path)];
            if (k.path.empty())
                k.path = path;
            current = &k;
            continue;
        }
        if (current == nullptr || f.size() != 3 || f[0].size() != 1)
            continue;
        Value v;
        std::string payload;
        if (!Unescape(f[1], v.name) || !Unescape(f[2], payload))
            continue;
        switch (f[0][0]) {
        case 'S':
            v.value.type = RegType::String;
            v.value.text = payload;
            break;
        case 'I': {
            v.value.type = RegType::Integer;
            errno = 0;
            char* e = nullptr;
            long long n = std::strtoll(payload.c_str(), &e, 10);
            if (errno != 0 || e == payload.c_str() || *e != '\0')
                continue;
            v.value.number = n;
            break;
        }
        case 'B': {
            v.value.type = RegType::Binary;
            if (payload.size() % 2 != 0)
                continue;
            bool ok = true;
            for (std::size_t i = 0; i < payload.size(); i += 2) {
                int hi = HexDigit(payload[i]), lo = HexDigit(payload[i + 1]);
                if (hi < 0 || lo < 0) {
                    ok = false;
                    break;
                }
                v.value.text += static_cast<char>(hi * 16 + lo);
            }
            if (!ok)
                continue;
            break;
        }
        default:
            continue;
        }
        std::string folded = Fold(v.name);
        auto it = std::find_if(current->values.begin(), current->values.end(),
                               [&](const Value& x) { return Fold(x.name) == folded; });
        if (it != current->values.end())
            *it = std::move(v);
        else
            current->values.push_back(std::move(v));
    }
    return hive;
}

std::string Serialise(const HiveData& hive) {
    static const char hex[] = "0123456789abcdef";
    std::string out = std::string(kMagic) + "\n";
    for (const auto& [folded, key] : hive.keys) {
        out += "K\t" + Escape(key.path) + "\n";
        for (const auto& v : key.values) {
            switch (v.value.type) {
            case RegType::String:
                out += "S\t" + Escape(v.name) + "\t" + Escape(v.value.text) + "\n";
                break;
            case RegType::Integer:
                out += "I\t" + Escape(v.name) + "\t" + std::to_string(v.value.number) + "\n";
                break;
            case RegType::Binary: {
                std::string h;
                for (unsigned char c : v.value.text) {
                    h += hex[c >> 4];
                    h += hex[c & 15];
                }
                out += "B\t" + Escape(v.name) + "\t" + h + "\n";
                break;
            }
            }
        }
    }
    return out;
}

// What this process last read of each hive file, and the file identity it was read from.
struct CacheEntry {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    off_t size = -1;
    std::shared_ptr<const HiveData> data;
};

std::mutex g_cacheLock;
CacheEntry g_cache[2];

// Changes written by this process (and cache resets): what a request scope trusted is looked at
// again after one.
std::atomic<std::uint64_t> g_hiveWrites{0};

// What this thread last found current for each hive within a request scope: a request reads
// several values, and each read looked at the file again. A later scope trusts it too while the
// hive's folder saw no change (platform/filewatch.h).
struct ScopeSeen {
    std::uint64_t point = 0;
    std::uint64_t writes = 0;
    std::string path;
    std::shared_ptr<const HiveData> data;
    FileWatch::TStamp stamp;
};
thread_local ScopeSeen t_seen[2];

std::shared_ptr<const HiveData> Trusted(Hive hive, std::uint64_t point, std::uint64_t writes,
                                        const std::string& path, const FileWatch::TStamp& stamp,
                                        std::shared_ptr<const HiveData> data) {
    if (point != 0)
        t_seen[static_cast<int>(hive)] = ScopeSeen{point, writes, path, data, stamp};
    return data;
}

std::shared_ptr<const HiveData> Load(Hive hive) {
    std::string path = Registry::HivePath(hive);
    // Read before the file is looked at: a change counted later makes the next read look again.
    const std::uint64_t point = RequestScope::Current();
    const std::uint64_t writes = g_hiveWrites.load(std::memory_order_acquire);
    if (point != 0) {
        ScopeSeen& seen = t_seen[static_cast<int>(hive)];
        if (seen.writes == writes && seen.data && seen.path == path &&
            (seen.point == point || FileWatch::Unchanged(seen.stamp))) {
            seen.point = point;
            return seen.data;
        }
    }
    const FileWatch::TStamp stamp = FileWatch::Before(path, FileWatch::TKind::Content);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::make_shared<HiveData>();
    // A file changed within the last moments may carry the same time stamp as the one before it
    // (stamps are coarse), and a new file may reuse a freed inode number: only an identity older
    // than that is trusted to mean unchanged content.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const bool settled = now.tv_sec - st.st_mtim.tv_sec >= 2;
    if (settled) {
        std::lock_guard<std::mutex> g(g_cacheLock);
        auto& c = g_cache[static_cast<int>(hive)];
        if (c.data && c.path == path && c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
            c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec)
            return Trusted(hive, point, writes, path, stamp, c.data);
    }
    std::string text;
    if (!ReadWholeFile(path, text))
        return std::make_shared<HiveData>();
    auto data = std::make_shared<const HiveData>(Parse(text));
    // Files are replaced by rename, so the identity read before the content still describes it
    // unless a writer came in between; then the next read simply parses again.
    struct stat st2 {};
    if (stat(path.c_str(), &st2) == 0 && st2.st_ino == st.st_ino && st2.st_dev == st.st_dev) {
        std::lock_guard<std::mutex> g(g_cacheLock);
        auto& c = g_cache[static_cast<int>(hive)];
        c = CacheEntry{path, st.st_dev, st.st_ino, st.st_mtim, st.st_size, data};
    }
    return Trusted(hive, point, writes, path, stamp, data);
}

// Runs a change under the hive's lock: read the current file, change it, write it back.
// The change returns false when it changed nothing (then nothing is written).
template <typename F> bool Modify(Hive hive, F&& change) {
    std::string path = Registry::HivePath(hive);
    auto slash = path.rfind('/');
    if (slash != std::string::npos && !ForceDirectories(path.substr(0, slash)))
        throw Exception("Cannot create the folder of " + path);
    std::string lockPath = path + ".lock";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Exception("Cannot open " + lockPath + ": " + std::strerror(errno));
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            throw Exception("Cannot lock " + lockPath);
        }
    }
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); } // closing drops the lock
    } unlock{fd};

    std::string text;
    HiveData data;
    if (ReadWholeFile(path, text))
        data = Parse(text);
    if (!change(data))
        return false;
    AtomicWriteFile(path, Serialise(data), 0600);
    g_hiveWrites.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

Value* FindValue(Key& key, const std::string& name) {
    std::string folded = Fold(name);
    for (auto& v : key.values)
        if (Fold(v.name) == folded)
            return &v;
    return nullptr;
}

void EnsureKey(HiveData& data, const std::string& key) {
    // Every parent exists as a key of its own, so enumeration finds the path down to it.
    std::string path;
    std::string::size_type start = 0;
    for (;;) {
        auto pos = key.find('\\', start);
        path = key.substr(0, pos);
        auto& k = data.keys[Fold(path)];
        if (k.path.empty())
            k.path = path;
        if (pos == std::string::npos)
            break;
        start = pos + 1;
    }
}

} // namespace

std::string Registry::HivePath(Hive hive) {
    if (hive == Hive::LocalMachine) {
        const char* over = std::getenv("QUORVEL_MACHINE_HIVE");
        if (over != nullptr && over[0] != '\0')
            return over;
        return ConfigHome() + "/quorvel/HKEY_LOCAL_MACHINE.reg";
    }
    return ConfigHome() + "/quorvel/HKEY_CURRENT_USER.reg";
}

bool Registry::KeyExists(Hive hive, const std::string& key) {
    std::string k = NormaliseKey(key);
    if (k.empty())
        return true;
    auto data = Load(hive);
    return data->keys.count(Fold(k)) != 0;
}

bool Registry::CreateKey(Hive hive, const std::string& key) {
    std::string k = NormaliseKey(key);
    if (k.empty())
        return true;
    try {
        Modify(hive, [&](HiveData& data) {
            if (data.keys.count(Fold(k)) != 0)
                return false;
            EnsureKey(data, k);
            return true;
        });
        return true;
    } catch (const Exception&) {
        return false;
    }
}

bool Registry::DeleteKey(Hive hive, const std::string& key) {
    std::string k = NormaliseKey(key);
    if (k.empty())
        return false;
    std::string folded = Fold(k);
    return Modify(hive, [&](HiveData& data) {
        bool any = false;
        for (auto it = data.keys.begin(); it != data.keys.end();) {
            if (it->first == folded || it->first.rfind(folded + "\\", 0) == 0) {
                it = data.keys.erase(it);
                any = true;
            } else {
                ++it;
            }
        }
        return any;
    });
}

std::optional<RegValue> Registry::ReadValue(Hive hive, const std::string& key, const std::string& name) {
    auto data = Load(hive);
    auto it = data->keys.find(Fold(NormaliseKey(key)));
    if (it == data->keys.end())
        return std::nullopt;
    std::string folded = Fold(name);
    for (const auto& v : it->second.values)
        if (Fold(v.name) == folded)
            return v.value;
    return std::nullopt;
}

bool Registry::ValueExists(Hive hive, const std::string& key, const std::string& name) {
    return ReadValue(hive, key, name).has_value();
}

void Registry::WriteValue(Hive hive, const std::string& key, const std::string& name, const RegValue& value) {
    std::string k = NormaliseKey(key);
    Modify(hive, [&](HiveData& data) {
        EnsureKey(data, k);
        auto& entry = data.keys[Fold(k)];
        if (Value* v = FindValue(entry, name)) {
            v->value = value;
        } else {
            entry.values.push_back(Value{name, value});
        }
        return true;
    });
}

void Registry::WriteString(Hive hive, const std::string& key, const std::string& name,
                           const std::string& value) {
    RegValue v;
    v.type = RegType::String;
    v.text = value;
    WriteValue(hive, key, name, v);
}

void Registry::WriteInteger(Hive hive, const std::string& key, const std::string& name, std::int64_t value) {
    RegValue v;
    v.type = RegType::Integer;
    v.number = value;
    WriteValue(hive, key, name, v);
}

void Registry::WriteBinary(Hive hive, const std::string& key, const std::string& name,
                           const std::string& bytes) {
    RegValue v;
    v.type = RegType::Binary;
    v.text = bytes;
    WriteValue(hive, key, name, v);
}

bool Registry::DeleteValue(Hive hive, const std::string& key, const std::string& name) {
    std::string k = Fold(NormaliseKey(key));
    std::string folded = Fold(name);
    return Modify(hive, [&](HiveData& data) {
        auto it = data.keys.find(k);
        if (it == data.keys.end())
            return false;
        auto& vals = it->second.values;
        auto before = vals.size();
        vals.erase(
            std::remove_if(vals.begin(), vals.end(), [&](const Value& v) { return Fold(v.name) == folded; }),
            vals.end());
        return vals.size() != before;
    });
}

std::vector<std::string> Registry::SubKeyNames(Hive hive, const std::string& key) {
    std::string k = Fold(NormaliseKey(key));
    std::string prefix = k.empty() ? std::string() : k + "\\";
    std::vector<std::string> names;
    auto data = Load(hive);
    for (const auto& [folded, entry] : data->keys) {
        if (folded.size() <= prefix.size() || folded.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (folded.find('\\', prefix.size()) != std::string::npos)
            continue;
        names.push_back(entry.path.substr(prefix.size()));
    }
    return names;
}

std::vector<std::string> Registry::ValueNames(Hive hive, const std::string& key) {
    std::vector<std::string> names;
    auto data = Load(hive);
    auto it = data->keys.find(Fold(NormaliseKey(key)));
    if (it != data->keys.end())
        for (const auto& v : it->second.values)
            names.push_back(v.name);
    return names;
}

std::uint64_t Registry::ChangeCount() {
    return g_hiveWrites.load(std::memory_order_acquire);
}

void Registry::ResetCache() {
    g_hiveWrites.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard<std::mutex> g(g_cacheLock);
    g_cache[0] = CacheEntry{};
    g_cache[1] = CacheEntry{};
}

} // namespace platform

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeRegistry(platform::TService::Registry, "Registry",
                                            &platform::Registry::ResetCache);
} // namespace
