#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The peer envelope's constants and its incoming and reply forms, shared by the sending side
// (network/conversationhandler.h) and the receiving side (network/peerreceiver.h). The readers
// are pure functions of their text: any thread.

// Page types: the HTTP header "Page-Type" and the relay form's pagetype element.
inline constexpr char kPageTypeHeader[] = "Page-Type";
inline constexpr char kPageDiscovery[] = "DISCOVERY"; // protected with the receiver's public key
inline constexpr char kPageEncrypted[] = "ENCRYPTED"; // protected with the conversation's keys
inline constexpr char kPagePlain[] = "PLAINTEXT";     // a reply that could not be protected

// Time-out of the request call (ms); relay clients wait 90000 ms.
inline constexpr int kRequestTimeoutMs = 60000;
inline constexpr long kRelayTimeoutMs = 90000;
// A relay redirect holds this long (ms).
inline constexpr long kRelayRedirectMs = 300000;
// Attempts of a send; one when the node has missed presence polls.
inline constexpr int kRequestAttempts = 5;
// The largest reply body read from a peer; a larger one fails the attempt.
inline constexpr std::size_t kMaxPeerReply = 64u * 1024 * 1024;

// Fault texts of the request call (all with code 1).
inline constexpr char kFaultNoAddress[] = "IP address not found!!";
inline constexpr char kFaultTimeoutConverse[] = "Read Timeout occured in Converse!";
inline constexpr char kFaultTimeoutActive[] = "Read Timeout occured in ConverseActive!";
inline constexpr char kFaultTimeoutPassive[] = "Read Timeout occured in ConversePassive!";
inline constexpr char kFaultMissingConversation[] = "Missing Conversation Id";
inline constexpr char kFaultNoKeys[] = "Unable to fetch conversation keys";
// A reply that arrived but cannot be opened (not XML, a cipher text that does not decode, nothing
// inside, or a plain answer other than a fault to a protected request).
inline constexpr char kFaultBadReply[] = "Unable to decrypt reply";
// The receiving side's faults.
inline constexpr char kFaultInvalidCommand[] = "Command Error - Invalid Command in Command Table";
inline constexpr char kFaultNoData[] = "No data found ";
// Refusals of the receiving side's authentication (AuthenticateRequest).
inline constexpr char kFaultNotProtected[] = "Message not protected";
inline constexpr char kFaultUnknownSender[] = "Sender is not a node of the conversation";
// A request whose handler failed.
inline constexpr char kFaultRequestFailed[] = "Unable to process the request";

// The parts of an incoming envelope (either form).
struct TIncomingEnvelope {
    std::string PageType; // relay form only
    std::string ConversationId;
    std::string Command;
    bool HasEncryptedData = false;
    std::string EncryptedData;
    std::string PlainMessage; // the XML of Body/VXMessage when there is no EncryptedData
};
// Parses an envelope; EXML when it is not XML. The form our peers write is read without a DOM
// (ReadFlatIncomingEnvelope), anything else with it (ReadIncomingEnvelopeWithDom); both give the
// same parts for every text the first one reads.
TIncomingEnvelope ReadIncomingEnvelope(const std::string& body);
// The protected request exactly as our peers write it (BuildSendString, BuildSendStringPassive):
//   <?xml version="1.0"?><Envelope><Body>[<pagetype>P</pagetype>]<conversationId>G</conversationId>
//   <id>N</id><command>C</command><EncryptedData>X</EncryptedData></Body></Envelope>
// then blanks only (the sender writes four CR LFs), each value flat text (common/xml/flatxml.h).
// Nothing for any other text, the plain form with a VXMessage included: that one is refused as
// unprotected whatever it holds, and its XML would have to be written again as the DOM does.
std::optional<TIncomingEnvelope> ReadFlatIncomingEnvelope(std::string_view body);
// What ReadIncomingEnvelope reads of any text, through the DOM; EXML when it is not XML.
TIncomingEnvelope ReadIncomingEnvelopeWithDom(const std::string& body);

// What the sending side reads of a protected reply.
struct TSealedReply {
    std::string ConversationId;
    std::string_view EncryptedData; // a view into the reply read
};
// The protected reply exactly as BuildReplyEnvelope writes it (the same declaration allowed first
// and blanks after as in a request, each value flat text):
//   <Envelope><Body><conversationId>G</conversationId><EncryptedData>X</EncryptedData></Body></Envelope>
// Nothing for any other text, nor for a cipher text with anything to decode (our peers' never has);
// the caller then reads it with the DOM, which gives the same conversation id (GetString) and
// cipher text (GetText) for every text read here. The cipher text is not copied out of response.
std::optional<TSealedReply> ReadFlatSealedReply(std::string_view response);
// What the receiving side reads of an opened request message: the sender it names
// ("/VXMessage/name" read with GetString, empty when there is none) and the message as the
// handlers get it (the document element's GetXml).
struct TPlainMessage {
    std::string Sender;
    std::string Xml;
};
// Parses an opened message; EXML when it is not XML. The form our peers write is read without a
// DOM (ReadFlatPlainMessage), anything else with it (ReadPlainMessageWithDom); both give the same
// sender and the same XML, byte for byte, for every text the first one reads.
TPlainMessage ReadPlainMessage(const std::string& plain);
// The message exactly as our peers write it, a VXMessage of fields that hold only text, then
// blanks only (common/xml/flatxml.h, ReadRecord):
//   <VXMessage><user>U</user><fileid>1</fileid>...</VXMessage>
// Nothing for any other text: attributes (the conversation commands), nested elements (a search),
// any declaration, comment or reference.
std::optional<TPlainMessage> ReadFlatPlainMessage(std::string_view plain);
// What ReadPlainMessage reads of any text, through the DOM; EXML when it is not XML.
TPlainMessage ReadPlainMessageWithDom(const std::string& plain);
// The plain message of an incoming envelope under a page type; empty when it cannot be opened
// (keysMissing set when an "ENCRYPTED" message found no keys).
std::string OpenIncomingMessage(const TIncomingEnvelope& envelope, const std::string& pageType,
                                bool& keysMissing);
// "<Envelope><Body><conversationId>" + G + "</conversationId>" + part + "</Body></Envelope>", the
// conversation id escaped.
std::string BuildReplyEnvelope(const std::string& conversationId, const std::string& part);
// The same in pieces, for a part written straight into the envelope:
// ReplyEnvelopeHead(G) + part + kReplyEnvelopeTail.
std::string ReplyEnvelopeHead(const std::string& conversationId);
inline constexpr std::string_view kReplyEnvelopeTail = "</Body></Envelope>";
// The plain reply envelope of fault 1 kFaultRequestFailed to a request that could not be served at
// all, with the body's conversation id when it has one.
std::string BuildFailureEnvelope(const std::string& body);
