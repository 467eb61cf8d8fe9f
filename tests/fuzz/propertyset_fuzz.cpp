// Compound documents from anywhere: the header, the allocation table and its DIFAT chain, the
// directory tree, the mini stream and the property sets, read from the input as a file, and the
// property set parser on the raw input. Nothing may read out of range or follow a chain round a
// loop.
#include "sharing/props/propertyset.h"

#include "sharing/props/xpfile.h"
#include "tests/fuzz/propsfuzzfile.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = propsfuzz::WriteInput(data, size);
    TOfficeFile office;
    office.ReadFromFile(path);
    office.GetTitle();
    office.GetAuthor();
    office.GetDuration();
    office.GetResolution();
    TXPFile any;
    any.ReadFromFile(path);
    any.GetFileType();
    TPropertySet set;
    if (set.Parse(std::string_view(reinterpret_cast<const char*>(data), size))) {
        const TPropertyUI ui;
        for (std::uint32_t id = 0; id < 40; ++id) {
            TPropValue value;
            std::string text;
            if (set.ReadProperty(id, value))
                ui.FormatForDisplay(set.Fmtid(), id, value, text);
        }
    }
    return 0;
}
