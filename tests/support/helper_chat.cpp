// Helper command for the chat tests: a second user who chats, in a home of his own.
//   chat-peer HOME USER FRIEND FRIENDKEY FRIENDPORT MURMEX: user USER (own key pair, made here),
//     logged on, whose program runs as Quorvel does for chat: the automation object registered,
//     the chat plug-in MURMEX loaded through the plug-in host, his peer server on 127.0.0.1. His
//     node cache knows FRIEND (on line, 127.0.0.1:FRIENDPORT, public key FRIENDKEY). A conversation
//     a friend opens with him gets a chat object on his event loop. Says "ready <port> <public key>",
//     then one line per thing heard:
//       "conversation <id> <from>", "message <text>" (texts over 200 bytes as "message long <bytes>
//       <SHA-1 of the text>"), "join <user>", "typing <user>", "sent <0|1>" after each command.
//     Commands on his input (each sent to FRIEND in the open conversation): "say <text>",
//     "typing", "join <text>". Ends when his input ends.
#include "tests/support/helpercommands.h"
#include "tests/support/peeruser.h"
#include "tests/support/testhome.h"

#include "chat/basechatutils.h"
#include "common/settings/lockbox.h"
#include "common/base/pathinfo.h"
#include "common/settings/transportsettings.h"
#include "common/db/userinfo.h"
#include "common/settings/usersettings.h"
#include "common/crypto/vxsecurity.h"
#include "network/conversationcommands.h"
#include "network/conversationhandler.h"
#include "network/discoverylink.h"
#include "network/ipinfotable.h"
#include "network/nodeinformation.h"
#include "network/pluginwiring.h"
#include "network/quorvelcoreobj.h"
#include "network/quorvelcoreservices.h"
#include "network/registeredmessages.h"
#include "platform/comregistry.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/support/peerresponder.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using testsupport::Say;

testsupport::HelperCommand chatPeer("chat-peer", [](int argc, char** argv) {
    if (argc != 8)
        return 2;
    std::string publicKey;
    if (!testsupport::EnterPeerHome(argv[2], argv[3], publicKey))
        return 3;
    TUserSettings::SetLoggedOn(true);

    const std::string friendName = argv[4];
    TNodeCacheEntry friendEntry;
    friendEntry.Name = friendName;
    friendEntry.Ip = "127.0.0.1";
    friendEntry.Port = std::atoi(argv[6]);
    friendEntry.Puk = argv[5];
    friendEntry.Flags = kNodeFlagOnline;
    TTransportSettings::StoreNodeInfo(friendEntry);

    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    int result = 0;
    {
        // As the core controller wires them: the automation object, the plug-ins, the hooks.
        const TComPtr<TQuorvelCoreObj> object = MakeComObject<TQuorvelCoreObj>();
        object->RegisterActive();
        const TComPtr<TQuorvelCoreServices> services =
            MakeComObject<TQuorvelCoreServices>(PeerCoreServicesHooks());
        services->SetNotify(object.Get());
        platform::Registry::WriteString(platform::Hive::LocalMachine,
                                        "Software\\Quorvel\\Harbrook\\Known Servers", "Chat", argv[7]);
        LoadPlugins(services.Get());
        InstallPluginHooks(object.Get());

        std::mutex chatLock;
        std::unique_ptr<TMessageChatUtils> chat; // made on this (the event loop's) thread
        auto invite = std::make_unique<TInviteChatUtils>();
        invite->OnNewConversation = [&](TInviteChatUtils*, const std::string& id, const std::string& from) {
            auto made = std::make_unique<TMessageChatUtils>();
            made->SetConversationId(id);
            made->OnMessage = [](TMessageChatUtils*, const std::string& t) {
                Say(t.size() > 200 ? "message long " + std::to_string(t.size()) + " " + VXHashString(t)
                                   : "message " + t);
            };
            made->OnJoin = [](TMessageChatUtils*, const std::string& u) { Say("join " + u); };
            made->OnTyping = [](TMessageChatUtils*, const std::string& u) { Say("typing " + u); };
            {
                std::lock_guard guard(chatLock);
                chat = std::move(made);
            }
            Say("conversation " + id + " " + from);
        };

        {
            testsupport::PeerResponder server([](const std::string& pageType, const std::string& body) {
                return ServeDirectRequest(pageType, body,
                                          [](const std::string& g, const std::string& c, const std::string& m,
                                             const std::string& who, std::string& r) {
                                              return HandlePeerCommand(
                                                  g, c, m, "127.0.0.1",
                                                  testsupport::PeerResponder::RemoteAddress(), 80, who, r);
                                          });
            });
            Say("ready " + std::to_string(server.Port()) + " " + publicKey);
            // Commands are read and sent on a thread of their own: sends block.
            std::thread reader([&] {
                std::string line;
                while (std::getline(std::cin, line)) {
                    TMessageChatUtils* target = nullptr;
                    {
                        std::lock_guard guard(chatLock);
                        target = chat.get();
                    }
                    bool sent = false;
                    if (target && line.rfind("say ", 0) == 0)
                        sent = target->IMSendMessage(friendName, line.substr(4));
                    else if (target && line == "typing")
                        sent = target->IMSendTypingMessage(friendName);
                    else if (target && line.rfind("join ", 0) == 0)
                        sent = target->IMSendJoinMessage(friendName, line.substr(5));
                    Say(std::string("sent ") + (sent ? "1" : "0"));
                }
                QMetaObject::invokeMethod(
                    &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
            });
            result = app.exec();
            reader.join();
        }
        chat.reset();
        invite.reset();
        RemovePluginHooks();
        services->SetNotify(nullptr);
        object->RevokeActive();
        FreeRegisteredMessages();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ResetComTables();
    CloseLockbox();
    FreeLocalBroadcastMutex();
    TTransportSettings::Close();
    return result;
});

} // namespace
