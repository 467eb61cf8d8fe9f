/*
 * Turns the chat commands a host passes to this plug-in into chat events fired back through the
 * host's services. HandleCommand looks the code up and hands the message to one handler, which
 * reads the XML fields, checks where required that the requester may write under the name given,
 * and fires a small event document built by the two builders. A handler's boolean becomes the
 * handled flag and its text the response; exceptions pass through the handlers, which log and
 * rethrow them, to the guard around HandleCommand.
 */
#include "plugins/chat/murmex.h"

#include "common/base/debuglog.h"
#include "common/base/traceswitch.h"
#include "common/xml/flatxml.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/pluginguard.h"
#include "platform/exception.h"

#include <optional>

namespace {

// The text of the field's element below the message's root; false when there is none.
bool ReadField(const IXmlRecordPtr& root, const char* name, std::string& value) {
    // A missing element and a null one both count as absent, and value is then left untouched.
    const IXmlRecordPtr field = root->Find(name, kXmlFindNull);
    if (!field || field->IsNull())
        return false;
    value = field->GetString("");
    return true;
}

IXmlRecordPtr ParseMessage(const std::string& message) {
    return TXmlDatabase::Create(message);
}

} // namespace

// Each value is escaped because it comes from outside this function: a text like "1 < 2" must stay
// text and not open an element in the event.
std::string BuildChatMessageEvent(const std::string& conversationId, const std::string& fromName,
                                  const std::string& text, const std::string& messageId) {
    return "<VXEvent><conversationid>" + XmlEscape(conversationId) + "</conversationid><fromname>" +
           XmlEscape(fromName) + "</fromname><messagetext>" + XmlEscape(text) + "</messagetext><messageid>" +
           XmlEscape(messageId) + "</messageid></VXEvent>";
}

// Join and typing notices share this form; only the event number given to Fire tells them apart.
std::string BuildChatNameEvent(const std::string& conversationId, const std::string& fromName) {
    return "<VXEvent><conversationid>" + XmlEscape(conversationId) + "</conversationid><fromname>" +
           XmlEscape(fromName) + "</fromname></VXEvent>";
}

TMurmex::TMurmex(IQuorvelCoreServices* services) : services_(services) {}

HRESULT TMurmex::Get_ReceiverName(std::string& name) noexcept {
    try {
        // Assigning the string may allocate and throw, which must not leave a noexcept method, so
        // a failure becomes a result code.
        name = kChatReceiverName;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

WordBool TMurmex::WantsMessage(const TVariant& command) noexcept {
    try {
        // Uses the same lookup as HandleCommand, so the codes accepted here are the ones
        // dispatched there. A command that cannot be converted to text counts as not wanted.
        const std::string code = command.ToString();
        return ToWordBool(FindChatCommand(code).has_value());
    } catch (...) {
        return kWordFalse;
    }
}

HRESULT TMurmex::HandleCommand(std::int32_t /*threadHandle*/, const TVariant& conversationId,
                               const TVariant& command, const TVariant& message,
                               const TVariant& /*localAddress*/, const TVariant& /*remoteAddress*/,
                               std::int32_t /*port*/, const TVariant& requester, TVariant& response,
                               WordBool& handled) noexcept {
    // Set before the guarded part: if anything below throws ahead of the final assignment, the
    // command stays unhandled.
    handled = kWordFalse;
    // Nothing may be raised into the host: the error's message travels in Response.
    return GuardPluginCommand(response, "TMurmex.HandleCommand", [&] {
        TraceLog("TMurmex.HandleCommand in");
        const std::string code = command.ToString();
        const std::string id = conversationId.ToString();
        const std::string text = message.ToString();
        const std::string from = requester.ToString();
        std::string answer;
        bool result = false;
        // An unknown code runs no handler and still returns S_OK, with an empty response and
        // handled false.
        if (const std::optional<TChatCommand> which = FindChatCommand(code)) {
            switch (*which) {
            case TChatCommand::Message:
                result = ProcessIMSendMessage(id, from, text, answer);
                break;
            case TChatCommand::Join:
                result = ProcessIMJoinConversation(id, from, text, answer);
                break;
            case TChatCommand::Typing:
                result = ProcessIMUserIsTyping(id, from, text, answer);
                break;
            }
        }
        // The answer is passed on for refusals too: a message without a user returns kMissingName
        // together with handled false.
        response = TVariant(answer);
        handled = ToWordBool(result);
        TraceLog("TMurmex.HandleCommand out");
        return S_OK;
    });
}

void TMurmex::Fire(TChatEvent event, const std::string& data) {
    // A failed result is turned into an exception, so a handler cannot go on to answer kChatOk for
    // an event that was not accepted.
    const HRESULT hr = services_->FireEvent(WireValue(TEventGroup::Chat), WireValue(event), TVariant(data));
    if (Failed(hr))
        throw Exception(HResultText(hr));
}

bool TMurmex::MayWriteAs(const std::string& conversationId, const std::string& requester,
                         const std::string& writer) {
    // A known requester settles the matter by exact, case-sensitive comparison: "ann" may write as
    // "ann" but not as "Ann", and no node is looked up.
    if (!requester.empty())
        return writer == requester;
    // A conversation of several nodes: any of them holds its keys, so the line is one of theirs,
    // but which one cannot be told.
    const TComPtr<IQuorvelNodeServices> nodes = services_ ? services_.Query<IQuorvelNodeServices>() : nullptr;
    // Without node services or a writer's name nothing can be confirmed, so the answer is no.
    if (!nodes || writer.empty())
        return false;
    std::string node;
    // Both conditions count: a lookup that succeeds but yields an empty node also refuses the
    // writer.
    return Succeeded(nodes->FindNode(conversationId, writer, node)) && !node.empty();
}

bool TMurmex::ProcessIMSendMessage(const std::string& conversationId, const std::string& requester,
                                   const std::string& message, std::string& response) {
    TraceLog("TMurmex.ProcessIMSendMessage in");
    try {
        std::string user, text, messageId;
        bool ok = true;
        // The sender's own flat form is read without a DOM (every line passes here); any other
        // text through the DOM, which reads absent fields and reports what is wrong.
        if (auto fields = ReadFlatXml(message, "VXMessage", {"user", "text", "messageid"})) {
            // The indexes follow the order of the names passed to ReadFlatXml, so the two must
            // change together.
            user = std::move((*fields)[0]);
            text = std::move((*fields)[1]);
            messageId = std::move((*fields)[2]);
        } else {
            const IXmlRecordPtr root = ParseMessage(message);
            // The first absent field decides the response: with both user and text missing, the
            // answer is kMissingName.
            if (!ReadField(root, "user", user)) {
                response = kMissingName;
                ok = false;
            } else if (!ReadField(root, "text", text)) {
                response = kMissingText;
                ok = false;
            } else if (!ReadField(root, "messageid", messageId)) {
                response = kMissingMessageId;
                ok = false;
            }
        }
        // Must come after parsing, since the writer's name is in the message, and before Fire.
        // Testing ok first keeps a missing-field response from being overwritten.
        if (ok && !MayWriteAs(conversationId, requester, user)) {
            response = kChatAccessDenied; // nothing is shown
            ok = false;
        }
        if (ok) {
            Fire(TChatEvent::Message, BuildChatMessageEvent(conversationId, user, text, messageId));
            response = kChatOk;
        }
        TraceLog("TMurmex.ProcessIMSendMessage out");
        return ok;
    } catch (const std::exception& e) {
        LogException("TMurmex.ProcessIMSendMessage", e);
        throw;
    }
}

// Common body of the join and typing handlers. The handler name serves only the trace and the log;
// writerIsSender decides whether the user named in the message must pass MayWriteAs.
bool TMurmex::ProcessNameEvent(const char* handler, TChatEvent event, bool writerIsSender,
                               const std::string& conversationId, const std::string& requester,
                               const std::string& message, std::string& response) {
    // Tested first so that the trace text is not put together when tracing is off.
    if (TraceEnabled())
        TraceLog(std::string("TMurmex.") + handler + " in");
    try {
        std::string user;
        const std::optional<std::vector<std::string>> flat = ReadFlatXml(message, "VXMessage", {"user"});
        if (flat) {
            user = (*flat)[0];
        } else if (!ReadField(ParseMessage(message), "user", user)) {
            response = kMissingName;
            if (TraceEnabled())
                TraceLog(std::string("TMurmex.") + handler + " out");
            return false;
        }
        // A typing notice names its writer; a join notice names the participant who joined (its
        // sender is a node of the conversation: the host let only those through).
        if (writerIsSender && !MayWriteAs(conversationId, requester, user)) {
            response = kChatAccessDenied;
            if (TraceEnabled())
                TraceLog(std::string("TMurmex.") + handler + " out");
            return false;
        }
        Fire(event, BuildChatNameEvent(conversationId, user));
        response = kChatOk;
        if (TraceEnabled())
            TraceLog(std::string("TMurmex.") + handler + " out");
        return true;
    } catch (const std::exception& e) {
        LogException(std::string("TMurmex.") + handler, e);
        throw;
    }
}

bool TMurmex::ProcessIMJoinConversation(const std::string& conversationId, const std::string& requester,
                                        const std::string& message, std::string& response) {
    // Passing false skips the name check: requester "ann" may announce that "bob" joined.
    return ProcessNameEvent("ProcessIMJoinConversation", TChatEvent::Join, false, conversationId, requester,
                            message, response);
}

bool TMurmex::ProcessIMUserIsTyping(const std::string& conversationId, const std::string& requester,
                                    const std::string& message, std::string& response) {
    // Passing true applies the check: requester "ann" sending a notice for "bob" gets
    // kChatAccessDenied and no event is fired.
    return ProcessNameEvent("ProcessIMUserIsTyping", TChatEvent::Typing, true, conversationId, requester,
                            message, response);
}
