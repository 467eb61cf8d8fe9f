#include "chat/chatformcontroller.h"

#include "chat/chatformcontrollercore.h"
#include "chat/chathtml.h"
#include "chat/chatitems.h"
#include "common/base/binarytext.h"
#include "common/base/datetime.h"
#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/db/sharedentity.h"
#include "common/xml/xmlutils.h"
#include "platform/files.h"
#include "sharing/fslocalutils.h"
#include "sharing/props/bitmap.h"
#include "sharing/props/thumbs.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

// Items in a chat: files offered and received.

namespace {

constexpr std::size_t kMaxThumbnailBytes = 256 * 1024;
constexpr int kMaxItemsPerBatch = 10;

std::string NewKey() {
    return platform::NewGuidText();
}

// Writes a picture of an item to the LinkIcons folder under a name this program made: a
// temporary file renamed over the old one.
void WriteItemPicture(const std::string& name, const std::string& bytes) {
    const std::filesystem::path folder = TPathInfo().GetIconLinkPath();
    std::filesystem::create_directories(folder);
    const std::filesystem::path part = folder / (name + ".part");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::rename(part, folder / name);
}

// The thumbnail of an offered picture: 96 x 96 at most, resampled, as BMP bytes in the "!" form;
// empty when the file is no readable picture. Runs on the conversation's worker.
std::string MakeItemThumbnail(const std::string& path) {
    try {
        TThumbs thumbs;
        thumbs.Width = 96;
        thumbs.Height = 96;
        thumbs.Resample = true;
        TBitmap picture;
        if (!thumbs.LoadThumbnail(path, picture))
            return {};
        TBitmap small;
        thumbs.MakeThumb(picture, small);
        const std::string bytes = small.SaveToBmp();
        if (bytes.empty() || bytes.size() > kMaxThumbnailBytes)
            return {};
        return EncodeData(bytes);
    } catch (const std::exception& e) {
        LogException("TChatFormController.MakeItemThumbnail", e);
        return {};
    }
}

std::string MetadataDate(TDateTime value) {
    return value == 0 ? std::string() : DateTimeToYMDText(value);
}

// The metadata lines of an offered file from its file row: entity type, the three dates, size,
// attributes, author, title, artist, album, resolution, year, duration, bit rate, bit depth,
// sample rate.
std::vector<std::string> ItemMetadata(const std::string& path) {
    const std::unique_ptr<TFileRecord> row = FetchFileInfo(path);
    if (!row)
        return {};
    const auto number = [](std::int64_t v) { return v == 0 ? std::string() : std::to_string(v); };
    return {row->FileType(),
            MetadataDate(row->CreationDate),
            MetadataDate(row->ModificationDate),
            MetadataDate(row->LastAccessed),
            std::to_string(row->Size),
            "",
            row->Author,
            row->Title,
            row->Artist,
            row->Album,
            row->Resolution,
            number(row->Year),
            number(row->Duration),
            number(row->BitRate),
            number(row->BitDepth),
            number(row->SampleRate)};
}

} // namespace

std::string TChatFormController::ItemPicture(const std::string& alt) {
    const std::string emoticon = EmoticonImageSource(alt);
    if (!emoticon.empty())
        return emoticon;
    TChatItem item;
    if (!ParseItemAlt(alt, item))
        return {};
    // Each received item has a picture name of its own, made here: nothing the friend wrote
    // reaches a path.
    const std::string name = "item_" + std::to_string(reinterpret_cast<std::uintptr_t>(this) % 100000) + "_" +
                             std::to_string(++itemPictures_) + ".bmp";
    receivedItems_[name] = TReceivedItem{alt, currentSender_};
    if (!item.Thumbnail.empty() && item.Thumbnail.size() <= kMaxThumbnailBytes * 2) {
        try {
            const std::string bytes = DecodeData(item.Thumbnail);
            if (bytes.size() <= kMaxThumbnailBytes) {
                WriteItemPicture(name, bytes);
            }
        } catch (const std::exception& e) {
            LogException("TChatFormController.ItemPicture", e);
        }
    }
    return std::string(kItemScheme) + ":" + name;
}

bool TChatFormController::ReceivedItem(const std::string& pictureName, TChatItem& item) const {
    const auto it = receivedItems_.find(pictureName);
    if (it == receivedItems_.end() || it->second.Sender.empty() || !ParseItemAlt(it->second.Alt, item))
        return false;
    // Whose file it is is known here: the friend's line cannot make an item one's own.
    item.Owner = it->second.Sender;
    return true;
}

bool TChatFormController::OwnItem(const std::string& pictureName, TChatItem& item) const {
    const auto it = ownItems_.find(pictureName);
    return it != ownItems_.end() && ParseItemAlt(it->second, item);
}

std::string TChatFormController::OwnItemPicture(const std::string& alt) const {
    TChatItem wanted;
    if (!ParseItemAlt(alt, wanted))
        return {};
    for (const auto& [name, ownAlt] : ownItems_) {
        TChatItem own;
        if (ParseItemAlt(ownAlt, own) && own.Key == wanted.Key && own.Path == wanted.Path)
            return name;
    }
    return {};
}

void TChatFormController::OfferFiles(const std::vector<std::string>& paths, bool sendNow) {
    if (paths.empty() || static_cast<int>(paths.size()) > kMaxItemsPerBatch)
        return;
    // Its own queue, so an offer never waits behind an invitation; but after the start, whose
    // conversation its temporary shares belong to.
    std::function<void()> offer = [self = core_, paths, sendNow] {
        const std::string own = self->OwnId();
        const std::string conversation = self->ConversationId();
        // The whole batch is checked first: a shortcut or a folder that is not shared refuses it.
        for (const std::string& path : paths) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0)
                continue;
            if (S_ISLNK(info.st_mode))
                return;
            if (S_ISDIR(info.st_mode) && !IsDirectoryShared(path))
                return;
        }
        const std::string key = NewKey();
        std::string keyName;
        for (const char ch : key)
            if (std::isxdigit(static_cast<unsigned char>(ch)))
                keyName += ch;
        std::string html;
        std::vector<std::pair<std::string, std::string>> offered; // picture name, alt
        for (const std::string& path : paths) {
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0)
                continue;
            TChatItem item;
            item.Path = path;
            item.Owner = own;
            item.Key = key;
            if (S_ISDIR(info.st_mode)) {
                item.Size = kItemFolderSize;
                item.FileId = -1;
                item.TypeName = "file folder";
            } else if (S_ISREG(info.st_mode)) {
                item.Size = static_cast<std::int64_t>(info.st_size);
                if (conversation.empty())
                    return;
                item.FileId = AddTemporaryTessaly(path, conversation);
                item.TypeName = IsPictureName(path) ? item.FileName() : ItemTypeName(path);
                item.Metadata = ItemMetadata(path);
                if (IsPictureName(path))
                    item.Thumbnail = MakeItemThumbnail(path);
            } else {
                continue;
            }
            item.Hint = ItemHint(own, item.TypeName, item.Metadata);
            // Each item's picture has a name of its own: its thumbnail, else the generic icon.
            const std::string picture = "own_" + keyName + "_" + std::to_string(offered.size()) + ".bmp";
            if (!item.Thumbnail.empty())
                WriteItemPicture(picture, DecodeData(item.Thumbnail));
            html += ItemHtml(item, std::string(kItemScheme) + ":" + picture);
            offered.emplace_back(picture, ItemAltText(item));
        }
        if (html.empty())
            return;
        self->Post([html, sendNow, offered](TChatFormController& c) {
            for (const auto& [picture, alt] : offered)
                c.ownItems_[picture] = alt;
            if (!sendNow) {
                if (c.OnInsertHtml)
                    c.OnInsertHtml(2, html);
                return;
            }
            const std::string line = "<span class=\"name\">" + HtmlEscape(DisplayName(c.OwnId())) +
                                     " shares: </span><br />" + html;
            if (c.OnInsertHtml)
                c.OnInsertHtml(1, c.TimeStampHtml() + line);
            c.SendHtml(line);
        });
    };
    const std::lock_guard<std::mutex> guard(core_->sendLock);
    switch (core_->start) {
    case TChatCore::TStart::Starting:
        core_->afterStart.push_back(std::move(offer));
        break;
    case TChatCore::TStart::Failed:
        break;
    default:
        core_->Enqueue(kItemsQueue, std::move(offer));
    }
}
