// The readers of the file commands' messages: any bytes a friend sends are parsed and every field
// read as the commands read them, without a crash or an unbounded allocation.

#include "plugins/files/fsrequest.h"

#include "common/base/binarytext.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ParseFSNumber(text);
    try {
        TFSRequest r(text);
        for (const char* field : {"user", "folder", "fileid", "dirid", "entityid", "width", "height",
                                  "quality", "start", "blocksize", "handle", "mode", "item"}) {
            r.Has(field);
            r.Text(field);
            r.Number(field, 0);
            r.Id(field);
        }
        IXmlRecordPtr content = r.Field("content");
        ParseFSNumber(content->GetString("@bytesToWrite"));
        try {
            content->GetEncoded("@data");
        } catch (const EConvertError&) {
        }
    } catch (const EXML&) {
    }
    return 0;
}
