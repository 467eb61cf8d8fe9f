/*
 * Handles the hand-over between a quitting process and the next start, through locks and records
 * kept by the platform layer. The quitting process publishes its id; the new one reads it, ends
 * that process and waits, for at most 5 s, until it is gone.
 */
#include "common/base/instance.h"

#include "common/base/debuglog.h"
#include "platform/instance.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace {

const char kTerminating[] = "QUORVEL_TERMINATING";

// A killed process keeps its locks until the kernel has torn it down; the start that killed it
// must not mistake those for a running instance.
void WaitGone(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!stat || !std::getline(stat, line))
            return;
        // The state letter follows the last ')', since the command name before it may itself hold
        // ')' or spaces: in "12 (a) b) Z 1" it is the Z, two characters on.
        auto close = line.rfind(')');
        // A zombie counts as gone, because its entry stays until the parent reaps it.
        if (close != std::string::npos && close + 2 < line.size() &&
            (line[close + 2] == 'Z' || line[close + 2] == 'X'))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

bool SemaphoreExists(const std::string& name) {
    return platform::InstanceLockHeld(name);
}

bool PublishTerminating() {
    return platform::PublishInstanceRecord(kTerminating);
}

bool KillTerminatingInstance() {
    try {
        pid_t pid = platform::ReadInstanceRecord(kTerminating);
        if (pid == 0)
            return false;
        if (!platform::KillIfThisProgram(pid)) {
            WriteLog("KillTerminatingInstance: process " + std::to_string(pid) +
                     " is not this program; left alone");
            return false;
        }
        WaitGone(pid);
        return true;
    } catch (const std::exception& e) {
        LogException("procedure KillTerminatingInstance", e);
        return false;
    }
}
