#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One program of the "Open With" list.
struct TMenuEntry {
    std::string Name; // friendly program name
    bool ByExe = false;
    std::string Key; // application id, or executable name when ByExe
};

// The programs able to open one file type, for the "Open With" list of a friend's file.
class TOpenWithMenu {
  public:
    // Collects the entries for the extension of fileName, in this order: the default application
    // of its type, the other applications associated with the type, then those of the types it
    // derives from (text/plain after text/x-csrc). Programs of the same friendly name appear once
    // (the first found).
    TOpenWithMenu(const std::string& userId, const std::string& modifiedDate, std::int64_t size, int fileId,
                  const std::string& fileType, const std::string& fileName);

    int GetCount() const { return static_cast<int>(Entries.size()); }
    std::string GetName(int i) const { return Entries.at(static_cast<std::size_t>(i)).Name; }
    bool GetByExe(int i) const { return Entries.at(static_cast<std::size_t>(i)).ByExe; }
    std::string GetKey(int i) const { return Entries.at(static_cast<std::size_t>(i)).Key; }

    // The file the list was made for, kept for the owner.
    std::string UserId;
    std::string FileName;
    int FileId = 0;
    std::int64_t Size = 0;
    std::string ModifiedDate;
    std::string FileType;

    std::vector<TMenuEntry> Entries;

  private:
    void AddEntry(const std::string& name, const std::string& key, bool byExe);
};
