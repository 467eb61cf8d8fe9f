// A plug-in library for the host's tests, loaded with dlopen like the real ones. Its server takes
// every command whose code begins with "TP" (any case):
//   TPEcho     answers the arguments it got, with its receiver name;
//   TPRefuse   refuses, its Response being the message text;
//   TPFire     raises the event (group 5, event 9, the message text) through the services;
//   TPEvents   answers the events it was notified of, "group,event,data;" each;
//   TPRequest  sends the message through the request services and answers "sent|reply";
//   TPServices answers what the core services say of themselves;
//   TPThrow    breaks down (a C++ exception inside the handler);
// any other "TP" code is refused with an empty Response.
// QV_TESTPLUGIN_MODE: "twice" registers the server twice (QUORVELINIT then answers the second
// registration), "refuse" answers false without registering. QV_TESTPLUGIN_MARK names a file the
// finalizer appends "finalized" to.

#include "network/pluginif.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

std::atomic<int> serverCount{0};

bool StartsWithTP(const std::string& code) {
    return code.size() >= 2 && (code[0] == 'T' || code[0] == 't') && (code[1] == 'P' || code[1] == 'p');
}

bool SameCode(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    return i == a.size() && !b[i];
}

class TTestServer : public TComObject<IQuorvelServer> {
  public:
    explicit TTestServer(IQuorvelCoreServices* services)
        : services_(services), name_("TestPlugin#" + std::to_string(++serverCount)) {}

    HRESULT Get_ReceiverName(std::string& name) noexcept override {
        name = name_;
        return S_OK;
    }

    HRESULT HandleCommand(std::int32_t threadHandle, const TVariant& conversationId, const TVariant& command,
                          const TVariant& message, const TVariant& localAddress,
                          const TVariant& remoteAddress, std::int32_t port, const TVariant& /*requester*/,
                          TVariant& response, WordBool& handled) noexcept override {
        try {
            handled = ToWordBool(Handle(threadHandle, conversationId.ToString(), command.ToString(),
                                        message.ToString(), localAddress.ToString(), remoteAddress.ToString(),
                                        port, response));
            return S_OK;
        } catch (const std::exception& e) {
            response = TVariant(std::string(e.what()));
            handled = kWordFalse;
            return E_FAIL;
        }
    }

    WordBool WantsMessage(const TVariant& command) noexcept override {
        return ToWordBool(StartsWithTP(command.ToString()));
    }

    WordBool WantsEvents() noexcept override { return kWordTrue; }

    HRESULT Notify(std::int32_t eventGroup, std::int32_t event, const TVariant& data) noexcept override {
        std::lock_guard guard(lock_);
        events_ += std::to_string(eventGroup) + "," + std::to_string(event) + "," + data.ToString() + ";";
        return S_OK;
    }

  private:
    bool Handle(std::int32_t threadHandle, const std::string& conversationId, const std::string& command,
                const std::string& message, const std::string& localAddress, const std::string& remoteAddress,
                std::int32_t port, TVariant& response) {
        if (SameCode(command, "TPEcho")) {
            response = TVariant("<VXMessageResponse><server>" + name_ + "</server><thread>" +
                                std::to_string(threadHandle) + "</thread><conversation>" + conversationId +
                                "</conversation><message>" + message + "</message><local>" + localAddress +
                                "</local><remote>" + remoteAddress + "</remote><port>" +
                                std::to_string(port) + "</port></VXMessageResponse>");
            return true;
        }
        if (SameCode(command, "TPRefuse")) {
            response = TVariant(message);
            return false;
        }
        if (SameCode(command, "TPFire")) {
            const HRESULT hr = services_->FireEvent(5, 9, TVariant(message));
            response = TVariant(Succeeded(hr) ? "OK" : "FireEvent failed");
            return Succeeded(hr);
        }
        if (SameCode(command, "TPEvents")) {
            std::lock_guard guard(lock_);
            response = TVariant(events_);
            return true;
        }
        if (SameCode(command, "TPRequest")) {
            const TComPtr<IQuorvelRequestServices> request = services_.Query<IQuorvelRequestServices>();
            if (!request)
                throw std::runtime_error("no request services");
            TVariant reply;
            WordBool sent = kWordFalse;
            if (Failed(request->RequestServer(TVariant("friend"), TVariant(conversationId), TVariant(message),
                                              TVariant("IMSms"), reply, sent)))
                throw std::runtime_error("RequestServer failed");
            response = TVariant(std::to_string(sent) + "|" + reply.ToString());
            return true;
        }
        if (SameCode(command, "TPServices")) {
            std::string key, product, userType;
            services_->Get_BaseRegistryKey(key);
            services_->Get_ProductIdentifier(product);
            const TComPtr<IQuorvelUserServices> user = services_.Query<IQuorvelUserServices>();
            const TComPtr<IQuorvelNodeServices> nodes = services_.Query<IQuorvelNodeServices>();
            if (!user || !nodes)
                throw std::runtime_error("services interfaces missing");
            user->Get_UserType(userType);
            std::string node, active;
            nodes->FindNode(conversationId, "friend", node);
            nodes->Get_ActiveNodeNames(conversationId, active);
            response =
                TVariant(key + "|" + product + "|" + std::to_string(services_->Get_Locked()) + "|" +
                         userType + "|" + std::to_string(user->Get_UserPort()) + "|" + node + "|" + active);
            return true;
        }
        if (SameCode(command, "TPThrow"))
            throw std::runtime_error("test plug-in broke down");
        return false;
    }

    TComPtr<IQuorvelCoreServices> services_;
    const std::string name_;
    std::mutex lock_;
    std::string events_;
};

void Finalize() noexcept {
    if (const char* mark = std::getenv("QV_TESTPLUGIN_MARK")) {
        if (std::FILE* file = std::fopen(mark, "a")) {
            std::fputs("finalized\n", file);
            std::fclose(file);
        }
    }
}

} // namespace

extern "C" QV_PLUGIN_EXPORT std::int32_t QUORVELINIT(IQuorvelCoreServices* services,
                                                     TRegisterServerProc registerServer,
                                                     TFinalizerProc* finalizerSlot) noexcept {
    try {
        *finalizerSlot = &Finalize;
        const char* mode = std::getenv("QV_TESTPLUGIN_MODE");
        const std::string how = mode ? mode : "";
        if (how == "refuse")
            return 0;
        const TComPtr<TTestServer> server = MakeComObject<TTestServer>(services);
        std::int32_t result = registerServer(server.Get());
        if (how == "twice")
            result = registerServer(server.Get());
        return result;
    } catch (const std::exception&) {
        return 0; // nothing may be raised into the host
    }
}
