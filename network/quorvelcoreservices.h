#pragma once

#include "network/pluginif.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class IQuorvelCoreNotify;

// What the services object needs from the rest of the network core. The core controller fills
// them when it makes the object; a hook left empty answers as if nothing were known (no node, no
// reply).
struct TCoreServicesHooks {
    // Sends a command to a friend through the peer request call (page type "ENCRYPTED", 60000 ms);
    // answers the HTTP status and fills reply.
    std::function<int(const std::string& node, const std::string& conversationId, const std::string& message,
                      const std::string& command, std::string& reply)>
        requestServer;
    // The node's XML text; empty when unknown.
    std::function<std::string(const std::string& conversationId, const std::string& nodeName)> findNodeText;
    // The XML lists of a conversation's active and passive nodes.
    std::function<std::string(const std::string& conversationId)> activeNodeNames;
    std::function<std::string(const std::string& conversationId)> passiveNodeNames;
    // The program's window handle; when empty, the process id (what stands for it on this platform).
    std::function<std::int32_t()> parentHandle;
};

// The services object Quorvel hands to every plug-in. The core controller makes it and keeps one
// reference; each plug-in keeps another. Every method may be called from any thread.
class TQuorvelCoreServices : public TComObject<IQuorvelCoreServices, IQuorvelNodeServices,
                                               IQuorvelUserServices, IQuorvelRequestServices> {
  public:
    explicit TQuorvelCoreServices(TCoreServicesHooks hooks = {});

    // The automation object's notify interface, which takes events to the connected sinks; nullptr
    // to stop that (the automation object is going). Holds a reference.
    void SetNotify(IQuorvelCoreNotify* notify);

    // Raises an event from Quorvel's own code: first to the automation object, then to the plug-ins
    // that want events. The first failure stops the delivery and raises Exception.
    void RaiseEvent(std::int32_t eventGroup, std::int32_t event, const std::string& data);

    // IQuorvelCoreServices
    HRESULT Get_BaseRegistryKey(std::string& key) noexcept override;
    HRESULT Get_ProductIdentifier(std::string& product) noexcept override;
    std::int32_t Get_ParentHandle() noexcept override;
    HRESULT AddAuditEntry(const std::string& line) noexcept override;
    HRESULT LogMessage(const std::string& command, const std::string& address, const std::string& userName,
                       const std::string& kind, const std::string& message) noexcept override;
    WordBool Get_Locked() noexcept override;
    HRESULT FireEvent(std::int32_t eventGroup, std::int32_t event, const TVariant& data) noexcept override;

    // IQuorvelNodeServices
    HRESULT FindNode(const std::string& conversationId, const std::string& nodeName,
                     std::string& nodeText) noexcept override;
    HRESULT Get_ActiveNodeNames(const std::string& conversationId, std::string& names) noexcept override;
    HRESULT Get_PassiveNodeNames(const std::string& conversationId, std::string& names) noexcept override;

    // IQuorvelUserServices
    HRESULT Get_UserType(std::string& userType) noexcept override;
    HRESULT Get_UserHash(std::string& hash) noexcept override;
    std::int32_t Get_UserPort() noexcept override;

    // IQuorvelRequestServices
    HRESULT RequestServer(const TVariant& node, const TVariant& conversationId, const TVariant& message,
                          const TVariant& command, TVariant& reply, WordBool& sent) noexcept override;

    static constexpr char kBaseRegistryKey[] = "Software\\Quorvel\\Harbrook\\";
    static constexpr char kProductIdentifier[] = "Quorvel";
    static constexpr int kRequestTimeoutMs = 60000;

  protected:
    ~TQuorvelCoreServices() override; // freed by its last Release

  private:
    void DeliverEvent(std::int32_t eventGroup, std::int32_t event, const TVariant& data);

    const TCoreServicesHooks hooks_;
    std::mutex notifyLock_;
    IQuorvelCoreNotify* notify_ = nullptr; // counted
};
