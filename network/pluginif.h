#pragma once

#include "platform/com.h"

#include <cstdint>
#include <string>

// The boundary between Quorvel and its plug-in libraries. Both sides are built against this
// header; the slot order of every interface is fixed (a plug-in built earlier keeps working), so new
// methods go at the end only. Strings are UTF-8. No exception crosses the boundary: every method is
// noexcept; a method that can fail answers an HRESULT, and a failing HandleCommand leaves the
// message of its error in Response.

// Implemented by each plug-in's server object.
class IQuorvelServer : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{D9B2E67B-5C39-49E8-B944-A9E444309FFA}");

    // slot 3: the plug-in's receiver name.
    virtual HRESULT Get_ReceiverName(std::string& name) noexcept = 0;
    // slot 4: serves one peer command. handled receives true when the command was served (Response
    // holds the reply body), false when it was refused (Response holds the fault text or is empty).
    // A failing result means the handler broke down; Response then holds the error's message.
    //
    // requester is who sent the command as the host proved it, never a name the message writes
    // about itself: the command arrived decrypted with the keys of conversationId, and requester is
    // that conversation's only remote node, or in a conversation of several nodes the node the
    // message names (empty when it names none). Every node of a conversation holds its keys, so in
    // a conversation of several nodes any of them could have written as another: a command whose
    // answer depends on who asks is served only when requester is the conversation's sole node
    // and his identity is bound, in a conversation that never had another node (IsSoleBoundNode of
    // the node model).
    virtual HRESULT HandleCommand(std::int32_t threadHandle, const TVariant& conversationId,
                                  const TVariant& command, const TVariant& message,
                                  const TVariant& localAddress, const TVariant& remoteAddress,
                                  std::int32_t port, const TVariant& requester, TVariant& response,
                                  WordBool& handled) noexcept = 0;
    // slot 5: whether this server takes the command code.
    virtual WordBool WantsMessage(const TVariant& command) noexcept = 0;
    // slot 6: whether this server wants the events raised through the services object.
    virtual WordBool WantsEvents() noexcept = 0;
    // slot 7: one event (group, event number, data as XML text).
    virtual HRESULT Notify(std::int32_t eventGroup, std::int32_t event, const TVariant& data) noexcept = 0;

  protected:
    ~IQuorvelServer() = default;
};

// The host's services, handed to each plug-in at initialisation.
class IQuorvelCoreServices : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{63E9F82C-249B-4398-B44B-EAA761CFC1AF}");

    virtual HRESULT Get_BaseRegistryKey(std::string& key) noexcept = 0;                // slot 3
    virtual HRESULT Get_ProductIdentifier(std::string& product) noexcept = 0;          // slot 4
    virtual std::int32_t Get_ParentHandle() noexcept = 0;                              // slot 5
    virtual HRESULT AddAuditEntry(const std::string& line) noexcept = 0;               // slot 6
    virtual HRESULT LogMessage(const std::string& command, const std::string& address, // slot 7
                               const std::string& userName, const std::string& kind,
                               const std::string& message) noexcept = 0;
    virtual WordBool Get_Locked() noexcept = 0; // slot 8: true while a user is logged on
    // slot 9: raises an event to the automation object's sinks and to the plug-ins that want events.
    virtual HRESULT FireEvent(std::int32_t eventGroup, std::int32_t event, const TVariant& data) noexcept = 0;

  protected:
    ~IQuorvelCoreServices() = default;
};

// Reached from the services object by QueryInterface.
class IQuorvelNodeServices : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{DEAE49D1-479F-46DF-BE24-2DE833630691}");

    // slot 3: the node's XML text, empty when unknown.
    virtual HRESULT FindNode(const std::string& conversationId, const std::string& nodeName,
                             std::string& nodeText) noexcept = 0;
    // slots 4, 5: the XML lists (root elements `active` and `passive`) of a conversation's nodes.
    virtual HRESULT Get_ActiveNodeNames(const std::string& conversationId, std::string& names) noexcept = 0;
    virtual HRESULT Get_PassiveNodeNames(const std::string& conversationId, std::string& names) noexcept = 0;

  protected:
    ~IQuorvelNodeServices() = default;
};

class IQuorvelUserServices : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{F7D89C3D-0545-48D5-8CA8-FD305DEC64CA}");

    virtual HRESULT Get_UserType(std::string& userType) noexcept = 0; // slot 3
    virtual HRESULT Get_UserHash(std::string& hash) noexcept = 0;     // slot 4
    virtual std::int32_t Get_UserPort() noexcept = 0;                 // slot 5

  protected:
    ~IQuorvelUserServices() = default;
};

class IQuorvelRequestServices : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{015A1490-970E-408C-BAEA-47B70B993DB7}");

    // slot 3: sends a command to a friend; sent receives true only when the friend's HTTP status
    // was 200. Reply receives the reply text.
    virtual HRESULT RequestServer(const TVariant& node, const TVariant& conversationId,
                                  const TVariant& message, const TVariant& command, TVariant& reply,
                                  WordBool& sent) noexcept = 0;

  protected:
    ~IQuorvelRequestServices() = default;
};

// The register callback the host hands to QUORVELINIT: adds server to the registered servers;
// 1 in the lowest byte when added, 0 when that very reference was already registered.
using TRegisterServerProc = std::int32_t (*)(IQuorvelServer* server) noexcept;
// A plug-in may store a procedure of this kind in its finalizer slot; the host calls it when it
// frees its record of the library.
using TFinalizerProc = void (*)() noexcept;
// The export every plug-in library has, by the name kPluginInitExport, with C linkage. Only the
// lowest byte of the result is significant.
using TQuorvelInitProc = std::int32_t (*)(IQuorvelCoreServices* services, TRegisterServerProc registerServer,
                                          TFinalizerProc* finalizerSlot) noexcept;
inline constexpr char kPluginInitExport[] = "QUORVELINIT";

// Marks the export of a plug-in library (the build hides every other symbol).
#define QV_PLUGIN_EXPORT __attribute__((visibility("default")))

// The export itself, declared here so that each plug-in's definition is checked against the type
// the host calls it through (defined by plug-ins only; the host looks it up with dlsym).
extern "C" QV_PLUGIN_EXPORT std::int32_t QUORVELINIT(IQuorvelCoreServices* services,
                                                     TRegisterServerProc registerServer,
                                                     TFinalizerProc* finalizerSlot) noexcept;
