/*
 * Turns one friend's file into drag or clipboard data whose bytes are fetched only on demand.
 * Execute and CopyToClipboard both hand Qt a mime object that holds its own copy of the source, so
 * a request can come after the caller's object is gone. The first request for the URI list goes
 * through TemporaryPath and DownloadFile, and its outcome is kept, so later requests get the same
 * URL or the same failure. The link format skips the download and only builds a text.
 */
#include "desktop/chat/dropremoteobjectsource.h"

#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/settings/transportsettings.h"
#include "desktop/downloads/friendfilenames.h"
#include "network/peerdocument.h"
#include "sharing/downloadmanager.h"

#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <limits>

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kMozUrl = QStringLiteral("text/x-moz-url");

// The cast to unsigned char matters: with a signed char, the bytes of a UTF-8 name from 0x80 up
// would count as below 0x20 and be refused.
bool IsPlainName(const std::string& name) {
    if (!IsConfinedName(name))
        return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

// The data of one friend's file, fetched when a target first asks for the file.
class TRemoteFileMimeData : public QMimeData {
  public:
    explicit TRemoteFileMimeData(TDropRemoteObjectSource source) : source_(std::move(source)) {}

    QStringList formats() const override { return {kUriList, kMozUrl}; }
    bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }

  protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (mimeType == kMozUrl) {
            const QString text =
                QString::fromStdString(source_.StreamUrl()) + "\n" + QString::fromStdString(source_.Filename);
            // The text goes out as UTF-16 units in the machine's byte order; size() counts units,
            // so 10 units make 20 bytes.
            return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        }
        if (mimeType != kUriList)
            return {};
        if (!fetched_) {
            // A second request while the first download runs gets nothing rather than a second
            // download of the same file.
            if (fetching_)
                return {};
            fetching_ = true;
            const std::string target = source_.TemporaryPath();
            ok_ = !target.empty() && source_.DownloadFile(target);
            fetching_ = false;
            // Set after a failure too: this object tries once, and a new drag or copy is needed to
            // try again.
            fetched_ = true;
            if (ok_)
                url_ = QUrl::fromLocalFile(QString::fromStdString(target));
        }
        if (!ok_)
            return {};
        // A raw request gets the encoded URL ended by CRLF, as the format wants; other types get
        // the list of URLs that QMimeData::urls() reads.
        if (type.id() == QMetaType::QByteArray || type.id() == QMetaType::QString)
            return url_.toEncoded() + "\r\n";
        return QVariantList{QVariant(url_)};
    }

  private:
    const TDropRemoteObjectSource source_;
    mutable bool fetching_ = false;
    mutable bool fetched_ = false;
    mutable bool ok_ = false;
    mutable QUrl url_;
};

} // namespace

QMimeData* TDropRemoteObjectSource::MakeMimeData() const {
    return new TRemoteFileMimeData(*this);
}

int TDropRemoteObjectSource::Execute(QWidget* source) const {
    auto* drag = new QDrag(source);
    // The drag takes over the mime data, and Qt deletes the drag itself, so neither is freed here.
    drag->setMimeData(MakeMimeData());
    switch (drag->exec(Qt::CopyAction, Qt::CopyAction)) {
    case Qt::CopyAction:
        return drCopied;
    case Qt::MoveAction:
        return drMoved;
    case Qt::LinkAction:
        return drLinked;
    default:
        break;
    }
    return drCancelled;
}

void TDropRemoteObjectSource::CopyToClipboard() const {
    QGuiApplication::clipboard()->setMimeData(MakeMimeData());
}

std::string TDropRemoteObjectSource::TemporaryPath() const {
    if (!IsPlainName(Filename) || RemoteUser.empty())
        return {};
    // A long name is shortened as every window shortens a friend's file name, keeping its extension.
    const std::string name = RemoteUser + "_" + std::to_string(FileId) + "_" + SafeFileName(Filename);
    // The user id is part of the name as well, so the joined result is tested again: "ann", 7 and
    // "a.txt" give "ann_7_a.txt".
    if (!IsPlainName(name))
        return {};
    return TPathInfo().GetTempPath() + "/" + name;
}

bool TDropRemoteObjectSource::DownloadFile(const std::string& targetPath) const {
    // The peer protocol's file ids are 32-bit: anything else cannot be asked for.
    if (FileId < 0 || FileId > std::numeric_limits<std::int32_t>::max() || Size < 0)
        return false;
    const std::filesystem::path target(targetPath);
    TDownloadManager* manager = DownloadManagerInstance();
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    TDownloadRequest* request =
        manager->CreateRequest(RemoteUser, target.parent_path().string(), "", false, false, ConversationId);
    bool ok = false;
    try {
        request->AddFile(target.filename().string(), static_cast<std::int32_t>(FileId), FileDate, Size);
        request->Start(true);
        // Read before RemoveRequest below, which a std::exception from AddFile or Start also
        // reaches, with ok still false.
        ok = request->Result() == kDownloadComplete;
    } catch (const std::exception& e) {
        LogException("TDropRemoteObjectSource.DownloadFile", e);
    }
    manager->RemoveRequest(request);
    return ok;
}

std::string TDropRemoteObjectSource::StreamUrl() const {
    return StreamedFileUrl(TTransportSettings::GetLocalServerAddress(), RemoteUser, FileId, Size, Filename,
                           ConversationId);
}
