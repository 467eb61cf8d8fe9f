#pragma once

#include "network/pluginif.h"
#include "network/pluginprotocol.h"

#include <string>

// The chat plug-in's server: takes the three chat commands of a friend ("IMSms" a message,
// "IMJcn" somebody joined, "IMUit" somebody is typing), turns each into a chat event (group 2)
// raised through the host's services and answers OK. It keeps no state beyond the services
// reference and may be called on several peer-server threads at once.

inline constexpr char kChatReceiverName[] = "Chat";
// The command codes and the event numbers are those of network/pluginprotocol.h.

// Refusals (bare texts: the host turns them into faults of code 1).
inline constexpr char kMissingName[] = "Missing Name In Message";
inline constexpr char kMissingText[] = "Missing Text In Message";
inline constexpr char kMissingMessageId[] = "Missing Message Id";
// A line or notice whose writer is not the authenticated sender (or, in a group, not a participant).
inline constexpr char kChatAccessDenied[] = "Access denied";
inline constexpr char kChatOk[] = "<VXMessageResponse><result>OK</result></VXMessageResponse>";

class TMurmex : public TComObject<IQuorvelServer> {
  public:
    explicit TMurmex(IQuorvelCoreServices* services);

    HRESULT Get_ReceiverName(std::string& name) noexcept override;
    HRESULT HandleCommand(std::int32_t threadHandle, const TVariant& conversationId, const TVariant& command,
                          const TVariant& message, const TVariant& localAddress,
                          const TVariant& remoteAddress, std::int32_t port, const TVariant& requester,
                          TVariant& response, WordBool& handled) noexcept override;
    WordBool WantsMessage(const TVariant& command) noexcept override;
    WordBool WantsEvents() noexcept override { return kWordFalse; }
    HRESULT Notify(std::int32_t, std::int32_t, const TVariant&) noexcept override { return S_OK; }

    // The handlers: true with the OK answer after the event was raised; false with a refusal text.
    // An unparsable message raises (logged first).
    bool ProcessIMSendMessage(const std::string& conversationId, const std::string& requester,
                              const std::string& message, std::string& response);
    bool ProcessIMJoinConversation(const std::string& conversationId, const std::string& requester,
                                   const std::string& message, std::string& response);
    bool ProcessIMUserIsTyping(const std::string& conversationId, const std::string& requester,
                               const std::string& message, std::string& response);

  protected:
    ~TMurmex() override = default;

  private:
    // Whether writer may be the one who wrote a line that arrived in the conversation: the
    // authenticated requester himself, or, in a conversation of several nodes where the host
    // could not tell who wrote, one of its nodes.
    bool MayWriteAs(const std::string& conversationId, const std::string& requester,
                    const std::string& writer);
    bool ProcessNameEvent(const char* handler, TChatEvent event, bool writerIsSender,
                          const std::string& conversationId, const std::string& requester,
                          const std::string& message, std::string& response);
    void Fire(TChatEvent event, const std::string& data);

    TComPtr<IQuorvelCoreServices> services_;
};

// The event texts, every value XML-escaped (the values come from a peer).
std::string BuildChatMessageEvent(const std::string& conversationId, const std::string& fromName,
                                  const std::string& text, const std::string& messageId);
std::string BuildChatNameEvent(const std::string& conversationId, const std::string& fromName);
