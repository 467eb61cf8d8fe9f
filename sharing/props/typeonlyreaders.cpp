#include "sharing/props/typeonlyreaders.h"

#include "sharing/props/readerio.h"

bool TTypeOnlyFile::ReadFromFile(const std::string& path) {
    fileSize_ = 0;
    try {
        TReaderFile file(path);
        fileSize_ = static_cast<std::int32_t>(file.Size());
        return true;
    } catch (const EFOpenError&) {
        return false;
    }
}

bool TRiffFile::ReadFromFile(const std::string& path) {
    typeWord_ = "audio";
    fileSize_ = 0;
    try {
        TReaderFile file(path);
        fileSize_ = static_cast<std::int32_t>(file.Size());
        const std::string head = file.ReadAt(0, 12);
        if (head.size() == 12 && head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "AVI ") == 0)
            typeWord_ = "video";
        return true;
    } catch (const EFOpenError&) {
        return false;
    }
}
