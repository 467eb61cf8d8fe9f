#include "sharing/props/fillfileprops.h"

#include "common/base/debuglog.h"
#include "common/db/filetables.h"
#include "sharing/props/aacfile.h"
#include "sharing/props/ac3file.h"
#include "sharing/props/basefile.h"
#include "sharing/props/cdatrack.h"
#include "sharing/props/dtsfile.h"
#include "sharing/props/dvdvfile.h"
#include "sharing/props/flacfile.h"
#include "sharing/props/imagereaders.h"
#include "sharing/props/monkey.h"
#include "sharing/props/mp4file.h"
#include "sharing/props/mpegaudio.h"
#include "sharing/props/mpegfile.h"
#include "sharing/props/mpegplus.h"
#include "sharing/props/oggfile.h"
#include "sharing/props/optimfrog.h"
#include "sharing/props/qtfile.h"
#include "sharing/props/readerio.h"
#include "sharing/props/rifffile.h"
#include "sharing/props/rmfile.h"
#include "sharing/props/speex.h"
#include "sharing/props/ttafile.h"
#include "sharing/props/twinvq.h"
#include "sharing/props/wmafile.h"
#include "sharing/props/xpfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <functional>

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 11644473600LL;

std::int64_t ToFileTime(const struct statx_timestamp& t) {
    return (t.tv_sec + kUnixEpochInFileTime) * 10000000LL + t.tv_nsec / 100;
}

using TReaderMaker = std::function<std::unique_ptr<TBasefile>()>;

template <class T, class... Args> TReaderMaker Make(Args... args) {
    return [=] { return std::unique_ptr<TBasefile>(new T(args...)); };
}

struct TReaderRow {
    const char* Extension;
    TReaderMaker Maker;
};

// First match wins, in this order.
// clang-format off
const std::vector<TReaderRow>& ReaderTable() {
    static const std::vector<TReaderRow> table = {
        {".aac", Make<TAACfile>()},
        {".ac3", Make<TAC3File>()},
        {".asf", Make<TWMAfile>()},
        {".wmv", Make<TWMAfile>()},
        {".wma", Make<TWMAfile>()},
        {".dat", Make<TCDAtrack>()},
        {".dts", Make<TDTS>()},
        {".flac", Make<TFLACfile>()},
        {".ape", Make<TMonkey>()},
        {".mac", Make<TMonkey>()},
        {".mpga", Make<TMPEGaudio>()},
        {".mpa", Make<TMPEGaudio>()},
        {".m1a", Make<TMPEGaudio>()},
        {".m2a", Make<TMPEGaudio>()},
        {".mp2", Make<TMPEGaudio>()},
        {".mp3", Make<TMPEGaudio>()},
        {".mpc", Make<TMPEGplus>()},
        {".ogg", Make<TOggFile>()},
        {".ogm", Make<TOggFile>()},
        {".ofr", Make<TOptimFrog>()},
        {".wav", Make<TRiffFile>()},
        {".avi", Make<TRiffFile>()},
        {".divx", Make<TRiffFile>()},
        {".mpeg", Make<TMPegFile>()},
        {".mpgx", Make<TMPegFile>()},
        {".mpg", Make<TMPegFile>()},
        {".mpe", Make<TMPegFile>()},
        {".mpm", Make<TMPegFile>()},
        {".vob", Make<TMPegFile>()},
        {".m1s", Make<TMPegFile>()},
        {".m2s", Make<TMPegFile>()},
        {".mpgv", Make<TMPegVFile>()},
        {".mpv", Make<TMPegVFile>()},
        {".m1v", Make<TMPegVFile>()},
        {".m2v", Make<TMPegVFile>()},
        {".qt", Make<TQTFile>()},
        {".mov", Make<TQTFile>()},
        {".rm", Make<TRMFile>()},
        {".rv", Make<TRMFile>()},
        {".rmvb", Make<TRMFile>()},
        {".ra", Make<TRMFile>()},
        {".ifo", Make<TDVDvFile>()},
        {".spx", Make<TSpeex>()},
        {".tta", Make<TTTA>()},
        {".vqf", Make<TTwinVQ>()},
        {".jpg", Make<TJpegFile>()},
        {".jpe", Make<TJpegFile>()},
        {".jpeg", Make<TJpegFile>()},
        {".gif", Make<TGifFile>()},
        {".bmp", Make<TBMPFile>()},
        {".pcx", Make<TPCXFile>()},
        {".png", Make<TPNGFile>()},
        {".tif", Make<TTiffFile>()},
        {".tiff", Make<TTiffFile>()},
        {".nef", Make<TTiffFile>()},
        {".doc", Make<TOfficeFile>()},
        {".xls", Make<TOfficeFile>()},
        {".ppt", Make<TOfficeFile>()},
        {".m4a", Make<TMP4file>()},
        {".mp4", Make<TMP4file>()},
        {".m4v", Make<TMP4file>()},
        {".3gp", Make<TMP4file>()},
        {".3gpp", Make<TMP4file>()},
    };
    return table;
}
// clang-format on

// The name after the last folder separator, and its extension from the last dot of the name
// (with the dot; empty when there is none).
std::string FileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileExtensionOf(const std::string& path) {
    const std::string name = FileNameOf(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool IsDocumentExtension(const std::string& extension) {
    return extension == ".doc" || extension == ".xls" || extension == ".ppt";
}

} // namespace

TDateTime FileTicksToDateTime(std::int64_t fileTime) {
    return static_cast<double>(fileTime) / 864000000000.0 - 109205;
}

void ReadFileTimes(const std::string& path, TFile& row) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return;
    // Where the file system keeps no birth time, the last write stands in for it.
    row.Created = FileTicksToDateTime(ToFileTime((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime));
    row.Modified = FileTicksToDateTime(ToFileTime(st.stx_mtime));
    row.Accessed = FileTicksToDateTime(ToFileTime(st.stx_atime));
    // Folders and other entries that are not plain files have no size of their own.
    row.FileSize = S_ISREG(st.stx_mode) ? static_cast<std::int64_t>(st.stx_size) : 0;
    row.FileType = "general";
}

std::unique_ptr<TBasefile> CreateReaderForExtension(const std::string& extension, TFile& row) {
    for (const TReaderRow& r : ReaderTable()) {
        if (extension != r.Extension)
            continue;
        if (IsDocumentExtension(extension))
            row.FileType = "officedoc";
        return r.Maker();
    }
    return nullptr;
}

bool TryPropertySetReader(const std::string& path, TFile& row) {
    TXPFile reader;
    if (!reader.ReadFromFile(path))
        return false;
    CopyReaderProps(reader, row);
    return true;
}

bool ReportsKilobitsPerSecond(const TBasefile& reader) {
    // The readers of these formats give kbit/s, the others bit/s.
    return dynamic_cast<const TMPEGaudio*>(&reader) != nullptr ||
           dynamic_cast<const TAC3File*>(&reader) != nullptr ||
           dynamic_cast<const TDTS*>(&reader) != nullptr ||
           dynamic_cast<const TMPEGplus*>(&reader) != nullptr ||
           dynamic_cast<const TFLACfile*>(&reader) != nullptr ||
           dynamic_cast<const TOptimFrog*>(&reader) != nullptr ||
           dynamic_cast<const TSpeex*>(&reader) != nullptr ||
           dynamic_cast<const TMP4file*>(&reader) != nullptr ||
           dynamic_cast<const TXPFile*>(&reader) != nullptr;
}

std::int32_t BitRateInBitsPerSecond(TBasefile& reader) {
    const std::int64_t rate = reader.GetBitRate();
    if (!ReportsKilobitsPerSecond(reader))
        return static_cast<std::int32_t>(rate);
    // DTS marks open, variable and lossless rates with the values 0, 65535 and 1: no rate.
    if (dynamic_cast<const TDTS*>(&reader) != nullptr && (rate == 65535 || rate == 1))
        return 0;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(rate * 1000, INT32_MIN, INT32_MAX));
}

void CopyReaderProps(TBasefile& reader, TFile& row) {
    row.FileType = reader.GetFileType();
    row.SongTitle = reader.GetTitle();
    row.Artist = reader.GetArtist();
    row.Album = reader.GetAlbum();
    row.Year = reader.GetYear();
    // The column holds 32 bits: a longer duration (a header that claims more than 24 days) stops at
    // the largest value, as the bit rate does, instead of turning into a small or negative one.
    row.Duration =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(reader.GetDuration(), INT32_MIN, INT32_MAX));
    row.BitRate = BitRateInBitsPerSecond(reader);
    row.SampleRate = reader.GetSampleRate();
    row.Protected = reader.GetIsProtected();
    row.Width = reader.GetWidth();
    row.Height = reader.GetHeight();
    row.Resolution = reader.GetResolution();
    row.BitDepth = reader.GetBitDepth();
    row.Author = reader.GetAuthor();
}

bool FillFileProps(const std::string& path, TFile& row) {
    row.FileName = FileNameOf(path);
    ReadFileTimes(path, row);
    const std::string extension = LowerAscii(FileExtensionOf(path));
    // A reader that fails, however it fails, never stops the file from being shared: the row
    // keeps its name, times, size and type word, and the share goes on without the metadata.
    const TFile before = row;
    try {
        if (TryPropertySetReader(path, row)) {
            // The document sets carry no type word: such a file keeps the type its extension or
            // its entry gave it rather than none.
            if (row.FileType.empty())
                row.FileType = IsDocumentExtension(extension) ? "officedoc" : "general";
            return true;
        }
        // The reader is freed on every path, an exception's included.
        const std::unique_ptr<TBasefile> reader = CreateReaderForExtension(extension, row);
        if (reader && reader->ReadFromFile(path)) {
            CopyReaderProps(*reader, row);
            return true;
        }
    } catch (const std::exception& e) {
        LogException("procedure FillFileProps", e);
        row = before;
        if (IsDocumentExtension(extension))
            row.FileType = "officedoc";
    }
    return false;
}
