// The chat message reader, both halves: a friend's "IMSms" payloads (one per input line) go through
// the chat plug-in's handler, the event it raises is read back by the chat engine's reader and fed
// to the reassembly of chunked messages. The event must read back as the payload's fields, and the
// reassembly must stay within its bounds.
#include "chat/basechatutils.h"
#include "chat/partialmessages.h"
#include "common/xml/xmlrecord.h"
#include "plugins/chat/murmex.h"

#include <cstdint>
#include <string>

namespace {

class TFuzzServices : public TComObject<IQuorvelCoreServices> {
  public:
    HRESULT Get_BaseRegistryKey(std::string&) noexcept override { return S_OK; }
    HRESULT Get_ProductIdentifier(std::string&) noexcept override { return S_OK; }
    std::int32_t Get_ParentHandle() noexcept override { return 0; }
    HRESULT AddAuditEntry(const std::string&) noexcept override { return S_OK; }
    HRESULT LogMessage(const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::string&) noexcept override {
        return S_OK;
    }
    WordBool Get_Locked() noexcept override { return kWordTrue; }
    HRESULT FireEvent(std::int32_t, std::int32_t, const TVariant& data) noexcept override {
        last = data.ToString();
        return S_OK;
    }
    std::string last;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const TComPtr<TFuzzServices> services = MakeComObject<TFuzzServices>();
    const TComPtr<TMurmex> murmex = MakeComObject<TMurmex>(services.Get());
    TPartialLimits limits;
    limits.MaxChunkChars = 64;
    limits.MaxMessageChars = 256;
    limits.MaxPerSender = 2;
    limits.MaxMessages = 4;
    limits.MaxTotalBytes = 512;
    limits.IdleMs = 50;
    TPartialMessages partials(limits);
    std::int64_t now = 0;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        now += 10;
        std::string response;
        services->last.clear();
        bool handled = false;
        try {
            // Sent by the user the line names, as the host would have proven him.
            const std::string from =
                TXmlDatabase::Create("<VXMessage>" + line + "</VXMessage>")->GetString("user");
            handled =
                murmex->ProcessIMSendMessage("{C}", from, "<VXMessage>" + line + "</VXMessage>", response);
        } catch (const EXML&) {
            continue;
        }
        if (!handled) {
            if (!services->last.empty())
                __builtin_trap(); // a refused command raised an event
            continue;
        }
        const IXmlRecordPtr payload = TXmlDatabase::Create("<VXMessage>" + line + "</VXMessage>");
        const TChatEventData event = ReadChatEvent(services->last); // must parse
        if (event.ConversationId != "{C}" || event.FromName != payload->GetString("user") ||
            event.MessageText != payload->GetString("text") ||
            event.MessageId != payload->GetString("messageid"))
            __builtin_trap();
        std::string number, guid;
        SplitMessageId(event.MessageId, number, guid);
        const auto whole = partials.Add(event.FromName, guid, number, event.MessageText, now);
        if (whole && Utf8Length(*whole) > limits.MaxMessageChars)
            __builtin_trap();
        if (partials.Count() > limits.MaxMessages || partials.Bytes() > limits.MaxTotalBytes)
            __builtin_trap();
    }
    return 0;
}
