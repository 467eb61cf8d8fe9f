// quorvel-demohome: makes the current home (HOME, XDG_*, QUORVEL_MACHINE_HIVE) a registered user of
// the program, ready to log in automatically to the stand-in services, with the given friends. A
// tool for demos and end-to-end tests, not shipped.
//   quorvel-demohome DIRECTORYURL USER PASSWORD MACHINE [--friend NAME]... [--plugin NAME=PATH]...
//                    [--roll-up-actions] [--share FOLDER]
// --share makes FOLDER with a few files of the common kinds (a picture, a text, a short sound),
// made here, and shares it with the friends, so a friend can find, preview and download at once.
// Prints "key <public key>" (the stand-in's --member entry needs it) and ends.
#include "common/base/pathinfo.h"
#include "common/crypto/vxsecurity.h"
#include "common/db/contactslist.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/userinfo.h"
#include "common/db/userstable.h"
#include "common/settings/guisettings.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "network/ipinfotable.h"
#include "network/nodeinformation.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "sharing/fslocalutils.h"
#include "sharing/props/bitmap.h"
#include "sharing/props/jpegcodec.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

void Put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void Put32(std::string& out, std::uint32_t value) {
    Put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(value >> 16));
}

// Half a second of a rising tone, 16-bit mono PCM at 22050 Hz.
std::string ToneWav() {
    const std::uint32_t rate = 22050, samples = rate / 2;
    std::string pcm;
    for (std::uint32_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double fade = 1.0 - static_cast<double>(i) / samples;
        Put16(pcm, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                       9000.0 * fade * std::sin(2 * 3.14159265358979 * (440.0 + 440.0 * t) * t))));
    }
    std::string wav = "RIFF";
    Put32(wav, static_cast<std::uint32_t>(36 + pcm.size()));
    wav += "WAVEfmt ";
    Put32(wav, 16);
    Put16(wav, 1); // PCM
    Put16(wav, 1); // mono
    Put32(wav, rate);
    Put32(wav, rate * 2);
    Put16(wav, 2);
    Put16(wav, 16);
    wav += "data";
    Put32(wav, static_cast<std::uint32_t>(pcm.size()));
    return wav + pcm;
}

// A sunset of colour bands with a sun: something a thumbnail shows as a picture.
std::string SunsetJpeg() {
    const int width = 640, height = 400;
    TBitmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* line = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const double dx = x - width * 0.5, dy = y - height * 0.62;
            const bool sun = dx * dx + dy * dy < 70.0 * 70.0;
            const int r = sun ? 255 : 255 - y * 120 / height;
            const int g = sun ? 220 : 120 + y * 60 / height - (y > height * 0.62 ? 80 : 0);
            const int b = sun ? 90 : 60 + y * 150 / height;
            // Scan lines hold blue, green, red.
            line[x * 3] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
            line[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            line[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
        }
    }
    return EncodeJpeg(bitmap);
}

// The demo's shared folder: made, filled and shared with the friends.
void ShareDemoFolder(const std::string& folder, const std::vector<std::string>& friends) {
    std::filesystem::create_directories(folder);
    platform::AtomicWriteFile(folder + "/Sunset.jpg", SunsetJpeg());
    platform::AtomicWriteFile(folder + "/Welcome.txt",
                              "These files were made for the demo and shared with your friend.\n"
                              "Find them from the friend's program: Find, or Browse his files.\n");
    platform::AtomicWriteFile(folder + "/Chime.wav", ToneWav());
    TNameList users;
    for (const std::string& name : friends)
        users.push_back(name);
    ShareDirectory(folder, {}, users, {}, {});
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: quorvel-demohome DIRECTORYURL USER PASSWORD MACHINE [--friend NAME]... "
                     "[--plugin NAME=PATH]... [--roll-up-actions] [--share FOLDER]\n";
        return 2;
    }
    QCoreApplication app(argc, argv);
    const std::string directory = argv[1], user = argv[2], password = argv[3], machine = argv[4];
    std::vector<std::string> friends;
    std::vector<std::pair<std::string, std::string>> plugins;
    bool rollUp = false;
    std::string shareFolder;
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
        } else if (arg == "--share" && i + 1 < argc) {
            shareFolder = argv[++i];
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
        if (!shareFolder.empty())
            ShareDemoFolder(shareFolder, friends);
        std::cout << "key " << publicKey << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "quorvel-demohome: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
