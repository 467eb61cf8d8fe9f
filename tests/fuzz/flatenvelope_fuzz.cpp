// The flat readers of the peer envelopes against the DOM: whatever a flat reader reads, the DOM
// must read too, part for part, as the receiving side (ReadIncomingEnvelopeWithDom) and the
// sending side (the conversation id and the EncryptedData of a reply) read them. The input is one
// text given to both readers.
#include "common/xml/xmlrecord.h"
#include "network/peerenvelope.h"

#include <cstdint>
#include <string>

namespace {

void CheckRequest(const std::string& text) {
    const auto flat = ReadFlatIncomingEnvelope(text);
    if (!flat)
        return;
    TIncomingEnvelope dom;
    try {
        dom = ReadIncomingEnvelopeWithDom(text);
    } catch (const EXML&) {
        __builtin_trap(); // read here, refused there
    }
    if (dom.PageType != flat->PageType || dom.ConversationId != flat->ConversationId ||
        dom.Command != flat->Command || dom.HasEncryptedData != flat->HasEncryptedData ||
        dom.EncryptedData != flat->EncryptedData || dom.PlainMessage != flat->PlainMessage)
        __builtin_trap();
}

void CheckReply(const std::string& text) {
    const auto flat = ReadFlatSealedReply(text);
    if (!flat)
        return;
    IXmlRecordPtr doc;
    try {
        doc = TXmlDatabase::Create(text);
    } catch (const EXML&) {
        __builtin_trap();
    }
    const IXmlRecordPtr encrypted = doc->Find("/Envelope/Body/EncryptedData", kXmlFindNull);
    if (encrypted->IsNull() || encrypted->GetText() != flat->EncryptedData ||
        doc->GetString("/Envelope/Body/conversationId") != flat->ConversationId)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckRequest(text);
    CheckReply(text);
    return 0;
}
