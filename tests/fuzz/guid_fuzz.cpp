// GUID texts as peers send them (conversation ids) and as the variant's number conversion reads
// them. An accepted GUID must print back to the same text, upper-cased; a text that reads as an
// integer must print back to the same number.
#include "platform/com.h"
#include "platform/exception.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<TGUID> guid = TGUID::TryParse(text)) {
        std::string upper = text;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (guid->ToString() != upper)
            std::abort();
    }
    try {
        const std::int32_t value = TVariant(text).ToInteger();
        if (TVariant(TVariant(value).ToString()).ToInteger() != value)
            std::abort();
    } catch (const Exception&) {
        return 0; // not a number: the refusal is the expected answer
    }
    return 0;
}
