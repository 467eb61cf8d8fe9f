#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Writes the whole content to a temporary file beside the target, flushes it to disk and
// renames it over the target: a crash leaves the old file or the new one, never half of one.
// Throws Exception on failure (the old file is then untouched).
// Temporaries that writers killed mid-save left beside the target (target + ".tmp" + 6 letters or
// digits) are removed first; one of a writer still running is never touched.
void AtomicWriteFile(const std::string& path, const std::string& content, unsigned mode = 0600);

// Removes every leftover temporary of dead writers in the folder (run at start).
void RemoveDeadWritersTemporaries(const std::string& folder);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& content);

// Fills the buffer from the kernel's CSPRNG; throws Exception when that fails.
void RandomBytes(void* buffer, std::size_t count);
std::string RandomBytes(std::size_t count);

// A new GUID (version 4) in braces, upper-case hexadecimal ("{8-4-4-4-12}"), from the CSPRNG.
std::string NewGuidText();

// Raises the process's soft limit of open descriptors to its hard limit (at most 65536) and
// returns the soft limit in force after it. A desktop session starts programs with a soft limit of
// 1024, which the files friends may hold open here (up to 1024), the peer server's connections and
// the databases together exceed; the hard limit is the system's to set. Called at the start of main.
unsigned long RaiseOpenFileLimit();

} // namespace platform
