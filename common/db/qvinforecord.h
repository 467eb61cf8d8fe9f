#pragma once

#include "platform/exception.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TMutex;

// Errors of the id counters: an unknown counter, a key file that is short or cannot be used, a
// counter mutex that could not be had in time.
class EKeyFileError : public Exception {
  public:
    using Exception::Exception;
};

// The id allocator of one database file: the companion ".key" file holds one 32-bit little-endian
// signed counter per table, in the order of the counter list, nothing else. Each counter is taken
// under a named mutex "<key file base name>_<counter>" shared by every process of the system.
class TQVInfoRecord {
  public:
    // The least value a counter may hold given the rows already stored (0 when there are none).
    using FloorFunction = std::function<std::int32_t(const std::string& counter)>;

    // counterList and firstValues are comma lists of the same length (counter names in lower case).
    // Creates the key file when it is missing; its counters then start at no less than floor().
    TQVInfoRecord(const std::string& databasePath, const std::string& counterList,
                  const std::string& firstValues, FloorFunction floor = {});
    ~TQVInfoRecord();
    TQVInfoRecord(const TQVInfoRecord&) = delete;
    TQVInfoRecord& operator=(const TQVInfoRecord&) = delete;

    // Makes the key file when it does not exist: written complete to a temporary file and linked
    // to the key name, so no process ever sees a partial file; when another process wins the race
    // its file is used. An existing file is never rewritten.
    void CreateKeyFile();
    // The counter's value, which is then incremented in the file. The name is compared in lower
    // case. Raises EKeyFileError for an unknown counter, a mutex time-out or a short file.
    std::int32_t NextId(const std::string& name);
    // The first of count consecutive ids, all taken at once under the counter's mutex (count >= 1).
    std::int32_t NextIds(const std::string& name, std::int32_t count);
    // Raises the counter to at least minimum (never lowers it), under its mutex. A counter the file
    // is too short to hold is written again: minimum, or its first value when that is higher.
    void RaiseCounter(const std::string& name, std::int32_t minimum);
    // The counter's value without changing it, under its mutex.
    std::int32_t PeekCounter(const std::string& name);

    const std::string& KeyFilePath() const { return keyPath_; }
    const std::vector<std::string>& CounterNames() const { return names_; }
    // "<key file base name>_<counter>".
    std::string MutexName(int index) const;

  private:
    int IndexOf(const std::string& name) const;
    // Opens the key file for reading and writing, making it again when it was lost.
    int OpenKeyFile();
    std::int32_t ReadCounter(int fd, int index) const;
    void WriteCounter(int fd, int index, std::int32_t value) const;

    std::string keyPath_;
    std::vector<std::string> names_;
    std::vector<std::string> firstValues_;
    std::vector<std::unique_ptr<TMutex>> mutexes_;
    FloorFunction floor_;
};
