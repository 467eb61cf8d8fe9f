// The second process of cross-process tests. Each command prints what it saw on standard output,
// one line at a time, and tests drive it through standard input.
#include "common/base/instance.h"
#include "common/base/namedmutex.h"
#include "platform/services.h"
#include "platform/sharedmemory.h"
#include "tests/support/helpercommands.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::Say;
using testsupport::WaitForInputEnd;

int Usage() {
    std::cerr << "usage: qvhelper sem NAME | shm-write NAME SIZE TEXT | shm-read NAME SIZE |\n"
                 "       mutex-hold NAME | mutex-take NAME | counter NAME ITERATIONS THREADS |\n"
                 "       terminating | kill-terminating | sleep\n";
    // Exit status 2 marks a command line that matched no command, apart from the 0 that the
    // commands in main return and the 3 for a failed close.
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    std::string cmd = argv[1];
    // Commands that other areas' tests add in their own helper_*.cpp files.
    if (auto it = testsupport::HelperCommands().find(cmd); it != testsupport::HelperCommands().end()) {
        // The command's own code is kept until the services have closed, because a close that
        // throws replaces it with 3.
        const int code = it->second(argc, argv);
        // What the command opened closes in its written order, before the statics are torn down.
        try {
            platform::CloseServices();
        } catch (const std::exception& e) {
            std::cerr << "qvhelper: " << e.what() << std::endl;
            return 3;
        }
        return code;
    }

    // argc counts the program and the command too, so one NAME makes 3; a wrong count matches no
    // branch and ends in Usage.
    if (cmd == "sem" && argc == 3) {
        Say(SemaphoreExists(argv[2]) ? "exists" : "created");
        WaitForInputEnd();
        return 0;
    }
    if (cmd == "shm-write" && argc == 5) {
        platform::SharedMemory block;
        // strtoul gives 0 for a SIZE that is not a number, with no error of its own.
        block.Open(argv[2], std::strtoul(argv[3], nullptr, 10));
        Say(block.Created() ? "created" : "opened");
        std::string text = argv[4];
        // The terminating zero is copied when it fits: "abc" takes 4 bytes, but with a Size() of 2
        // only "ab" is written, unterminated.
        std::memcpy(block.Data(), text.c_str(), std::min(text.size() + 1, block.Size()));
        Say("written");
        WaitForInputEnd();
        return 0;
    }
    if (cmd == "shm-read" && argc == 4) {
        platform::SharedMemory block;
        block.Open(argv[2], std::strtoul(argv[3], nullptr, 10));
        Say(block.Created() ? "created" : "opened");
        const char* p = static_cast<const char*>(block.Data());
        // strnlen stops at the end of the block, so text that filled it without a terminating zero
        // is still read within bounds.
        Say(std::string(p, strnlen(p, block.Size())));
        return 0;
    }
    if (cmd == "mutex-hold" && argc == 3) {
        TMutex m(argv[2]);
        Say(m.Acquire() ? "held" : "failed");
        // The mutex stays held while the test keeps the input open; a process killed during this
        // wait never reaches Release.
        WaitForInputEnd();
        m.Release();
        return 0;
    }
    if (cmd == "mutex-take" && argc == 3) {
        TMutex m(argv[2]);
        bool ok = m.Acquire();
        // The wait result is printed whether or not the mutex was acquired, and before Release, so
        // the test sees how this very wait ended.
        Say("outcome " + std::to_string(m.WaitResult()));
        if (ok)
            m.Release();
        return 0;
    }
    if (cmd == "counter" && argc == 5) {
        // Increments a 64-bit counter at the start of the block "NAME" under the mutex "NAME".
        const std::string name = argv[2];
        const long iterations = std::strtol(argv[3], nullptr, 10);
        const int threads = std::atoi(argv[4]);
        platform::SharedMemory block;
        block.Open(name, 64);
        // The block is open before "ready" is printed, and no thread starts until a line arrives,
        // so a test can line up several helpers and let them go together.
        Say("ready");
        std::string go;
        std::getline(std::cin, go);
        std::vector<std::thread> pool;
        std::atomic<bool> failed{false};
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                // Each thread opens the mutex by name for itself, so threads exclude each other
                // the same way separate processes do.
                TMutex m(name);
                for (long i = 0; i < iterations; ++i) {
                    if (!m.Acquire()) {
                        failed = true;
                        return;
                    }
                    auto* counter = static_cast<volatile std::uint64_t*>(block.Data());
                    std::uint64_t v = *counter;
                    // Yielding between the read and the write invites a lost update: without
                    // exclusion two threads could both read 5 and both write 6. With it, 4 threads
                    // of 1000 iterations add exactly 4000.
                    std::this_thread::yield();
                    *counter = v + 1;
                    m.Release();
                }
            });
        }
        // The threads use block, name and failed by reference, so they must all end before the
        // result is read and those locals go.
        for (auto& t : pool)
            t.join();
        Say(failed ? "failed" : "done");
        WaitForInputEnd();
        return 0;
    }
    if (cmd == "terminating" && argc == 2) {
        Say(PublishTerminating() ? "published" : "failed");
        WaitForInputEnd();
        return 0;
    }
    if (cmd == "kill-terminating" && argc == 2) {
        Say(KillTerminatingInstance() ? "killed" : "none");
        return 0;
    }
    if (cmd == "sleep" && argc == 2) {
        Say("sleeping");
        WaitForInputEnd();
        return 0;
    }
    return Usage();
}
