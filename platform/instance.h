#pragma once

#include <sys/types.h>

#include <string>

// The handshakes between instances of the program: the single-instance lock and the record a
// quitting instance leaves so that the next start can end it when it hangs.
namespace platform {

// Takes the named instance lock for the life of the process. True when another process (or an
// earlier call in this one) already holds it; false when this call took it.
bool InstanceLockHeld(const std::string& name);

// Publishes the record "name" holding this process's id; it exists as long as this process runs.
// False when it could not be made.
bool PublishInstanceRecord(const std::string& name);

// The process id stored in a live record of that name, or 0 when there is none (no file, or its
// publisher is gone).
pid_t ReadInstanceRecord(const std::string& name);

// True when the process runs the same executable as this one and belongs to this user.
bool IsThisProgram(pid_t pid);

// Ends a process that passes IsThisProgram (and is not this one) with SIGKILL; false otherwise.
bool KillIfThisProgram(pid_t pid);

} // namespace platform
