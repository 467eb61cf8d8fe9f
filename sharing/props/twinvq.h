#pragma once

#include "sharing/props/basefile.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// TwinVQ (".vqf") files: the header's rates and the text chunks before the audio data.
class TTwinVQ : public TBasefile {
  public:
    static constexpr std::size_t kHeaderSize = 40;
    // How much of a chunk's text is kept, and how many chunks are looked at.
    static constexpr std::size_t kMaxChunkText = 250;
    static constexpr int kMaxChunks = 256;

    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override { return "audio"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    // bit/s.
    std::int32_t GetBitRate() override { return bitRate_; }
    std::int64_t GetDuration() override;
    std::int32_t GetSampleRate() override { return sampleRate_; }
    std::string GetTitle() override { return Chunk("NAME"); }
    std::string GetArtist() override { return Chunk("AUTH"); }
    std::string GetAlbum() override { return Chunk("ALBM"); }

    // The trimmed text of a chunk ("NAME", "AUTH", "ALBM", "COMT", "(c) ", "FILE"); empty when
    // the file has none.
    std::string Chunk(const std::string& id) const;

  private:
    void ResetData();

    std::int64_t fileSize_ = 0;
    std::int32_t bitRate_ = 0;
    std::int32_t sampleRate_ = 0;
    double seconds_ = 0;
    std::vector<std::pair<std::string, std::string>> chunks_;
};
