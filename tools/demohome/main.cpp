// quorvel-demohome: makes the current home (HOME, XDG_*, QUORVEL_MACHINE_HIVE) a registered user of
// the program, ready to log in automatically to the stand-in services, with the given friends. A
// tool for demos and end-to-end tests, not shipped.
//   quorvel-demohome DIRECTORYURL USER PASSWORD MACHINE [--friend NAME]... [--plugin NAME=PATH]...
//                    [--roll-up-actions]
// Prints "key <public key>" (the stand-in's --member entry needs it) and ends.
#include "common/db/contactslist.h"
#include "common/settings/guisettings.h"
#include "common/db/filetables.h"
#include "common/settings/lockbox.h"
#include "common/base/pathinfo.h"
#include "common/db/securitytables.h"
#include "common/settings/transportsettings.h"
#include "common/db/userinfo.h"
#include "common/settings/usersettings.h"
#include "common/db/userstable.h"
#include "common/crypto/vxsecurity.h"
#include "network/ipinfotable.h"
#include "network/nodeinformation.h"
#include "platform/files.h"
#include "platform/registry.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: quorvel-demohome DIRECTORYURL USER PASSWORD MACHINE [--friend NAME]... "
                     "[--plugin NAME=PATH]... [--roll-up-actions]\n";
        return 2;
    }
    QCoreApplication app(argc, argv);
    const std::string directory = argv[1], user = argv[2], password = argv[3], machine = argv[4];
    std::vector<std::string> friends;
    std::vector<std::pair<std::string, std::string>> plugins;
    bool rollUp = false;
    for (int i = 5; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--friend" && i + 1 < argc) {
            friends.push_back(argv[++i]);
        } else if (arg == "--plugin" && i + 1 < argc) {
            const std::string entry = argv[++i];
            const std::size_t equals = entry.find('=');
            if (equals == std::string::npos) {
                std::cerr << "--plugin wants NAME=PATH\n";
                return 2;
            }
            plugins.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
        } else if (arg == "--roll-up-actions") {
            rollUp = true;
        } else {
            std::cerr << "unknown argument " << arg << "\n";
            return 2;
        }
    }
    try {
        using platform::Hive;
        using platform::Registry;
        Registry::CreateKey(Hive::CurrentUser, "Software\\Quorvel");
        PathInfo();
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        CreateUserInfoTable();
        CreateIPInfoTable();
        CreateConversationTables();
        Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Brain", directory);
        for (const auto& [name, path] : plugins)
            Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook\\Known Servers", name,
                                  path);

        // The lock box of a registered user: password hash, machine, a fresh key pair; the
        // discovery keys are made here and learnt by the service at the first log-in.
        std::string privateKey, publicKey;
        if (!VXCreateKeyPair(privateKey, publicKey)) {
            std::cerr << "no key pair\n";
            return 3;
        }
        const std::string key1 = user + "-phrase-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN#";
        const std::string key2 = user + "-key-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ%";
        const std::string text = PasswordHash(user, password, false) + "\r\n" + machine +
                                 "\r\nVALID\r\nSRV\r\n" + publicKey + "\r\n" + privateKey + "\r\n" + key1 +
                                 "\r\n" + key2 + "\r\n0\r\n0\r\n";
        platform::AtomicWriteFile(PathInfo().GetUserFile(), VXInternalEncodeString(text));

        TGUISettings::Load();
        TGUISettings::SetLoginRegistered(true);
        TGUISettings::SetLoginUserID(user);
        TGUISettings::SetLoginPassword(password);
        TGUISettings::SetLoginRememberID(true);
        TGUISettings::SetLoginRememberPassword(true);
        TGUISettings::SetLoginAutoLogin(true);
        TGUISettings::SetHideFirstRun(true);
        TGUISettings::SetPanelIWantToRollState(rollUp);
        TGUISettings::Save();

        TQVContactsList contacts;
        for (const std::string& name : friends)
            contacts.GetGroup(0).AddUser(name, "");
        std::cout << "key " << publicKey << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "quorvel-demohome: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
