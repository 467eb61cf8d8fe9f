// Helper commands for the broadcast between processes and the share announcements that the shell
// extension hands to the program.
#include "common/base/fpthread.h"
#include "platform/broadcast.h"
#include "platform/sharedmemory.h"
#include "sharing/fileinformation.h"
#include "sharing/sharemanager.h"
#include "shellext/sharenotificationsender.h"
#include "tests/support/helpercommands.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex g_out;

using testsupport::Say;
using testsupport::WaitForInputEnd;

// broadcast-listen NAME [hang]: prints "got PAYLOAD" for every message and answers it; with hang
// it never answers (the handler sleeps until the process is killed).
testsupport::HelperCommand listen("broadcast-listen", [](int argc, char** argv) {
    if (argc < 3)
        return 2;
    const bool hang = argc > 3 && std::string(argv[3]) == "hang";
    auto listener = platform::Listen(argv[2], [hang](const std::string& payload) {
        Say("got " + payload);
        while (hang)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    Say("ready");
    WaitForInputEnd();
    return 0;
});

// broadcast-send NAME PAYLOAD TIMEOUT: prints the number of listeners that answered.
testsupport::HelperCommand send("broadcast-send", [](int argc, char** argv) {
    if (argc != 5)
        return 2;
    Say(std::to_string(platform::Broadcast(argv[2], argv[3], std::atoi(argv[4]))));
    return 0;
});

// fileinfo-listen: the program's side without the discovery service: prints "got RECIPIENT|TEXT"
// as the block holds them when the announcement arrives.
testsupport::HelperCommand fileinfoListen("fileinfo-listen", [](int, char**) {
    platform::SharedMemory block;
    block.Open(fileinformation::kBlockName, fileinformation::kBlockSize);
    auto listener = platform::Listen(fileinformation::kMessageName, [&block](const std::string&) {
        std::string recipient, text;
        fileinformation::Read(block.Data(), recipient, text);
        Say("got " + recipient + "|" + text);
    });
    Say("ready");
    WaitForInputEnd();
    return 0;
});

// sharemgr-send RECIPIENT TEXT: the shell extension's sender; prints the number of answers.
testsupport::HelperCommand sharemgrSend("sharemgr-send", [](int argc, char** argv) {
    if (argc != 4)
        return 2;
    TFPThread::SetRunningInLibrary(true);
    const int answered = shellext::SendShareNotification(*ShareManagerInstance(), argv[2], argv[3]);
    FreeShareManager();
    Say(std::to_string(answered));
    return 0;
});

} // namespace
