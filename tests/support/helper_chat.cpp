// Helper commands for the chat tests: a second user who chats, in a home of his own. Both take
// HOME USER FRIEND FRIENDKEY FRIENDPORT MURMEX: user USER (own key pair, made here), logged on,
// whose program runs as Quorvel does for chat: the automation object registered, the chat plug-in
// MURMEX loaded through the plug-in host, his peer server on 127.0.0.1. His node cache knows FRIEND
// (on line, 127.0.0.1:FRIENDPORT, public key FRIENDKEY). Each says "ready <port> <public key>" and
// ends when his input ends.
//   chat-peer ...: a conversation a friend opens with him gets a chat object on his event loop.
//     Then one line per thing heard:
//       "conversation <id> <from>", "message <text>" (texts over 200 bytes as "message long <bytes>
//       <SHA-1 of the text>"), "join <user>", "typing <user>", "sent <0|1>" after each command.
//     Commands on his input (each sent to FRIEND in the open conversation): "say <text>",
//     "typing", "join <text>".
//   chat-friend ... [TESSALY]: he chats through the chat window controller (as his chat window
//     would, without widgets); with TESSALY the file-serving plug-in serves FRIEND, one of his
//     friends, the files he offers. A conversation a friend opens with him gets a controller. One
//     line per thing his window would show:
//       "conversation <id> <from>" (a friend opened one), "line <html without timestamp>"
//       (lines over 100000 bytes as "line long <bytes> <SHA-1>"), "typing <user>", "participants
//       <ids joined by ,>" whenever they change, "unavailable <user>" (a line did not reach him),
//       "done" after each command.
//     Commands: "know <user> <port> <key>" (a friend: his node cache and friends list learn him),
//     "start <user>",
//     "say <html>", "typing", "invite <user>", "leave" (his window closes), "long <n>" (says a
//     text of n characters), "offer <path>" (offers a file or a shared folder, sent at once),
//     "share <folder>" (shares a folder with FRIEND). A new "start" keeps the earlier windows
//     open; commands go to the newest.
#include "chat/basechatutils.h"
#include "chat/chatformcontroller.h"
#include "chat/receiverids.h"
#include "common/base/fpthread.h"
#include "common/crypto/vxsecurity.h"
#include "common/db/userstable.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "network/nodeinformation.h"
#include "network/pluginwiring.h"
#include "network/quorvelcoreobj.h"
#include "network/quorvelcoreservices.h"
#include "network/registeredmessages.h"
#include "platform/comregistry.h"
#include "platform/registry.h"
#include "sharing/fslocalutils.h"
#include "tests/support/helpercommands.h"
#include "tests/support/peerresponder.h"
#include "tests/support/peeruser.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::Say;

// The chat user's arguments: argv[2] to argv[7], and argv[8] where the command takes the file plug-in.
struct TChatUser {
    std::string Home;
    std::string Self;
    std::string Friend;
    std::string FriendKey;
    int FriendPort = 0;
    std::string ChatPlugin;
    std::string FilesPlugin; // empty: no file-serving plug-in
};

TChatUser ChatUserFrom(int argc, char** argv) {
    return {argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]), argv[7], argc > 8 ? argv[8] : ""};
}

// His home entered and logged on, the friend known; with the file plug-in the friend is also one of
// his friends, so what he offers is served to him. False when no key pair could be made.
bool EnterChatHome(const TChatUser& who, std::string& publicKey) {
    if (!testsupport::EnterPeerHome(who.Home, who.Self, publicKey))
        return false;
    TUserSettings::SetLoggedOn(true);
    if (who.FilesPlugin.empty())
        testsupport::KnowFriend(who.Friend, who.FriendKey, who.FriendPort);
    else
        testsupport::AddOnlineFriend(who.Friend, who.FriendKey, who.FriendPort);
    return true;
}

// His program as the core controller wires it (the automation object, the plug-ins, the hooks),
// made after the home is entered. Objects that listen to it are made after it and so go first;
// the destructor undoes the wiring in reverse and closes what the home opened.
class ChatUserProgram {
  public:
    ChatUserProgram(const TChatUser& who, char* programName)
        : name_{programName, nullptr}, app_(argc_, name_), object_(MakeComObject<TQuorvelCoreObj>()),
          services_(MakeComObject<TQuorvelCoreServices>(PeerCoreServicesHooks())) {
        object_->RegisterActive();
        services_->SetNotify(object_.Get());
        const std::string known = "Software\\Quorvel\\Harbrook\\Known Servers";
        platform::Registry::WriteString(platform::Hive::LocalMachine, known, "Chat", who.ChatPlugin);
        if (!who.FilesPlugin.empty())
            platform::Registry::WriteString(platform::Hive::LocalMachine, known, "Files", who.FilesPlugin);
        LoadPlugins(services_.Get());
        InstallPluginHooks(object_.Get());
    }

    ~ChatUserProgram() {
        RemovePluginHooks();
        services_->SetNotify(nullptr);
        object_->RevokeActive();
        FreeRegisteredMessages();
        services_.Reset();
        object_.Reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ResetComTables();
        testsupport::LeavePeerHome();
    }

    ChatUserProgram(const ChatUserProgram&) = delete;
    ChatUserProgram& operator=(const ChatUserProgram&) = delete;

    QCoreApplication& App() { return app_; }

    // Serves peer requests and says "ready <port> <public key>"; each input line goes to onLine
    // on a reader thread of its own (sends block, so the event loop runs meanwhile); at the end of
    // the input the loop ends. beforeServerStops runs on this thread after the loop, and every
    // send still under way ends, before the server goes. The loop's result.
    int Serve(const std::string& publicKey, const std::function<void(const std::string&)>& onLine,
              const std::function<void()>& beforeServerStops = {}) {
        testsupport::PeerResponder server(testsupport::ServeAsPeer());
        Say("ready " + std::to_string(server.Port()) + " " + publicKey);
        std::thread reader([&] {
            std::string line;
            while (std::getline(std::cin, line))
                onLine(line);
            QMetaObject::invokeMethod(
                &app_, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
        const int result = app_.exec();
        reader.join();
        if (beforeServerStops)
            beforeServerStops();
        TFPThread::WaitForAll(30000);
        return result;
    }

  private:
    int argc_ = 1;
    char* name_[2];
    QCoreApplication app_;
    TComPtr<TQuorvelCoreObj> object_;
    TComPtr<TQuorvelCoreServices> services_;
};

testsupport::HelperCommand chatPeer("chat-peer", [](int argc, char** argv) {
    if (argc != 8)
        return 2;
    const TChatUser who = ChatUserFrom(argc, argv);
    std::string publicKey;
    if (!EnterChatHome(who, publicKey))
        return 3;
    ChatUserProgram program(who, argv[0]);

    // The conversation's chat object goes before the invitations that made it.
    auto invite = std::make_unique<TInviteChatUtils>();
    std::mutex chatLock;
    std::unique_ptr<TMessageChatUtils> chat; // made on the event loop's thread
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

    // Commands are sent on the reader thread itself: sends block.
    return program.Serve(publicKey, [&](const std::string& line) {
        TMessageChatUtils* target = nullptr;
        {
            std::lock_guard guard(chatLock);
            target = chat.get();
        }
        bool sent = false;
        if (target && line.rfind("say ", 0) == 0)
            sent = target->IMSendMessage(who.Friend, line.substr(4));
        else if (target && line == "typing")
            sent = target->IMSendTypingMessage(who.Friend);
        else if (target && line.rfind("join ", 0) == 0)
            sent = target->IMSendJoinMessage(who.Friend, line.substr(5));
        Say(std::string("sent ") + (sent ? "1" : "0"));
    });
});

// Says what the friend's chat window would show of the controller's lines and participants.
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
    c.OnUnavailable = [](const std::string& id) { Say("unavailable " + id); };
}

testsupport::HelperCommand chatFriend("chat-friend", [](int argc, char** argv) {
    if (argc != 8 && argc != 9)
        return 2;
    const TChatUser who = ChatUserFrom(argc, argv);
    std::string publicKey;
    if (!EnterChatHome(who, publicKey))
        return 3;
    TChatFormController::SetListenerHooks({});
    ChatUserProgram program(who, argv[0]);

    // Everything below runs on the event loop's thread; the reader thread only posts.
    auto invite = std::make_unique<TInviteChatUtils>();
    std::unique_ptr<TChatFormController> chat;
    std::vector<std::unique_ptr<TChatFormController>> earlier; // windows he keeps open
    invite->OnNewConversation = [&](TInviteChatUtils*, const std::string& id, const std::string& from) {
        chat = std::make_unique<TChatFormController>(TChatWindowHost{});
        Watch(*chat);
        Say("conversation " + id + " " + from);
        chat->OpenIncomingConversation(who.Self, id, from);
    };
    auto run = [&](const std::string& line) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "know") {
            std::string user, key;
            int port = 0;
            in >> user >> port >> key;
            // A friend of his: known on line and on his friends list (a join notice takes in
            // friends only).
            testsupport::KnowFriend(user, key, port);
            CreateUserTables();
            TUser known;
            known.Name = user;
            known.Status = "Online";
            OpenTable<TUsersTable>()->InsertEntity(known);
        } else if (word == "start") {
            std::string user;
            in >> user;
            if (chat)
                earlier.push_back(std::move(chat));
            chat = std::make_unique<TChatFormController>(TChatWindowHost{});
            Watch(*chat);
            chat->StartChatWith(who.Self, user);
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
        } else if (word == "share") {
            ShareDirectory(line.substr(6), {}, {who.Friend}, {}, {});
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

    return program.Serve(
        publicKey,
        [&](const std::string& line) {
            QMetaObject::invokeMethod(
                &program.App(), [&run, line] { run(line); }, Qt::QueuedConnection);
        },
        // His windows close while the server still serves: their leave threads reach the friends.
        [&] {
            chat.reset();
            earlier.clear();
        });
});

} // namespace
