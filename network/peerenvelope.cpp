/*
 * Reads the XML envelopes that peers exchange and builds the replies. A request goes from
 * ReadIncomingEnvelope, which splits it into parts, through OpenIncomingMessage, which decrypts
 * it, to ReadPlainMessage, which yields the sender and the message XML. Both of those readers try
 * a strict flat scan first and fall back to the DOM when it gives nothing, so the two ways must
 * agree on whatever the scan accepts. ReadFlatSealedReply serves the other direction and leaves
 * the fallback to its caller.
 */
#include "network/peerenvelope.h"

#include "common/base/textutils.h"
#include "common/crypto/vxsecurity.h"
#include "common/settings/lockbox.h"
#include "common/xml/flatxml.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/nodeinformation.h"

#include <string_view>
#include <utility>

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\"?>";

// The declaration when there is one, then "<Envelope><Body>".
bool ReadEnvelopeHead(std::string_view text, std::size_t& pos) {
    // Only this exact declaration is skipped; with any other start, or a text shorter than it,
    // reading begins at 0.
    pos = text.substr(0, kDeclaration.size()) == kDeclaration ? kDeclaration.size() : 0;
    return flatxml::ReadTag(text, pos, "Envelope", false) && flatxml::ReadTag(text, pos, "Body", false);
}

// "</Body></Envelope>", then nothing but blanks.
bool ReadEnvelopeTail(std::string_view text, std::size_t& pos) {
    return flatxml::ReadTag(text, pos, "Body", true) && flatxml::ReadTag(text, pos, "Envelope", true) &&
           flatxml::OnlyBlanksFrom(text, pos);
}

} // namespace

TIncomingEnvelope ReadIncomingEnvelope(const std::string& body) {
    // An empty result means "not the flat form", not an error: whether the text is bad is for the
    // DOM reader to say.
    if (std::optional<TIncomingEnvelope> flat = ReadFlatIncomingEnvelope(body))
        return std::move(*flat);
    return ReadIncomingEnvelopeWithDom(body);
}

std::optional<TIncomingEnvelope> ReadFlatIncomingEnvelope(std::string_view body) {
    using flatxml::ReadField;
    TIncomingEnvelope envelope;
    std::size_t pos = 0;
    if (!ReadEnvelopeHead(body, pos))
        return std::nullopt;
    // The relay form names its page type first.
    std::size_t at = pos;
    // Looks ahead with a copy of the position, because ReadField must still find the opening tag
    // at pos. Without the element PageType stays empty.
    if (flatxml::ReadTag(body, at, "pagetype", false) && !ReadField(body, pos, "pagetype", envelope.PageType))
        return std::nullopt;
    // The sender's name as he writes it is never read (the decrypted message names him); it
    // must still be flat text, as for the DOM it must be well formed.
    std::string id;
    // Each read moves pos on to the next, so the fields must come in this order. The first that
    // fails drops the half-filled envelope.
    if (!ReadField(body, pos, "conversationId", envelope.ConversationId) || !ReadField(body, pos, "id", id) ||
        !ReadField(body, pos, "command", envelope.Command) ||
        !ReadField(body, pos, "EncryptedData", envelope.EncryptedData) || !ReadEnvelopeTail(body, pos))
        return std::nullopt;
    envelope.HasEncryptedData = true;
    return envelope;
}

std::optional<TSealedReply> ReadFlatSealedReply(std::string_view response) {
    using flatxml::ReadField;
    TSealedReply reply;
    std::size_t pos = 0;
    if (!ReadEnvelopeHead(response, pos) ||
        !ReadField(response, pos, "conversationId", reply.ConversationId) ||
        !flatxml::ReadPlainField(response, pos, "EncryptedData", reply.EncryptedData) ||
        !ReadEnvelopeTail(response, pos))
        return std::nullopt;
    return reply;
}

TIncomingEnvelope ReadIncomingEnvelopeWithDom(const std::string& body) {
    TIncomingEnvelope envelope;
    IXmlRecordPtr doc = TXmlDatabase::Create(body);
    envelope.PageType = doc->GetString("/Envelope/Body/pagetype");
    envelope.ConversationId = doc->GetString("/Envelope/Body/conversationId");
    envelope.Command = doc->GetString("/Envelope/Body/command");
    IXmlRecordPtr encrypted = doc->Find("/Envelope/Body/EncryptedData", kXmlFindNull);
    // Presence decides, not content: an empty EncryptedData element still counts as encrypted, and
    // a VXMessage beside it is ignored.
    if (!encrypted->IsNull()) {
        envelope.HasEncryptedData = true;
        envelope.EncryptedData = encrypted->GetText();
    } else {
        envelope.PlainMessage = doc->Find("/Envelope/Body/VXMessage", kXmlFindNull)->GetXml();
    }
    return envelope;
}

TPlainMessage ReadPlainMessage(const std::string& plain) {
    if (std::optional<TPlainMessage> flat = ReadFlatPlainMessage(plain))
        return std::move(*flat);
    return ReadPlainMessageWithDom(plain);
}

std::optional<TPlainMessage> ReadFlatPlainMessage(std::string_view plain) {
    const std::optional<flatxml::TFlatRecord> record = flatxml::ReadRecord(plain, "VXMessage");
    if (!record)
        return std::nullopt;
    TPlainMessage message;
    // A message without a name is still accepted; its Sender stays empty.
    if (const flatxml::TFlatField* name = record->Find("name"))
        message.Sender = flatxml::CrLfText(name->Content);
    message.Xml = flatxml::RecordXml(*record);
    return message;
}

TPlainMessage ReadPlainMessageWithDom(const std::string& plain) {
    const IXmlRecordPtr message = TXmlDatabase::Create(plain);
    return {message->GetString("/VXMessage/name"), message->GetXml()};
}

std::string OpenIncomingMessage(const TIncomingEnvelope& envelope, const std::string& pageType,
                                bool& keysMissing) {
    keysMissing = false;
    // Comes before the page type: an envelope without EncryptedData yields its plain message under
    // any page type. HasEncryptedData is what tells a caller that the text was not protected.
    if (!envelope.HasEncryptedData)
        return envelope.PlainMessage;
    // The page type is a parameter because the envelope holds one only in the relay form. Every
    // type but this one is opened with the conversation's keys.
    if (pageType == kPageDiscovery)
        return VXSSLDecodeString(envelope.EncryptedData, Lockbox().GetPrivateKey());
    TNodeInformation nodes;
    std::string key1, key2;
    if (!nodes.FindSymmetricKeys(envelope.ConversationId, key1, key2)) {
        // Tells missing keys apart from a message that is empty for another reason.
        keysMissing = true;
        return {};
    }
    return VXConversationDecodeString(envelope.EncryptedData, key1, key2);
}

std::string ReplyEnvelopeHead(const std::string& conversationId) {
    // The id may come from a peer's request, so it is escaped: a "<" or "&" in it would otherwise
    // break the reply's XML.
    return "<Envelope><Body><conversationId>" + XmlEscape(conversationId) + "</conversationId>";
}

std::string BuildReplyEnvelope(const std::string& conversationId, const std::string& part) {
    // Built in one buffer of its final size: part may be a whole file block.
    std::string envelope = ReplyEnvelopeHead(conversationId);
    envelope.reserve(envelope.size() + part.size() + kReplyEnvelopeTail.size());
    // The part goes in unescaped, so it must already be well-formed XML.
    envelope.append(part).append(kReplyEnvelopeTail);
    return envelope;
}

namespace {

// The conversation id of a body that may not be an envelope at all; empty when it cannot be read.
std::string ConversationIdOf(const std::string& body) {
    // The body may be the very reason the request failed. A parse error here must not prevent the
    // failure reply, which then carries an empty id.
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
