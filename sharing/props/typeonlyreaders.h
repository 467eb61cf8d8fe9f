#pragma once

#include "sharing/props/basefile.h"

#include <cstdint>
#include <string>
#include <utility>

// Readers of the formats whose headers this desktop does not parse yet. Each one accepts a file
// it can open and reports its type word and size; every other value stays empty, so the row keeps
// the file's times and size and gets the right type.
class TTypeOnlyFile : public TBasefile {
  public:
    explicit TTypeOnlyFile(std::string typeWord) : typeWord_(std::move(typeWord)) {}

    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override { return typeWord_; }
    std::int32_t GetFileSize() override { return fileSize_; }

  protected:
    std::string typeWord_;
    std::int32_t fileSize_ = 0;
};

// The type word each of these reports is the one its format usually carries; where the format
// decides between audio and video by its streams, the dispatcher passes the word that suits the
// file's extension.
#define QV_TYPE_ONLY_READER(Name)                                                                            \
    class Name : public TTypeOnlyFile {                                                                      \
      public:                                                                                                \
        explicit Name(std::string typeWord) : TTypeOnlyFile(std::move(typeWord)) {}                          \
    };
QV_TYPE_ONLY_READER(TCDAtrack)
QV_TYPE_ONLY_READER(TOggFile)
QV_TYPE_ONLY_READER(TMPegFile)
QV_TYPE_ONLY_READER(TMPegVFile)
QV_TYPE_ONLY_READER(TQTFile)
QV_TYPE_ONLY_READER(TRMFile)
QV_TYPE_ONLY_READER(TDVDvFile)
QV_TYPE_ONLY_READER(TSpeex)
#undef QV_TYPE_ONLY_READER

// ".wav", ".avi", ".divx": the RIFF form type decides, "AVI " video and anything else audio.
class TRiffFile : public TTypeOnlyFile {
  public:
    TRiffFile() : TTypeOnlyFile("audio") {}
    bool ReadFromFile(const std::string& path) override;
};

// ".doc", ".xls", ".ppt": documents whose property sets this desktop cannot read; the reader
// declines every file, and the row keeps the type "officedoc" the dispatcher gave it.
class TOfficeFile : public TBasefile {
  public:
    std::string GetFileType() override { return "officedoc"; }
    bool ReadFromFile(const std::string&) override { return false; }
};
