#include "network/peerenvelope.h"

#include "common/base/textutils.h"
#include "common/crypto/vxsecurity.h"
#include "common/settings/lockbox.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/nodeinformation.h"

#include <string_view>

TIncomingEnvelope ReadIncomingEnvelope(const std::string& body) {
    TIncomingEnvelope envelope;
    IXmlRecordPtr doc = TXmlDatabase::Create(body);
    envelope.PageType = doc->GetString("/Envelope/Body/pagetype");
    envelope.ConversationId = doc->GetString("/Envelope/Body/conversationId");
    envelope.Command = doc->GetString("/Envelope/Body/command");
    IXmlRecordPtr encrypted = doc->Find("/Envelope/Body/EncryptedData", kXmlFindNull);
    if (!encrypted->IsNull()) {
        envelope.HasEncryptedData = true;
        envelope.EncryptedData = encrypted->GetText();
    } else {
        envelope.PlainMessage = doc->Find("/Envelope/Body/VXMessage", kXmlFindNull)->GetXml();
    }
    return envelope;
}

std::string OpenIncomingMessage(const TIncomingEnvelope& envelope, const std::string& pageType,
                                bool& keysMissing) {
    keysMissing = false;
    if (!envelope.HasEncryptedData)
        return envelope.PlainMessage;
    if (pageType == kPageDiscovery)
        return VXSSLDecodeString(envelope.EncryptedData, Lockbox().GetPrivateKey());
    TNodeInformation nodes;
    std::string key1, key2;
    if (!nodes.FindSymmetricKeys(envelope.ConversationId, key1, key2)) {
        keysMissing = true;
        return {};
    }
    return VXConversationDecodeString(envelope.EncryptedData, key1, key2);
}

std::string BuildReplyEnvelope(const std::string& conversationId, const std::string& part) {
    // Built in one buffer of its final size: part may be a whole file block.
    static constexpr std::string_view kHead = "<Envelope><Body><conversationId>";
    static constexpr std::string_view kMiddle = "</conversationId>";
    static constexpr std::string_view kTail = "</Body></Envelope>";
    const std::string id = XmlEscape(conversationId);
    std::string envelope;
    envelope.reserve(kHead.size() + id.size() + kMiddle.size() + part.size() + kTail.size());
    envelope.append(kHead).append(id).append(kMiddle).append(part).append(kTail);
    return envelope;
}

namespace {

// The conversation id of a body that may not be an envelope at all; empty when it cannot be read.
std::string ConversationIdOf(const std::string& body) {
    try {
        return TXmlDatabase::Create(body)->GetString("/Envelope/Body/conversationId");
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

std::string BuildFailureEnvelope(const std::string& body) {
    return BuildReplyEnvelope(ConversationIdOf(body), BuildError(1, kFaultRequestFailed));
}
