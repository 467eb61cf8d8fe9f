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
QV_TYPE_ONLY_READER(TAACfile)
QV_TYPE_ONLY_READER(TAC3File)
QV_TYPE_ONLY_READER(TWMAfile)
QV_TYPE_ONLY_READER(TDTS)
QV_TYPE_ONLY_READER(TFLACfile)
QV_TYPE_ONLY_READER(TMonkey)
QV_TYPE_ONLY_READER(TMPEGplus)
QV_TYPE_ONLY_READER(TOptimFrog)
QV_TYPE_ONLY_READER(TTTA)
QV_TYPE_ONLY_READER(TTwinVQ)
QV_TYPE_ONLY_READER(TMP4file)
#undef QV_TYPE_ONLY_READER
