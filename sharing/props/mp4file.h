#pragma once

#include "sharing/props/basefile.h"
#include "sharing/props/readerio.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TReaderFile;

// Files of the ISO base media format (".m4a", ".mp4", ".m4v", ".3gp", ".3gpp"): the atom tree is
// walked once by headers and seeks, taking the movie header's time scale and duration, each
// track's handler and its audio decoder's average bit rate, and the items of the metadata list.
// The media data is never read.
class TMP4file : public TBasefile {
  public:
    // Bounds on hostile files: nesting depth, atoms visited in all, tracks and metadata pairs
    // kept, and how much of one metadata value is read.
    static constexpr int kMaxDepth = 16;
    static constexpr int kMaxAtoms = 20000;
    static constexpr std::size_t kMaxTracks = 256;
    static constexpr std::size_t kMaxItems = 512;
    static constexpr std::size_t kMaxValue = 4096;

    struct TTrack {
        int HandlerType = 0;              // 1 "soun", 2 "vide", else 0
        std::uint32_t AverageBitRate = 0; // bit/s from the decoder descriptor
        std::uint32_t SampleRate = 0;     // Hz, from the first audio sample entry
        std::uint32_t MediaTimeScale = 0; // from the media header
    };

    // Raises EFOpenError when the file cannot be opened; any file that opens is accepted.
    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override;
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    // kbit/s.
    std::int32_t GetBitRate() override;
    std::int64_t GetDuration() override;
    // The first sound track's sample rate (its audio sample entry, else its media time scale,
    // which sound tracks set to the sample rate); 0 without a sound track. The movie's time scale
    // is a clock of its own (1000 or 600), never a sample rate.
    std::int32_t GetSampleRate() override;
    std::string GetTitle() override { return Item("title"); }
    std::string GetArtist() override { return Item("artist"); }
    std::string GetAlbum() override { return Item("album"); }
    std::int32_t GetYear() override { return StrToIntDef(Item("date"), 0); }

    // The value of the last metadata pair of that name; empty when there is none.
    std::string Item(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }
    const std::vector<TTrack>& Tracks() const { return tracks_; }
    std::uint32_t TimeScale() const { return timeScale_; }
    std::uint64_t MovieDuration() const { return movieDuration_; }

  private:
    struct TAtom;
    void ResetData();
    // Walks the atoms from begin to end at a nesting depth.
    void WalkAtoms(const TReaderFile& file, std::int64_t begin, std::int64_t end, int depth);
    void ReadLeaf(const TReaderFile& file, const TAtom& atom, int depth);
    void ReadSampleDescriptions(const TReaderFile& file, const TAtom& atom);
    void ReadAudioSampleEntry(const TReaderFile& file, const TAtom& entry);
    void ReadDecoderDescriptor(const TReaderFile& file, std::int64_t at, std::int64_t end);
    void ReadMeta(const TReaderFile& file, const TAtom& atom, int depth);
    void ReadItem(const TReaderFile& file, const TAtom& item);
    void AddItem(std::string name, std::string value);

    std::int64_t fileSize_ = 0;
    std::uint32_t timeScale_ = 0;
    std::uint64_t movieDuration_ = 0;
    std::vector<TTrack> tracks_;
    std::vector<std::pair<std::string, std::string>> items_;
    int atomsVisited_ = 0;
};

// The ID3v1 genre name at a 1-based position (1 "Blues" to 148 "SynthPop"); empty outside.
std::string ID3v1GenreName(int position);
