/*
 * Rewrites one value of the GUI settings file and offers small operations on string lists. The
 * write reads the whole INI text, changes a single line in memory and replaces the file, so the
 * rest of the settings pass through SetIniValue on each call. Text comparisons fold ASCII letters
 * only; other bytes must match exactly.
 */
#include "common/settings/tools.h"

#include "common/base/pathinfo.h"
#include "common/base/textutils.h"
#include "common/crypto/vxsecurity.h"
#include "platform/exception.h"
#include "platform/files.h"

#include <vector>

namespace {

std::string UpperAscii(const std::string& text);

bool SameName(const std::string& a, const std::string& b) {
    return UpperAscii(TrimText(a)) == UpperAscii(TrimText(b));
}

// Sets key=value in one section of INI text, as the Windows profile functions do: section and key
// names compare without regard to case, a missing key is added at the end of its section and a
// missing section at the end of the text. Other lines stay as they were.
std::string SetIniValue(const std::string& content, const std::string& section, const std::string& key,
                        const std::string& value) {
    // One CRLF anywhere in the text makes every line of the result end in CRLF; an empty text gets
    // plain LF.
    const std::string eol = content.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t end = content.find('\n', at);
        std::string line = content.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        // Stepping past the newline ends the loop after a final one, so "a\n" gives one line and
        // not a second, empty one.
        at = end == std::string::npos ? content.size() : end + 1;
    }
    const std::string entry = key + "=" + value;
    auto isSection = [](const std::string& line) {
        const std::string t = TrimText(line);
        return t.size() >= 2 && t.front() == '[' && t.back() == ']';
    };
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        const std::string t = TrimText(lines[i]);
        if (isSection(t) && SameName(t.substr(1, t.size() - 2), section))
            break;
    }
    if (i == lines.size()) {
        // A blank line sets the new section apart, unless the text is empty or already ends in
        // one.
        if (!lines.empty() && !TrimText(lines.back()).empty())
            lines.emplace_back();
        lines.push_back("[" + section + "]");
        lines.push_back(entry);
    } else {
        // Starts at the header, so an entry for an empty section goes right below it. With "[A]",
        // "x=1", "", "[B]" it moves to 1 and the new entry is inserted at 2, before the blank
        // line.
        std::size_t lastEntry = i;
        std::size_t j = i + 1;
        for (; j < lines.size() && !isSection(lines[j]); ++j) {
            const auto eq = lines[j].find('=');
            // The whole text before the first '=' is compared, so a commented-out ";key=1" is not
            // taken for key.
            if (eq != std::string::npos && SameName(lines[j].substr(0, eq), key)) {
                lines[j] = entry;
                break;
            }
            if (!TrimText(lines[j]).empty())
                lastEntry = j;
        }
        if (j == lines.size() || isSection(lines[j]))
            lines.insert(lines.begin() + static_cast<long>(lastEntry + 1), entry);
    }
    std::string out;
    for (const auto& line : lines)
        out += line + eol;
    return out;
}

std::string UpperAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

} // namespace

void Tools::WriteEncodedIniString(const std::string& section, const std::string& key,
                                  const std::string& value) {
    const std::string path = PathInfo().GetGUIPath();
    std::string content;
    platform::ReadWholeFile(path, content); // a missing file is an empty one
    // Only the value is encoded; section and key stay readable, since SetIniValue has to find them
    // again.
    const std::string updated = SetIniValue(content, section, key, VXInternalEncodeString(value));
    // Replaced whole through a temporary file; its folder exists once the program is installed.
    try {
        platform::AtomicWriteFile(path, updated);
    } catch (const Exception& e) {
        throw Exception("Unable to write to " + path + ": " + e.Message());
    }
}

int Tools::IndexOfText(const std::string& text, const TStringList& list) {
    const std::string wanted = UpperAscii(text);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (UpperAscii(list[i]) == wanted)
            return static_cast<int>(i);
    return -1;
}

void Tools::CopyStringLists(const TStringLists& source, TStringLists& target) {
    for (const auto& item : source)
        target.push_back(item ? std::make_unique<TStringList>(*item) : std::make_unique<TStringList>());
}

void Tools::FreeListAndItems(std::unique_ptr<TStringLists>& list) {
    if (!list)
        return;
    for (auto it = list->rbegin(); it != list->rend(); ++it)
        it->reset();
    list.reset();
}

// The string lists themselves stay in place, so pointers to them remain valid.
void Tools::ClearEach(TStringLists& list) {
    for (auto& item : list)
        if (item)
            item->clear();
}
