// Files and system texts read by the settings: the lock box file's text into a block, and the
// machine facts' readers. The first byte picks the reader, the rest is the text. Nothing may read
// or write outside the block, and every failure must be one of the system's exceptions.
#include "common/settings/lockbox.h"
#include "common/settings/machineid.h"
#include "platform/exception.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        // Exactly the block's size on the heap, so the sanitizer sees any write past its end.
        std::vector<unsigned char> block(lockboxlayout::kSize);
        try {
            LoadLockboxText(block.data(), text);
        } catch (const Exception&) {
        }
        break;
    }
    case 1:
        for (const auto& v : ParseMountInfo(text))
            if (v.Source.rfind("/dev/", 0) != 0)
                std::abort();
        break;
    case 2:
        ProcessorFact("x86_64", text);
        break;
    }
    return 0;
}
