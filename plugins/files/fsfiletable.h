#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TFileStream;

// One file that a friend opened through the file-serving plug-in and has not closed yet.
class TFSStreamItem {
  public:
    TFSStreamItem(std::int32_t handle, std::unique_ptr<TFileStream> stream, std::string conversationId,
                  std::string path);
    ~TFSStreamItem();

    // The open file; owned: the file closes when the item is freed.
    TFileStream& Stream() const { return *stream_; }
    // The conversation in which the file was opened, as the host gave it.
    const std::string& ConversationId() const { return conversationId_; }
    // The path the file events report: the full path of an opened shared file, the bare name of a
    // drop-box file.
    const std::string& Path() const { return path_; }
    // Written in decimal in replies and read back from requests.
    std::int32_t Handle() const { return handle_; }

  private:
    std::int32_t handle_;
    std::unique_ptr<TFileStream> stream_;
    std::string conversationId_;
    std::string path_;
};

// The open files of the plug-in library, keyed by handle. Used from every peer-server and relay
// thread at once; one mutex serialises the three operations.
//
// Items are shared: an item that one request found stays valid for that request even when another
// request closes the same handle meanwhile; its file closes when the last user lets go of it.
//
// Handles are drawn at random from 1..2147483647 (never -1, which requests read as "not a number",
// and never 0), unique among the open items, so a friend cannot guess the handle of a file another
// friend has open, and a stale handle practically never names a newer file.
class TFSFileTable {
  public:
    TFSFileTable();
    ~TFSFileTable();
    TFSFileTable(const TFSFileTable&) = delete;
    TFSFileTable& operator=(const TFSFileTable&) = delete;

    // Appends a new item holding the stream and returns it; its handle goes into the reply.
    std::shared_ptr<TFSStreamItem> AddStream(std::unique_ptr<TFileStream> stream,
                                             const std::string& conversationId, const std::string& path);
    // The item with that handle, or null.
    std::shared_ptr<TFSStreamItem> FindStream(std::int32_t handle) const;
    // Removes the item with that handle (its file closes once no request uses it); nothing when none.
    void RemoveStream(std::int32_t handle);

    std::size_t Count() const;

  private:
    std::int32_t NewHandle() const; // caller holds lock_

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<TFSStreamItem>> items_; // in the order they were opened
};

// The table of this library: created on first use and kept until the process ends.
TFSFileTable& FSFileTable();
