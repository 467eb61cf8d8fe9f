/*
 * Reports just a file's size; being able to open the file is the whole test of acceptance.
 */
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
