// The reader of incoming peer envelopes (direct and relay form) and what the receiving side does
// with the parts before any table is asked: the message part opened with a conversation's keys
// and with a private key. Readers fail only with exceptions; nothing may read out of range or
// grow without bound.
#include "common/crypto/vxsecurity.h"
#include "common/xml/xmlrecord.h"
#include "network/conversationhandler.h"

#include <cstdint>
#include <string>

namespace {

const char kPhrase[] = "fuzz-phrase-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP";
const char kKey[] = "fuzz-key-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS";
const char kPrivate[] =
    "9hiksNlu-PycnP726vqAj3okk6ba5fvHnPYjEyDbDGAlLl1Rk0hjJH27QUSo2SitiJql-moTEEH0ykDaukbCGE:"
    "pfjZql0bqRpxea2C7Axv7R63IRwzk4oq2xwesNbCaqqSqqSVUUqL+je9V86EGHc9gXJGzdwEi9qCz9y3NGzoBU";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        const TIncomingEnvelope envelope = ReadIncomingEnvelope(body);
        if (envelope.HasEncryptedData) {
            try {
                (void)VXConversationDecodeString(envelope.EncryptedData, kPhrase, kKey);
            } catch (const Exception&) {
            }
            try {
                (void)VXSSLDecodeString(envelope.EncryptedData, kPrivate);
            } catch (const Exception&) {
            }
        } else if (!envelope.PlainMessage.empty()) {
            // The plain message is read again as its own document, as the server does.
            (void)TXmlDatabase::Create(envelope.PlainMessage)->GetString("/VXMessage/name");
        }
    } catch (const Exception&) {
    }
    return 0;
}
