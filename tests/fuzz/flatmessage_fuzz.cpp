// The flat reader of an opened request message against the DOM: whatever it reads, the DOM must
// read too, with the same sender and, byte for byte, the same message XML that the handlers get.
// The input is the whole opened message, as the sender encrypted it.
#include "common/xml/xmlrecord.h"
#include "network/peerenvelope.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto flat = ReadFlatPlainMessage(text);
    if (!flat)
        return 0;
    TPlainMessage dom;
    try {
        dom = ReadPlainMessageWithDom(text);
    } catch (const EXML&) {
        __builtin_trap(); // read here, refused there
    }
    if (dom.Sender != flat->Sender || dom.Xml != flat->Xml)
        __builtin_trap();
    return 0;
}
