// The file plug-in's flat reading of a command's message against its DOM reading: for a message
// read without a DOM, the DOM must read it too, and every field must be there or not, with the same
// text, in both; a field's record (a write's "content") must be the same element. The input is the
// message as the host hands it on.
#include "plugins/files/fsrequest.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<TFSRequest> flat;
    try {
        flat.emplace(text);
    } catch (const EXML&) {
        return 0;
    }
    if (!flat->IsFlat())
        return 0;
    std::optional<TFSRequest> dom;
    try {
        dom.emplace(TFSRequest::WithDom(text));
    } catch (const EXML&) {
        __builtin_trap(); // read here, refused there
    }
    for (const char* field : {"user", "folder", "fileid", "dirid", "entityid", "width", "height", "quality",
                              "start", "blocksize", "handle", "mode", "item", "name", "a", "b"}) {
        if (flat->Has(field) != dom->Has(field) || flat->Text(field) != dom->Text(field) ||
            flat->Number(field, 7) != dom->Number(field, 7) || flat->Id(field) != dom->Id(field))
            __builtin_trap();
    }
    if (flat->Field("content")->GetXml() != dom->Field("content")->GetXml())
        __builtin_trap();
    return 0;
}
