// Application entries of the desktop's folders: any text is read as a desktop file, and its
// command is filled in with a file name taken from the same input. The file name must come out
// as whole arguments, never split or dropped.
#include "sharing/desktopentry.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The text before the first NUL is the entry, the rest the file to open.
    const auto split = input.find('\0');
    const std::string text = input.substr(0, split);
    std::string file = split == std::string::npos ? "/tmp/a b;$(x).txt" : input.substr(split + 1);
    file.erase(std::remove(file.begin(), file.end(), '%'), file.end());
    const auto entry = TDesktopEntry::Parse(text, {"de_DE", "de"});
    if (!entry)
        return 0;
    entry->IsLaunchable();
    const auto arguments = entry->Arguments(file);
    if (!arguments)
        return 0;
    if (arguments->empty())
        std::abort();
    // A path that is no URL reaches the program whole, as one argument or inside one.
    if (!file.empty() && !LooksLikeUrl(file) &&
        std::none_of(arguments->begin(), arguments->end(),
                     [&file](const std::string& a) { return a.find(file) != std::string::npos; }) &&
        entry->Exec.find("%u") == std::string::npos && entry->Exec.find("%U") == std::string::npos)
        std::abort();
    return 0;
}
