// Texts of the chat: the reply's HTML searched for typed emoticon codes (what the user typed or
// pasted), emoticon alt texts and names from peers, and WAV headers. Nothing may read out of
// range, and a replacement always leaves the text around the code as it was.
#include "chat/emoticontable.h"
#include "chat/wavfiles.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string html = input;
    const TTypedEmoticon typed = FindTypedEmoticon(html);
    if (ReplaceTypedEmoticon(html)) {
        if (typed.Index < 0 || html.compare(0, typed.Position, input, 0, typed.Position) != 0)
            __builtin_trap();
    } else if (typed.Index >= 0 || html != input) {
        __builtin_trap();
    }
    const std::string name = EmoticonNameFromAlt(input);
    if (name.size() > input.size())
        __builtin_trap();
    if (EmoticonSource(input).find('"') != std::string::npos)
        __builtin_trap();
    TWavInfo info;
    if (ReadWavInfo(input, info) && info.DataOffset + info.DataSize > input.size())
        __builtin_trap();
    return 0;
}
