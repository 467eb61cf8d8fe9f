// Helper command for the hostile-peer tests: the user every attack is aimed at, in a home of his
// own, with what the program serves peers: his real peer server, both real plug-ins loaded by the
// plug-in host, the core's handler, and (when asked) his relay receivers and LAN listener.
//   hostile-peer HOME USER FRIENDKEY TESSALY MURMEX FRIENDS [passive=DIRECTORYURL]
//                [services=DIRECTORYURL] [address=IP] [lan]
//     FRIENDS is "name@address,name@address,...": his node cache knows each friend on line at that
//     address (port 80, public key FRIENDKEY), and so does his users table; the first friend may
//     push files into his drop box. His local address is 127.0.0.5 (the external binding; the
//     internal one is 127.0.0.1; address= gives another), and his requests go from it. He shares the folder
//     "Shared" with every friend; in it each friend has "<name>.txt" granted to that friend alone,
//     "secret.txt" is granted to nobody, and "big.bin" (a sparse file of 3 GiB with marks, see MakeSparse) is
//     granted to the first friend. His Temp folder holds "note.txt". With passive=, he is passive: the
//     operator's services are found through DIRECTORYURL and his relay receivers serve what the relay brings.
//     With services=, he is not passive but finds the operator's services (the relay to reach passive
//     friends, the discovery service) through DIRECTORYURL. With lan,
//     his LAN module listens on 127.0.0.5 (port chosen by the kernel).
//     Says "ready <external port> <internal port> <public key> <folder id> <big.bin id> <secret.txt
//     id> <lan port or 0> <id of each friend's file, in order>", then one line per event that his
//     program would show ("event <group> <code> <data>") and per friend's file a local program
//     would stream ("stream <user>"). A chat join notice adds the joined user to the conversation
//     as his chat window does (a friend of his only). Commands:
//       "dropbox": "dropbox <name:size of each file in the drop box, sorted, joined by ,>"
//       "nodes": "nodes <guid>:<name>, ... sorted"
//       "lan <user>": "lan <the fresh LAN address of user, or ->"
//       "cache <user> <address> <flags> [port] [key]": his node cache learns the user at that
//         address (port 80 and FRIENDKEY unless given)
//       "open <user> <purpose>": he opens a conversation with the user as his program does:
//         "open <guid> <milliseconds it took>", or "open -" when refused
//       "invite <guid> <user>": he adds the user to that conversation (a chat's purpose): "invite
//         ok" or "invite -"
//       "ask <user> <guid> <command> <message>": he sends the command in that conversation:
//         "ask <status> <plain reply, line breaks as blanks>"
//       "offer <guid> <name>": he offers the file "Offered/<name>" (holding "offered in <guid>") in
//         that conversation, as his chat window does; "offer <file id>"
//       "sync": "synced" (every earlier line was said)
//     Runs until its input ends.
#include "chat/basechatutils.h"
#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userstable.h"
#include "common/services/urldirectory.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "common/xml/xmlrecord.h"
#include "network/broadcastmodule.h"
#include "network/conversationcommands.h"
#include "network/conversationhandler.h"
#include "network/discoverylink.h"
#include "network/dmvexaline.h"
#include "network/ipinfotable.h"
#include "network/nodeinformation.h"
#include "network/passiveconversation.h"
#include "network/pluginprotocol.h"
#include "network/quorvelcoreobj.h"
#include "network/quorvelcoreservices.h"
#include "network/registeredmessages.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "sharing/fslocalutils.h"
#include "tests/support/helpercommands.h"
#include "tests/support/peeruser.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::Say;

// The events the program would show, told to the test.
class TEventTeller : public TComObject<IQuorvelCoreNotify> {
  public:
    HRESULT Notify(std::int32_t group, std::int32_t event, const TVariant& data) noexcept override {
        try {
            Tell(group, event, data.ToString());
            return S_OK;
        } catch (const std::exception& e) {
            Say(std::string("error ") + e.what());
            return E_FAIL;
        }
    }
    static void Tell(int group, int event, const std::string& data) {
        // A join notice: the chat window takes the joined user into its conversation, silently,
        // when he is one of the user's friends.
        if (group == static_cast<int>(WireValue(TEventGroup::Chat)) &&
            event == static_cast<int>(WireValue(TChatEvent::Join))) {
            const IXmlRecordPtr root = TXmlDatabase::Create(data);
            TUser joined;
            joined.Name = root->GetString("fromname");
            if (OpenTable<TUsersTable>()->FindEntity(joined))
                TNodeInformation().AddNameToConversation(root->GetString("conversationid"), joined.Name,
                                                         kInsertSilently);
        }
        Say("event " + std::to_string(group) + " " + std::to_string(event) + " " + data);
    }
};

// A friend's file that a local program would stream: told, and refused.
class TToldReader : public IFriendFileReader {
  public:
    void ReadFile(std::int32_t, std::int64_t, std::string&, std::int32_t) override {
        throw Exception("not streamed here");
    }
};

// A sparse file of size bytes that holds a mark "M@<offset>;" at a few offsets (the test's kMarks).
bool MakeSparse(const std::string& path, std::int64_t size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0)
        return false;
    const std::int64_t marks[] = {0, 2147483648LL - 16, 2147483648LL, 2147483648LL + 1048576, size - 16};
    bool ok = true;
    for (const std::int64_t at : marks) {
        const std::string mark = "M@" + std::to_string(at) + ";";
        ok = ok && ::pwrite(fd, mark.data(), mark.size(), at) == static_cast<ssize_t>(mark.size());
    }
    return ::close(fd) == 0 && ok;
}

std::string NodeList() {
    auto rows = OpenTable<TNodeTable>()->RunQuery(
        "select conversation.conversation_guid as g, node.node_name as n from node, conversation where "
        "node.conversation_id = conversation.conversation_id");
    std::vector<std::string> names;
    for (; !rows->Eof(); rows->Next())
        names.push_back(rows->FieldByName("g") + ":" + rows->FieldByName("n"));
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "" : ",") + n;
    return text;
}

std::string DropBoxList() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(TPathInfo().GetDropboxPath(), ec))
        names.push_back(e.path().filename().string() + ":" + std::to_string(e.file_size(ec)));
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "" : ",") + n;
    return text;
}

testsupport::HelperCommand hostilePeer("hostile-peer", [](int argc, char** argv) {
    if (argc < 7)
        return 2;
    const std::string home = argv[2];
    std::string publicKey;
    if (!testsupport::EnterPeerHome(home, argv[3], publicKey))
        return 3;
    std::string directoryUrl;
    bool passive = false;
    bool lan = false;
    std::string ownAddress = "127.0.0.5";
    for (int i = 8; i < argc; ++i) {
        const std::string option = argv[i];
        if (option.rfind("passive=", 0) == 0) {
            directoryUrl = option.substr(8);
            passive = true;
        } else if (option.rfind("services=", 0) == 0) {
            directoryUrl = option.substr(9);
        } else if (option.rfind("address=", 0) == 0) {
            ownAddress = option.substr(8);
        } else if (option == "lan") {
            lan = true;
        } else {
            return 2;
        }
    }
    using platform::Hive;
    platform::Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged", "");
    if (!directoryUrl.empty()) {
        platform::Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Brain",
                                        directoryUrl);
        TTransportSettings::Close();
        TTransportSettings::Open();
        InstallUrlDirectory();
        TTransportSettings::SetPassive(passive);
        SetDiscoveryConnectionCheck([] { return true; });
    }
    CreateUserTables();
    CreateFileTables();
    CreateSecurityTables();
    TTransportSettings::SetLocalIp(ownAddress);
    SetPeerSourceAddress(ownAddress);
    TUserSettings::SetLoggedOn(true);
    TUserSettings::SetConsoleLocked(false);

    // Friends: the node cache, the users table, the shares.
    const std::string folderPath = home + "/Shared";
    std::filesystem::create_directories(folderPath);
    std::filesystem::create_directories(TPathInfo().GetDropboxPath());
    std::filesystem::create_directories(TPathInfo().GetTempPath());
    std::ofstream(TPathInfo().GetTempPath() + "/note.txt") << "local only";
    TDirectory d;
    d.FullPath = folderPath;
    d.DirectoryName = "Shared";
    d.SharePath = "Shared";
    d.ParentId = 1;
    OpenTable<TDirectoryTable>()->InsertEntity(d);
    const std::int32_t secret = testsupport::AddSharedFile(folderPath, d.Id, "secret.txt", "nobody's");
    constexpr std::int64_t kBigSize = 3LL << 30;
    const std::int32_t big = testsupport::AddSharedFile(folderPath, d.Id, "big.bin", "", kBigSize);
    if (!MakeSparse(folderPath + "/big.bin", kBigSize))
        return 4;
    std::string ids;
    std::stringstream friends(argv[7]);
    bool first = true;
    for (std::string item; std::getline(friends, item, ',');) {
        const auto at = item.find('@');
        const std::string name = item.substr(0, at);
        TTransportSettings::StoreNodeInfo(
            {name, item.substr(at + 1), 80, 0, "Online", argv[4], kNodeFlagOnline});
        TUser u;
        u.Name = name;
        u.Status = "Online";
        u.CanPush = first;
        OpenTable<TUsersTable>()->InsertEntity(u);
        testsupport::GrantTo(d.Id, u.Id);
        const std::int32_t own =
            testsupport::AddSharedFile(folderPath, d.Id, name + ".txt", "for " + name + " only");
        testsupport::GrantTo(own, u.Id);
        if (first)
            testsupport::GrantTo(big, u.Id);
        ids += " " + std::to_string(own);
        first = false;
    }

    platform::Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook\\Known Servers", "Files",
                                    argv[5]);
    platform::Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook\\Known Servers", "Chat",
                                    argv[6]);
    {
        TComPtr<TQuorvelCoreServices> services = MakeComObject<TQuorvelCoreServices>();
        TComPtr<TEventTeller> teller = MakeComObject<TEventTeller>();
        services->SetNotify(teller.Get());
        LoadPlugins(services.Get());
        SetPluginCommandHook([](const std::string& conversationId, const std::string& command,
                                const std::string& message, const std::string& localAddress,
                                const std::string& remoteAddress, std::int32_t port,
                                const std::string& requester, std::string& response) {
            return HandlePluginCommand(0, conversationId, command, message, localAddress, remoteAddress, port,
                                       requester, response);
        });
        SetAutomationNotifyHook(&TEventTeller::Tell);
        const TCoreHandleCommandEvent handle = [](std::uintptr_t, const std::string& g, const std::string& c,
                                                  const std::string& m, const std::string& local,
                                                  const std::string& remote, int port,
                                                  const std::string& requester, std::string& response) {
            return HandlePeerCommand(g, c, m, local, remote, port, requester, response);
        };

        TdmVexaline server;
        server.OnHandleCommand = handle;
        server.OnOpenFriendFile = [](const std::string& user,
                                     const std::string& conversation) -> std::unique_ptr<IFriendFileReader> {
            Say("stream " + user + (conversation.empty() ? "" : " in " + conversation));
            return std::make_unique<TToldReader>();
        };
        if (!server.StartServer() || server.Ports().size() != 2)
            return 5;
        TPassiveReceivers receivers;
        if (passive) {
            receivers.OnHandleCommand = handle;
            receivers.ExternalAddress = ownAddress;
            receivers.Start();
        }
        std::unique_ptr<TBroadcastModule> module;
        if (lan) {
            TBroadcastOptions options;
            options.ListenAddress = "127.0.0.5";
            options.ListenPort = 0;
            options.BroadcastAddress = "127.0.0.5";
            options.Port = 9;
            options.ProbeTimeoutMs = 2000;
            module = std::make_unique<TBroadcastModule>(options);
        }
        Say("ready " + std::to_string(server.Ports()[0]) + " " + std::to_string(server.Ports()[1]) + " " +
            publicKey + " " + std::to_string(d.Id) + " " + std::to_string(big) + " " +
            std::to_string(secret) + " " + std::to_string(module ? module->ListenPort() : 0) + ids);

        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::string command, user, address;
            words >> command >> user >> address;
            if (command == "dropbox") {
                Say("dropbox " + DropBoxList());
            } else if (command == "nodes") {
                Say("nodes " + NodeList());
            } else if (command == "lan") {
                std::string found;
                Say("lan " + (TQueryBroadcast::GetAddress(user, found) ? found : std::string("-")));
            } else if (command == "cache") {
                std::int32_t flags = kNodeFlagOnline;
                std::int32_t port = 80;
                std::string key = argv[4];
                words >> flags >> port >> key;
                TTransportSettings::StoreNodeInfo({user, address, port, 0, "Online", key, flags});
                Say("cache");
            } else if (command == "open") {
                const auto start = std::chrono::steady_clock::now();
                TNodeInformation info;
                std::string guid;
                info.AddConversation(1, guid);
                const bool opened = info.AddNameToConversation(guid, user, std::atoi(address.c_str()));
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
                if (!opened)
                    info.DropConversation(guid);
                Say(opened ? "open " + guid + " " + std::to_string(took.count()) : std::string("open -"));
            } else if (command == "invite") {
                // "invite <guid> <user>": the words read as command, user, address.
                Say(TNodeInformation().AddNameToConversation(user, address, 1) ? "invite ok" : "invite -");
            } else if (command == "ask") {
                std::string code, message;
                words >> code;
                std::getline(words >> std::ws, message);
                std::string reply;
                int status = 0;
                try {
                    status = RequestServer(user, address, message, code, reply);
                } catch (const std::exception& e) {
                    reply = e.what();
                }
                std::replace(reply.begin(), reply.end(), '\n', ' ');
                std::replace(reply.begin(), reply.end(), '\r', ' ');
                Say("ask " + std::to_string(status) + " " + reply);
            } else if (command == "offer") {
                const std::string offered = home + "/Offered";
                std::filesystem::create_directories(offered);
                std::ofstream(offered + "/" + address) << "offered in " << user;
                Say("offer " + std::to_string(AddTemporaryTessaly(offered + "/" + address, user)));
            } else if (command == "sync") {
                if (module)
                    module->WaitForProbes(5000);
                Say("synced");
            }
        }
        module.reset();
        receivers.Stop();
        server.StopServer();
        SetAutomationNotifyHook(nullptr);
        SetPluginCommandHook(nullptr);
        services->SetNotify(nullptr);
    }
    SetUrlDirectoryRefreshHook(nullptr);
    testsupport::LeavePeerHome();
    return 0;
});

} // namespace
