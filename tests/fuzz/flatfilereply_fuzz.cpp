// The flat reader of a block's reply against the DOM: whatever it reads, the DOM must read too,
// with the same count and data text as ReadFileReply's DOM reading gives ("content/@bytesRead" and
// "content/@data" through GetString). The input is the friend's whole reply.
#include "common/xml/xmlrecord.h"
#include "network/tessalypool.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const auto flat = ReadFlatContentReply(reply);
    if (!flat)
        return 0;
    IXmlRecordPtr root;
    try {
        root = TXmlDatabase::Create(reply);
    } catch (const EXML&) {
        __builtin_trap(); // read here, refused there
    }
    const IXmlRecordPtr content = root->Find("content", kXmlFindNull);
    if (content->IsNull() || content->GetString("@bytesRead") != flat->BytesRead ||
        content->GetString("@data") != flat->Data)
        __builtin_trap();
    return 0;
}
