#include "desktop/downloads/thumber.h"

#include "common/base/debuglog.h"
#include "common/base/textutils.h"
#include "platform/services.h"

#include <QGuiApplication>
#include <QMimeDatabase>
#include <QObject>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

namespace {

bool SameName(const std::string& a, const std::string& b) {
    return AsciiLower(a) == AsciiLower(b);
}

// The lower-case extension of a name with its dot, or ".nulll" for a name without one.
std::string ExtensionOf(const std::string& name) {
    const std::size_t slash = name.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot == std::string::npos)
        return TThumber::kNoExtension;
    return AsciiLower(base.substr(dot));
}

// The shell's type name of a file name; the file is never opened.
std::string TypeNameOf(const std::string& name) {
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
    return type.comment().toStdString();
}

// A blank tile with its frame in the button-face colour.
QImage BlankTile() {
    QImage tile(TThumber::kTileSize, TThumber::kTileSize, QImage::Format_RGB888);
    const QPalette palette = QGuiApplication::palette();
    tile.fill(palette.color(QPalette::Base));
    return tile;
}

void DrawFrame(QImage& tile) {
    QPainter painter(&tile);
    painter.setPen(QGuiApplication::palette().color(QPalette::Button));
    painter.drawRect(0, 0, tile.width() - 1, tile.height() - 1);
}

} // namespace

// The file-loading workers; joined by the destructor before the receiver goes.
struct TThumber::TWorkers {
    std::mutex Lock;
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> Threads;
};

TThumber::TThumber() : receiver_(std::make_unique<QObject>()), workers_(std::make_shared<TWorkers>()) {}

TThumber::~TThumber() {
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;
    {
        std::lock_guard guard(workers_->Lock);
        threads.swap(workers_->Threads);
    }
    for (auto& t : threads)
        if (t.first.joinable())
            t.first.join();
    receiver_.reset();
}

TThumber::TExtensionInfo* TThumber::FindExtension(const std::string& ext) {
    for (TExtensionInfo& e : extensions_)
        if (e.Ext == ext)
            return &e;
    return nullptr;
}

const TThumber::TExtensionInfo* TThumber::FindExtension(const std::string& ext) const {
    for (const TExtensionInfo& e : extensions_)
        if (e.Ext == ext)
            return &e;
    return nullptr;
}

TSearchResult* TThumber::FindResult(std::int32_t searchId, std::int32_t fileId, const std::string& name,
                                    const std::string& userId) const {
    const TSRList* list = lists_.Find(searchId);
    if (!list)
        return nullptr;
    for (const auto& r : list->Items)
        if (r->FileId == fileId && (userId.empty() || r->UserId == userId) && SameName(r->Name, name))
            return r.get();
    return nullptr;
}

std::int32_t TThumber::SharedTile(std::int32_t fileId, const std::string& name,
                                  const std::string& userId) const {
    for (const auto& list : lists_.Lists())
        for (const auto& r : list->Items)
            if (r->ImageIndex >= 0 && r->FileId == fileId && r->UserId == userId && SameName(r->Name, name))
                return r->ImageIndex;
    return -1;
}

int TThumber::GetSystemIconIndex(const std::string& fileName) const {
    const bool hasExt = ExtensionOf(fileName) != kNoExtension;
    const int index =
        images_.GetIconIndex(QString::fromStdString(hasExt ? fileName : std::string(kNoExtension)));
    return index < 0 ? TSystemImageTable::kFileIndex : index;
}

void TThumber::AddResult(std::int32_t searchId, const TSearchResult& result) {
    auto copy = std::make_unique<TSearchResult>(result);
    copy->TypeName = TypeNameOf(copy->Name);
    copy->ImageIndex = -1;
    TSearchResult& added = lists_.Lookup(searchId).Add(std::move(copy));
    // The same file of the same friend in another search: its tile.
    const std::int32_t shared = SharedTile(added.FileId, added.Name, added.UserId);
    if (shared >= 0) {
        added.ImageIndex = shared;
        return;
    }
    const std::string ext = ExtensionOf(added.Name);
    if (FindExtension(ext))
        return; // its tile is used when drawing
    const int icon = GetSystemIconIndex(added.Name);
    for (const TExtensionInfo& e : extensions_)
        if (e.IconIndex == icon && e.TileIndex >= 0) {
            added.ImageIndex = e.TileIndex;
            return;
        }
    extensions_.push_back({ext, icon, -1});
    // Drawn once the caller is done, as the tile threads of old did.
    QMetaObject::invokeMethod(
        receiver_.get(), [this, ext, icon, searchId] { DrawIconTile(ext, icon, searchId); },
        Qt::QueuedConnection);
}

void TThumber::DrawIconTile(std::string ext, int iconIndex, std::int32_t searchId) {
    QImage tile = BlankTile();
    {
        QPainter painter(&tile);
        if (images_.HasExtraLarge)
            images_.ExtraLargeImages.Draw(painter, 24, 24, iconIndex);
        else
            images_.LargeImages.Draw(painter, 32, 32, iconIndex);
    }
    DrawFrame(tile);
    const std::int32_t index = AppendTile(tile);
    if (TExtensionInfo* e = FindExtension(ext)) {
        e->TileIndex = index;
        e->IconIndex = iconIndex;
    } else {
        extensions_.push_back({ext, iconIndex, index});
    }
    if (OnChange)
        OnChange(searchId);
}

std::int32_t TThumber::AppendTile(const QImage& content) {
    tiles_.push_back(content);
    return static_cast<std::int32_t>(tiles_.size() - 1);
}

QImage TThumber::Tile(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= tiles_.size())
        return {};
    return tiles_[static_cast<std::size_t>(index)];
}

std::int32_t TThumber::GetImageIndex(std::int32_t searchId, std::int32_t fileId,
                                     const std::string& fileName) const {
    if (const TSearchResult* r = FindResult(searchId, fileId, fileName, ""); r && r->ImageIndex != -1)
        return r->ImageIndex;
    if (const TExtensionInfo* e = FindExtension(ExtensionOf(fileName)))
        return e->TileIndex;
    return 0;
}

TSearchResult* TThumber::GetResult(std::int32_t searchId, std::int32_t index) const {
    const TSRList* list = lists_.Find(searchId);
    return list ? list->Get(index) : nullptr;
}

std::int32_t TThumber::GetResultCount(std::int32_t searchId) const {
    const TSRList* list = lists_.Find(searchId);
    return list ? static_cast<std::int32_t>(list->Items.size()) : 0;
}

std::int32_t TThumber::GetShownCount(std::int32_t searchId) const {
    const TSRList* list = lists_.Find(searchId);
    return list ? list->ShownCount() : 0;
}

void TThumber::SortResults(std::int32_t searchId, std::int32_t sortKind, std::int32_t column) {
    lists_.Lookup(searchId).Sort(sortKind, column, ascending_);
}

void TThumber::SetFilter(std::int32_t searchId, const std::string& text) {
    lists_.Lookup(searchId).SetFilter(text);
}

void TThumber::SetThumbnail(std::int32_t searchId, const std::string& userId, std::int32_t fileId,
                            const std::string& thumbnailPath) {
    const TSRList* list = lists_.Find(searchId);
    if (!list)
        return;
    // The result whose cache file this is (the cache name is the safe form of the friend's name).
    TSearchResult* target = nullptr;
    for (const auto& r : list->Items)
        if (r->FileId == fileId && r->UserId == userId &&
            ThumbnailCacheFile(userId, fileId, r->Name) == thumbnailPath) {
            target = r.get();
            break;
        }
    if (!target || thumbTiles_.count(target->ImageIndex))
        return; // no such result, or it has its thumbnail
    const std::string name = target->Name;
    // A tile of the same file from another search.
    for (const auto& other : lists_.Lists())
        for (const auto& r : other->Items)
            if (r.get() != target && r->ImageIndex >= 0 && r->FileId == fileId && r->UserId == userId &&
                SameName(r->Name, name) && thumbTiles_.count(r->ImageIndex)) {
                target->ImageIndex = r->ImageIndex;
                if (OnChange)
                    OnChange(searchId);
                return;
            }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    QObject* receiver = receiver_.get();
    std::thread worker([this, receiver, ended, thumbnailPath, searchId, fileId, userId, name] {
        QImage picture;
        if (!picture.load(QString::fromStdString(thumbnailPath), "BMP"))
            picture = QImage();
        if (!picture.isNull() && (picture.width() > kTileSize || picture.height() > kTileSize))
            picture = picture.scaled(kTileSize, kTileSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!picture.isNull()) {
            QMetaObject::invokeMethod(
                receiver,
                [this, picture, searchId, fileId, userId, name] {
                    TSearchResult* r = FindResult(searchId, fileId, name, userId);
                    if (!r)
                        return;
                    QImage tile = BlankTile();
                    {
                        QPainter painter(&tile);
                        painter.drawImage((kTileSize - picture.width()) / 2,
                                          (kTileSize - picture.height()) / 2, picture);
                    }
                    DrawFrame(tile);
                    r->ImageIndex = AppendTile(tile);
                    thumbTiles_.insert(r->ImageIndex);
                    if (OnChange)
                        OnChange(searchId);
                },
                Qt::QueuedConnection);
        }
        ended->store(true);
    });
    std::lock_guard guard(workers_->Lock);
    auto& threads = workers_->Threads;
    for (auto it = threads.begin(); it != threads.end();) {
        if (it->second->load()) {
            it->first.join();
            it = threads.erase(it);
        } else {
            ++it;
        }
    }
    threads.emplace_back(std::move(worker), ended);
}

namespace {
std::unique_ptr<TThumber> thumber;
} // namespace

TThumber* ThumberInstance() {
    if (!thumber)
        thumber = std::make_unique<TThumber>();
    return thumber.get();
}

void FreeThumber() {
    thumber.reset();
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeThumber(platform::TService::Thumber, "Thumber", &FreeThumber);
} // namespace
