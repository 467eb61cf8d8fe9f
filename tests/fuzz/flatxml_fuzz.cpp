// The flat reader of the chat commands and events against the DOM: whatever it reads, the DOM must
// read too, field for field. The input is the inside of a chat command's VXMessage element (as a
// friend sends it) and, behind a NUL byte when there is one, the inside of a chat event.
#include "common/xml/flatxml.h"

#include "common/xml/xmlrecord.h"

#include <cstdint>
#include <string>

namespace {

void Check(const std::string& text, std::string_view root, std::initializer_list<std::string_view> fields) {
    const auto flat = ReadFlatXml(text, root, fields);
    if (!flat)
        return;
    IXmlRecordPtr dom;
    try {
        dom = TXmlDatabase::Create(text);
    } catch (const EXML&) {
        __builtin_trap(); // read here, refused there
    }
    if (dom->GetName() != root)
        __builtin_trap();
    std::size_t i = 0;
    for (const std::string_view name : fields)
        if (dom->GetString(std::string(name)) != (*flat)[i++])
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    const std::string command = input.substr(0, cut);
    const std::string event = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    Check("<VXMessage>" + command + "</VXMessage>", "VXMessage", {"user", "text", "messageid"});
    Check("<VXMessage>" + command + "</VXMessage>", "VXMessage", {"user"});
    Check("<VXEvent>" + event + "</VXEvent>", "VXEvent",
          {"conversationid", "fromname", "messagetext", "messageid"});
    Check("<VXEvent>" + event + "</VXEvent>", "VXEvent", {"conversationid", "fromname"});
    return 0;
}
