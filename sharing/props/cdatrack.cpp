/*
 * Reads a small track file and looks its texts up in the CD player database. The header supplies a
 * disc id, which names the INI section, and a track number, which is the key of the title within
 * it. Artist and album come from fixed keys of the same section.
 */
#include "sharing/props/cdatrack.h"

#include "common/base/textutils.h"
#include "platform/folders.h"
#include "sharing/props/readerio.h"

#include <cstdio>
#include <fstream>

namespace {} // namespace

// Scans line by line and returns the first match; a section that appears twice is searched in both
// places.
std::string IniValue(const std::string& ini, const std::string& section, const std::string& key) {
    const std::string wantSection = LowerAscii(section), wantKey = LowerAscii(key);
    bool inSection = false;
    std::size_t at = 0;
    while (at < ini.size()) {
        std::size_t end = ini.find('\n', at);
        if (end == std::string::npos)
            end = ini.size();
        const std::string line = TrimText(std::string_view(ini).substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // A header without a closing bracket ends the current section, so the keys after it
            // are not matched.
            inSection =
                close != std::string::npos && LowerAscii(TrimText(line.substr(1, close - 1))) == wantSection;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (inSection && eq != std::string::npos && LowerAscii(TrimText(line.substr(0, eq))) == wantKey)
            return TrimText(line.substr(eq + 1));
    }
    return {};
}

std::string TCDAtrack::DatabasePath() {
    return platform::ConfigHome() + "/quorvel/cdplayer.ini";
}

bool TCDAtrack::ReadFromFile(const std::string& path) {
    // Cleared first, so that no values of an earlier file remain when this one is refused or is of
    // another kind.
    title_.clear();
    artist_.clear();
    album_.clear();
    duration_ = 0;
    try {
        std::string header;
        {
            TReaderFile file(path);
            header = file.ReadAt(0, kHeaderSize);
        }
        // Any other file is accepted with no values.
        if (header.size() < kHeaderSize || header.compare(0, 4, "RIFF") != 0 ||
            header.compare(8, 8, "CDDAfmt ") != 0)
            return true;
        // At least two hex digits, so 5 becomes "05"; eight digits and the closing zero still fit.
        char section[16];
        std::snprintf(section, sizeof section, "%.2X", LE32(header, 24));
        const std::string track = std::to_string(LE16(header, 22));
        // Without a database the track keeps its length only.
        std::string database(kMaxDatabase, '\0');
        std::ifstream ini(DatabasePath(), std::ios::binary);
        ini.read(database.data(), static_cast<std::streamsize>(database.size()));
        // Cuts the buffer to what was read; a database that could not be opened becomes an empty
        // text and the lookups find nothing.
        database.resize(ini.is_open() ? static_cast<std::size_t>(ini.gcount()) : 0);
        title_ = Utf8OrLatin1(IniValue(database, section, track));
        artist_ = Utf8OrLatin1(IniValue(database, section, "artist"));
        album_ = Utf8OrLatin1(IniValue(database, section, "title"));
        // CD audio has 75 frames a second: 4500 frames give 60000 ms. Widening first keeps the
        // product from wrapping.
        duration_ = static_cast<std::int64_t>(LE32(header, 32)) * 1000 / 75;
        return true;
    } catch (const Exception&) {
        return false;
    }
}
