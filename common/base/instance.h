#pragma once

#include <string>

// Single-instance test: takes the named instance lock for the life of the process. False in the
// first process that asks for a name; true in every later one while that process runs.
bool SemaphoreExists(const std::string& name);

// Called by the program when it really quits, after hiding its windows: leaves the record
// "QUORVEL_TERMINATING" holding this process's id for as long as the process runs.
bool PublishTerminating();

// Called first thing at start: when a quitting instance of this program, of this user, still
// runs, it is ended (and waited for, briefly). True when an instance was ended.
bool KillTerminatingInstance();
