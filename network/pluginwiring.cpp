/*
 * Connects the receiving side to the plug-ins and the automation object through hooks, and builds
 * the hooks by which the services object reaches the network core. A peer command goes to
 * HandlePluginCommand, whose result and response text return unchanged to the hook's caller.
 * Events take two separate hooks, one to the automation object and one to the plug-ins.
 */
#include "network/pluginwiring.h"

#include "network/conversationcommands.h"
#include "network/conversationhandler.h"
#include "network/nodeinformation.h"
#include "network/quorvelcoreobj.h"
#include "network/registeredmessages.h"
#include "platform/exception.h"

void InstallPluginHooks(TQuorvelCoreObj* automationObject) {
    SetPluginCommandHook([](const std::string& conversationId, const std::string& command,
                            const std::string& message, const std::string& localAddress,
                            const std::string& remoteAddress, std::int32_t port, const std::string& requester,
                            std::string& response) {
        // The receiving side has no connection-thread handle to give; plug-ins do not use it.
        return HandlePluginCommand(0, conversationId, command, message, localAddress, remoteAddress, port,
                                   requester, response);
    });
    if (automationObject) {
        // The captured TComPtr, not the raw pointer, keeps the object alive for as long as the
        // hook is set.
        SetAutomationNotifyHook([object = TComPtr<TQuorvelCoreObj>(automationObject)](
                                    int group, int event, const std::string& data) {
            const HRESULT hr = object->Notify(group, event, TVariant(data));
            // Notify reports failure only by its HRESULT; the hook's caller learns of it as an
            // exception.
            if (Failed(hr))
                throw Exception(HResultText(hr));
        });
    } else {
        // Clears a hook left by an earlier call, which would otherwise go on notifying its old
        // object.
        SetAutomationNotifyHook(nullptr);
    }
    SetPluginEventHook([](int group, int event, const std::string& data) {
        FireEventToPlugins(group, event, TVariant(data));
    });
}

void RemovePluginHooks() {
    SetPluginCommandHook(nullptr);
    SetAutomationNotifyHook(nullptr);
    SetPluginEventHook(nullptr);
}

TCoreServicesHooks PeerCoreServicesHooks() {
    TCoreServicesHooks hooks;
    hooks.requestServer = [](const std::string& node, const std::string& conversationId,
                             const std::string& message, const std::string& command, std::string& reply) {
        return RequestServer(node, conversationId, message, command, reply);
    };
    hooks.findNodeText = [](const std::string& conversationId, const std::string& nodeName) {
        std::string text;
        // Only text is handed on. It starts empty, so a lookup that writes nothing yields an empty
        // string.
        TNodeInformation().FindNodeText(conversationId, nodeName, text);
        return text;
    };
    hooks.activeNodeNames = [](const std::string& conversationId) {
        std::string xml;
        TNodeInformation().GetActiveNodeNames(conversationId, xml);
        return xml;
    };
    hooks.passiveNodeNames = [](const std::string& conversationId) {
        std::string xml;
        TNodeInformation().GetPassiveNodeNames(conversationId, xml);
        return xml;
    };
    return hooks;
}
