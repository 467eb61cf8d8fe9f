#pragma once

#include "desktop/downloads/newsystemimages.h"
#include "sharing/resultlist.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QObject;

// The results of every search of the Find window and the 96 x 96 pictures (tiles) its views draw:
// the downloaded thumbnail of a picture or video, otherwise a tile made from the file type's icon.
// It also filters and sorts the results of one search (TSRList does the work).
//
// Threads: made, used and freed on the GUI thread. Icon tiles are drawn on the GUI thread, posted
// so that AddResult returns at once; a cached thumbnail file is read and decoded on a worker
// thread and its tile made on the GUI thread. OnChange runs on the GUI thread; a tile that arrives
// after the thumber is gone is dropped. The destructor joins its workers.
class TThumber {
  public:
    static constexpr int kTileSize = 96;
    // The extension of a file name that has none.
    static constexpr const char* kNoExtension = ".nulll";

    TThumber();
    ~TThumber();
    TThumber(const TThumber&) = delete;
    TThumber& operator=(const TThumber&) = delete;

    // A tile of that search changed (a thumbnail arrived, an icon tile was drawn).
    std::function<void(std::int32_t searchId)> OnChange;

    // Adds a result to its search's list: sets its TypeName and gives it a tile (see ImageIndex).
    void AddResult(std::int32_t searchId, const TSearchResult& result);
    // The result's thumbnail tile when it has one, else its extension's tile; 0 for an unknown
    // extension; -1 while the extension's tile is being drawn.
    std::int32_t GetImageIndex(std::int32_t searchId, std::int32_t fileId, const std::string& fileName) const;
    // The index-th shown result (filtered when a filter is set); null when out of range.
    TSearchResult* GetResult(std::int32_t searchId, std::int32_t index) const;
    // All results of the search (filter ignored).
    std::int32_t GetResultCount(std::int32_t searchId) const;
    // Shown results (all when no filter is set).
    std::int32_t GetShownCount(std::int32_t searchId) const;
    std::int32_t GetFilteredCount(std::int32_t searchId) const { return GetShownCount(searchId); }
    // A thumbnail of that search was saved at thumbnailPath (the cache file of TSimpleSearch):
    // the result gets a tile of it. A missing or empty file leaves it on its extension's tile.
    void SetThumbnail(std::int32_t searchId, const std::string& userId, std::int32_t fileId,
                      const std::string& thumbnailPath);
    // See TSRList::Sort; the direction is one for the whole process (ascending at start).
    void SortResults(std::int32_t searchId, std::int32_t sortKind, std::int32_t column);
    void SetFilter(std::int32_t searchId, const std::string& text);
    bool SortAscending() const { return ascending_; }

    // The tiles (kTileSize x kTileSize), appended to and never emptied.
    const std::vector<QImage>& Tiles() const { return tiles_; }
    QImage Tile(std::int32_t index) const;
    // The 32 x 32 and 16 x 16 file-type icons.
    const TSystemImageList& GetLargeImages() const { return images_.LargeImages; }
    const TSystemImageList& GetSmallImages() const { return images_.SmallImages; }
    // The icon index of a name, or of ".nulll" for a name without extension.
    int GetSystemIconIndex(const std::string& fileName) const;

    const TSRLookupList& Lists() const { return lists_; }

  private:
    struct TExtensionInfo {
        std::string Ext;
        int IconIndex = 0;
        std::int32_t TileIndex = -1;
    };
    struct TWorkers;

    TExtensionInfo* FindExtension(const std::string& ext);
    const TExtensionInfo* FindExtension(const std::string& ext) const;
    TSearchResult* FindResult(std::int32_t searchId, std::int32_t fileId, const std::string& name,
                              const std::string& userId) const;
    std::int32_t SharedTile(std::int32_t fileId, const std::string& name, const std::string& userId) const;
    void DrawIconTile(std::string ext, int iconIndex, std::int32_t searchId);
    std::int32_t AppendTile(const QImage& content);

    TSRLookupList lists_;
    std::vector<TExtensionInfo> extensions_;
    std::vector<QImage> tiles_;
    std::set<std::int32_t> thumbTiles_; // tiles made of thumbnails
    TNewSystemImages images_;
    bool ascending_ = true;
    std::unique_ptr<QObject> receiver_;
    std::shared_ptr<TWorkers> workers_;
};

// The thumber of the process, made on first use; FreeThumber frees it (program end, tests).
TThumber* ThumberInstance();
void FreeThumber();
