#pragma once

#include "common/base/datetime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A shared file or folder as it travels to friends and to the share windows. The aliases of the
// derived records (FileId, FolderName, ...) read and write these same fields.
class TSharedEntity {
  public:
    virtual ~TSharedEntity() = default;

    std::int32_t EntityId = 0;
    std::string EntityName;
    std::string EntityType;
    std::uint32_t Attributes = 0; // file-system attribute bits (platform/fileattributes.h)
    bool Online = false;
    TDateTime CreationDate = 0;
};

class TFileRecord : public TSharedEntity {
  public:
    std::int32_t FileId() const { return EntityId; }
    void SetFileId(std::int32_t v) { EntityId = v; }
    const std::string& FileName() const { return EntityName; }
    void SetFileName(const std::string& v) { EntityName = v; }
    const std::string& FileType() const { return EntityType; }
    void SetFileType(const std::string& v) { EntityType = v; }

    std::int64_t Size = 0;
    TDateTime LastAccessed = 0;
    TDateTime ModificationDate = 0;
    std::string Directory; // the folder's name
    std::string Path;      // the folder's full path
    std::string Title;
    std::string Artist;
    std::string Album;
    std::int32_t Year = 0;
    std::int32_t Duration = 0;
    std::int32_t BitRate = 0;
    std::int32_t SampleRate = 0;
    bool IsProtected = false;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::string Resolution;
    std::int32_t BitDepth = 0;
    std::string Author;
};

class TDirectoryRecord : public TSharedEntity {
  public:
    const std::string& FolderName() const { return EntityName; }
    void SetFolderName(const std::string& v) { EntityName = v; }
    std::int32_t FolderId() const { return EntityId; }
    void SetFolderId(std::int32_t v) { EntityId = v; }
    const std::string& FolderType() const { return EntityType; }
    void SetFolderType(const std::string& v) { EntityType = v; }

    std::string Fullpath;
};

// An owning list of shared records of one kind. Add and GetItem write "Exception in <class>.<op> "
// and the message to the debug log before raising again (EListError for an index out of range).
template <class T> class TSharedCollection {
  public:
    explicit TSharedCollection(const char* className) : className_(className) {}
    TSharedCollection(const TSharedCollection&) = delete;
    TSharedCollection& operator=(const TSharedCollection&) = delete;

    // A new, empty record at the end of the list.
    T& Add();
    // Takes ownership of the record and appends it.
    T& Add(std::unique_ptr<T> record);
    T& GetItem(int index) const;
    int Count() const { return static_cast<int>(items_.size()); }
    void Clear() { items_.clear(); }

  private:
    const char* className_;
    std::vector<std::unique_ptr<T>> items_;
};

class TFileCollection : public TSharedCollection<TFileRecord> {
  public:
    TFileCollection() : TSharedCollection("TFileCollection") {}
};

class TDirectoryCollection : public TSharedCollection<TDirectoryRecord> {
  public:
    TDirectoryCollection() : TSharedCollection("TDirectoryCollection") {}
};

extern template class TSharedCollection<TFileRecord>;
extern template class TSharedCollection<TDirectoryRecord>;
