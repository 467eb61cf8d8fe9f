// A friend's replies to the file commands: the count, the thumbnail and a block of a file. Nothing
// may crash, and a block may never hold more than was asked for or differ from its count.
#include "network/tessalypool.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    ReadCountReply(reply);
    ReadThumbnailReply(reply);
    std::string block;
    const std::int32_t read = ReadFileReply(reply, 64, block);
    if (read > 64 || (read >= 0 && block.size() != static_cast<std::size_t>(read)) ||
        (read < 0 && !block.empty()))
        __builtin_trap();
    return 0;
}
