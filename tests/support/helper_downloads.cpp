// Helper commands for the search and download tests: a friend who shares many files, and a user
// who downloads from him (so the test can kill the downloading process).
//
//   share-friend HOME USER FRIEND FRIENDKEY PLUGIN: user USER (own key pair) whose peer server on
//     127.0.0.1 hands file commands to the plug-in library PLUGIN; his node cache knows FRIEND (on
//     line, public key FRIENDKEY). Before serving he reads lines from his input, each answered by
//     "id NAME FILEID" (folder "Shared", every file granted to FRIEND):
//       random NAME TYPE SIZE SEED      SIZE pseudo-random bytes (RandomFileBytes)
//       sparse NAME TYPE SIZE           a sparse file of SIZE bytes with RandomFileBytes' pattern
//                                       written at 0, 2 GiB - 4096 and its last 4096 bytes
//       copies PREFIX EXT TYPE COUNT PATH  COUNT copies of PATH named PREFIX000.EXT ...
//       slow COMMAND MS                 every later COMMAND waits MS milliseconds first
//       serve                           "ready <port> <public key>", then serve until input ends
//   download-from HOME USER KEYPRIVATE KEYPUBLIC FRIEND PORT FRIENDKEY FILEID SIZE NAME FOLDER:
//     user USER (that key pair) downloads FRIEND's file into FOLDER with the download manager,
//     says "started", and runs until killed or the run ends ("ended <result>").
#include "common/base/datetime.h"
#include "common/base/pathinfo.h"
#include "common/crypto/vxsecurity.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/userinfo.h"
#include "common/db/userstable.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "network/conversationcommands.h"
#include "network/conversationhandler.h"
#include "network/discoverylink.h"
#include "network/dmvexaline.h"
#include "network/ipinfotable.h"
#include "network/nodeinformation.h"
#include "network/quorvelcoreservices.h"
#include "network/registeredmessages.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "sharing/downloadmanager.h"
#include "tests/support/helpercommands.h"
#include "tests/support/peerresponder.h"
#include "tests/support/peeruser.h"
#include "tests/support/sharefiles.h"
#include "tests/support/testhome.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

using testsupport::Say;

std::int32_t AddShared(std::int32_t folder, std::int32_t userRow, const std::string& name,
                       const std::string& type, std::int64_t size) {
    TFile f;
    f.FileName = name;
    f.DirectoryId = folder;
    f.FileType = type;
    f.FileSize = size;
    f.Modified = Now();
    OpenTable<TFileTable>()->InsertEntity(f);
    testsupport::GrantTo(f.Id, userRow);
    return f.Id;
}

void WritePattern(int fd, std::int64_t at, std::int64_t count) {
    std::string chunk;
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t n = std::min<std::int64_t>(count - done, 1 << 20);
        chunk = testsupport::RandomFileBytes(at + done, static_cast<std::size_t>(n));
        if (::pwrite(fd, chunk.data(), chunk.size(), at + done) != static_cast<ssize_t>(chunk.size()))
            return;
        done += n;
    }
}

testsupport::HelperCommand shareFriend("share-friend", [](int argc, char** argv) {
    if (argc != 7)
        return 2;
    std::string publicKey;
    if (!testsupport::EnterPeerHome(argv[2], argv[3], publicKey))
        return 3;
    const std::int32_t friendRow = testsupport::AddOnlineFriend(argv[4], argv[5]);
    const std::int32_t folder = testsupport::AddSharedFolder(argv[2]);
    testsupport::GrantTo(folder, friendRow);
    const std::string folderPath = std::string(argv[2]) + "/Shared";

    testsupport::TFileServing how{argv[6], {}, true};
    std::string line;
    while (std::getline(std::cin, line) && line != "serve") {
        std::istringstream in(line);
        std::string what, name, type;
        in >> what;
        if (what == "random" || what == "sparse") {
            std::int64_t size = 0;
            in >> name >> type >> size;
            const std::string path = folderPath + "/" + name;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                return 4;
            if (what == "random") {
                WritePattern(fd, 0, size);
            } else {
                if (::ftruncate(fd, size) != 0)
                    return 4;
                WritePattern(fd, 0, std::min<std::int64_t>(size, 4096));
                const std::int64_t mid = (std::int64_t(1) << 31) - 4096;
                if (size > mid + 8192)
                    WritePattern(fd, mid, 8192);
                if (size > 4096)
                    WritePattern(fd, size - 4096, 4096);
            }
            ::close(fd);
            Say("id " + name + " " + std::to_string(AddShared(folder, friendRow, name, type, size)));
        } else if (what == "copies") {
            std::string prefix, ext, source;
            int count = 0;
            in >> prefix >> ext >> type >> count >> source;
            const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(source));
            for (int i = 0; i < count; ++i) {
                char n[16];
                std::snprintf(n, sizeof n, "%03d", i);
                name = prefix + n + "." + ext;
                std::filesystem::copy_file(source, folderPath + "/" + name,
                                           std::filesystem::copy_options::overwrite_existing);
                Say("id " + name + " " + std::to_string(AddShared(folder, friendRow, name, type, size)));
            }
        } else if (what == "slow") {
            std::string command;
            int ms = 0;
            in >> command >> ms;
            how.Delays[command] = ms;
        }
    }

    return testsupport::ServeFilesUntilInputEnds(how, publicKey);
});

testsupport::HelperCommand downloadFrom("download-from", [](int argc, char** argv) {
    if (argc != 13)
        return 2;
    testsupport::EnterHomeAt(argv[2]);
    testsupport::MarkInstalled();
    PathInfo();
    CreateUserInfoTable();
    CreateIPInfoTable();
    CreateConversationTables();
    TTransportSettings::SetUserId(argv[3]);
    TTransportSettings::SetPingTime(100);
    SetDiscoveryConnectionCheck([] { return false; });
    testsupport::WriteUserFileAndOpenLockbox("HASH", "MACHINE", argv[5], argv[4], "K1", "K2", "2000000000");
    TUserSettings::SetLoggedOn(true);
    TUserSettings::SetConsoleLocked(false);
    testsupport::KnowFriend(argv[6], argv[8], std::atoi(argv[7]));

    int qargc = 1;
    char name[] = "qvhelper";
    char* qargv[] = {name, nullptr};
    QCoreApplication app(qargc, qargv);
    TDownloadManager manager;
    TDownloadRequest* request = manager.CreateRequest(argv[6], argv[12], "", false, false);
    request->AddFile(argv[11], std::atoi(argv[9]), Now(), std::atoll(argv[10]));
    request->OnRunEnded = [](TDownloadRequest& r) {
        Say("ended " + std::to_string(r.Result()));
        QCoreApplication::exit(0);
    };
    request->Start(false);
    Say("started");
    app.exec();
    return 0;
});

} // namespace
