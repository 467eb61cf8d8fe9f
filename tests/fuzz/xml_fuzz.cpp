// XML texts from peers and files through the record API: the text is parsed; when it parses, it is
// written back and read again, walked with the paths the system uses, and its values decoded as
// binary text. A text may carry a path after a line "--" that is evaluated in every find mode.
// Every failure must be one of the system's exceptions; nothing may read or write out of range,
// recurse without bound or allocate without bound.
#include "common/base/binarytext.h"
#include "common/xml/xmlrecord.h"

#include <cstdint>
#include <string>

namespace {

void Exercise(const IXmlRecordPtr& db, const std::string& path) {
    // What we write must read back, and the same.
    std::string xml = db->GetXml();
    IXmlRecordPtr again;
    try {
        again = TXmlDatabase::Create(xml);
    } catch (const EXML&) {
        __builtin_trap();
    }
    if (again->GetXml() != xml)
        __builtin_trap();
    db->GetFormattedXml();
    for (const char* p :
         {"Body/command", "Body/VXMessage/@data", "*/*", "//item[@n='1']", "*[x='1'&&y='2']"}) {
        IXmlRecordPtr r = db->Find(p, kXmlFindNull);
        try {
            DecodeData(r->GetText());
        } catch (const EConvertError&) {
        }
    }
    IXmlRecordsetPtr attrs = db->GetRecordset("//@*");
    for (; !attrs->Eof(); attrs->Next()) {
        try {
            attrs->GetEncoded("");
        } catch (const EConvertError&) {
        }
    }
    IXmlRecordsetPtr items = db->GetRecordset("*");
    items->SortByNumber("@n");
    items->SortBy("@n;.");
    items->RemoveDuplicateKeys();
    if (!path.empty()) {
        for (int mode : {kXmlFindNull, kXmlFindCreate, kXmlFindRaise}) {
            try {
                db->Find(path, mode)->GetXml();
            } catch (const EXML&) {
            }
        }
        try {
            db->FindByAttribute(path, "n", path, kXmlFindCreate);
        } catch (const EXML&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string path;
    auto cut = text.find("\n--\n");
    if (cut != std::string::npos) {
        path = text.substr(cut + 4);
        text.resize(cut);
    }
    try {
        DecodeData(text);
    } catch (const EConvertError&) {
    }
    try {
        Exercise(TXmlDatabase::Create(text), path);
    } catch (const EXML&) {
    } catch (const EConvertError&) {
    }
    return 0;
}
