// Helper command for the chat window tests: a friend who chats through the chat window
// controller (as his chat window would, without widgets), in a home of his own.
//   chat-friend HOME USER FRIEND FRIENDKEY FRIENDPORT MURMEX [TESSALY]: user USER, logged on, with
//     the automation object, the chat plug-in MURMEX (and the file-serving plug-in TESSALY, which
//     serves the files he offers) and his peer server on 127.0.0.1, as in
//     "chat-peer". A conversation a friend opens with him gets a controller. Says
//     "ready <port> <public key>", then one line per thing his window would show:
//       "conversation <id> <from>" (a friend opened one), "line <html without timestamp>"
//       (lines over 100000 bytes as "line long <bytes> <SHA-1>"), "typing <user>", "participants
//       <ids joined by ,>" whenever they change, "done" after each command.
//     Commands: "know <user> <port> <key>" (his node cache learns a friend), "start <user>",
//     "say <html>", "typing", "invite <user>", "leave" (his window closes), "long <n>" (says a
//     text of n characters), "offer <path>" (offers a file, sent at once). A new "start" keeps the earlier
//     windows open; commands go to the newest.
#include "tests/support/helpercommands.h"
#include "tests/support/peeruser.h"
#include "tests/support/testhome.h"

#include "chat/basechatutils.h"
#include "chat/chatformcontroller.h"
#include "chat/receiverids.h"
#include "common/db/filetables.h"
#include "common/settings/lockbox.h"
#include "common/db/securitytables.h"
#include "common/db/userstable.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "common/crypto/vxsecurity.h"
#include "network/conversationcommands.h"
#include "network/conversationhandler.h"
#include "network/discoverylink.h"
#include "network/nodeinformation.h"
#include "network/ipinfotable.h"
#include "network/pluginwiring.h"
#include "network/quorvelcoreobj.h"
#include "network/quorvelcoreservices.h"
#include "network/registeredmessages.h"
#include "platform/comregistry.h"
#include "platform/registry.h"
#include "common/base/fpthread.h"
#include "tests/support/peerresponder.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using testsupport::Say;

void Watch(TChatFormController& c) {
    c.OnInsertHtml = [&c](int, const std::string& html) {
        // The timestamp is the controller's own; what follows it is the line.
        const std::string stamp = c.TimeStampHtml();
        std::string line = html;
        const auto end = line.find("</span> ");
        if (line.rfind("<span class=\"name\">[", 0) == 0 && end != std::string::npos)
            line = line.substr(end + 8);
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::replace(line.begin(), line.end(), '\r', ' ');
        Say(line.size() > 100000 ? "line long " + std::to_string(line.size()) + " " + VXHashString(line)
                                 : "line " + line);
    };
    c.OnParticipantState = [](const std::string& id, bool typing, const std::string&, std::int32_t) {
        if (typing)
            Say("typing " + id);
    };
    auto participants = [&c] {
        std::string ids;
        for (const std::string& id : c.Participants().GetList())
            ids += (ids.empty() ? "" : ",") + id;
        Say("participants " + ids);
    };
    c.OnParticipantAdded = [participants](const std::string&, const std::string&, std::int32_t) {
        participants();
    };
    c.OnParticipantRemoved = [participants](const std::string&) { participants(); };
}

testsupport::HelperCommand chatFriend("chat-friend", [](int argc, char** argv) {
    if (argc != 8 && argc != 9)
        return 2;
    std::string publicKey;
    if (!testsupport::EnterPeerHome(argv[2], argv[3], publicKey))
        return 3;
    TUserSettings::SetLoggedOn(true);
    const std::string self = argv[3];
    if (argc == 9) {
        // The friend is one of his friends, so the file-serving plug-in serves him what is offered.
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        TUser u;
        u.Name = argv[4];
        u.Status = "Online";
        OpenTable<TUsersTable>()->InsertEntity(u);
    }
    TNodeCacheEntry friendEntry;
    friendEntry.Name = argv[4];
    friendEntry.Ip = "127.0.0.1";
    friendEntry.Port = std::atoi(argv[6]);
    friendEntry.Puk = argv[5];
    friendEntry.Flags = kNodeFlagOnline;
    TTransportSettings::StoreNodeInfo(friendEntry);
    TChatFormController::SetListenerHooks({});

    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    int result = 0;
    {
        const TComPtr<TQuorvelCoreObj> object = MakeComObject<TQuorvelCoreObj>();
        object->RegisterActive();
        const TComPtr<TQuorvelCoreServices> services =
            MakeComObject<TQuorvelCoreServices>(PeerCoreServicesHooks());
        services->SetNotify(object.Get());
        platform::Registry::WriteString(platform::Hive::LocalMachine,
                                        "Software\\Quorvel\\Harbrook\\Known Servers", "Chat", argv[7]);
        if (argc == 9)
            platform::Registry::WriteString(platform::Hive::LocalMachine,
                                            "Software\\Quorvel\\Harbrook\\Known Servers", "Files", argv[8]);
        LoadPlugins(services.Get());
        InstallPluginHooks(object.Get());

        // Everything below runs on the event loop's thread; the reader thread only posts.
        std::unique_ptr<TChatFormController> chat;
        std::vector<std::unique_ptr<TChatFormController>> earlier; // windows he keeps open
        auto invite = std::make_unique<TInviteChatUtils>();
        invite->OnNewConversation = [&](TInviteChatUtils*, const std::string& id, const std::string& from) {
            chat = std::make_unique<TChatFormController>(TChatWindowHost{});
            Watch(*chat);
            Say("conversation " + id + " " + from);
            chat->OpenIncomingConversation(self, id, from);
        };
        auto run = [&](const std::string& line) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "know") {
                TNodeCacheEntry entry;
                in >> entry.Name >> entry.Port >> entry.Puk;
                entry.Ip = "127.0.0.1";
                entry.Flags = kNodeFlagOnline;
                TTransportSettings::StoreNodeInfo(entry);
            } else if (word == "start") {
                std::string user;
                in >> user;
                if (chat)
                    earlier.push_back(std::move(chat));
                chat = std::make_unique<TChatFormController>(TChatWindowHost{});
                Watch(*chat);
                chat->StartChatWith(self, user);
            } else if (word == "say" && chat) {
                chat->SendHtml(line.substr(4));
            } else if (word == "long" && chat) {
                std::size_t n = 0;
                in >> n;
                std::string text;
                while (text.size() < n)
                    text += "0123456789";
                text.resize(n);
                chat->SendHtml(text);
            } else if (word == "offer" && chat) {
                chat->OfferFiles({line.substr(6)}, true);
            } else if (word == "typing" && chat) {
                chat->SendTyping();
            } else if (word == "invite" && chat) {
                std::string user;
                in >> user;
                chat->IncludeParticipant(user, {});
            } else if (word == "leave") {
                chat.reset();
            }
            Say("done");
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
            std::thread reader([&] {
                std::string line;
                while (std::getline(std::cin, line))
                    QMetaObject::invokeMethod(
                        &app, [&run, line] { run(line); }, Qt::QueuedConnection);
                QMetaObject::invokeMethod(
                    &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
            });
            result = app.exec();
            reader.join();
            chat.reset();
            earlier.clear();
            // The leave thread and every send still under way end before the server goes.
            TFPThread::WaitForAll(30000);
        }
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
