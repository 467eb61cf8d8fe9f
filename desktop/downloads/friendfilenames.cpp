#include "desktop/downloads/friendfilenames.h"

#include "common/base/pathinfo.h"
#include "common/base/textutils.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>

std::string SafeFileName(const std::string& name) {
    std::string safe;
    for (char c : name)
        safe += (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    if (safe.empty() || safe == "." || safe == "..")
        safe = "_" + safe;
    return ShortenFileName(safe, kMaxFileNameBytes);
}

std::string ShortenFileName(const std::string& name, std::size_t maxBytes) {
    if (name.size() <= maxBytes)
        return name;
    const QString text = QString::fromStdString(name);
    // The extension: from the last dot, unless the dot starts the name or what follows is too
    // long for an extension a program is chosen by (or would take half the room).
    constexpr std::size_t kMaxExtensionBytes = 16;
    QString stem = text;
    QString extension;
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const QString tail = text.mid(dot);
        if (static_cast<std::size_t>(tail.toUtf8().size()) <= std::min(kMaxExtensionBytes, maxBytes / 2)) {
            stem = text.left(dot);
            extension = tail;
        }
    }
    const std::size_t room = maxBytes - static_cast<std::size_t>(extension.toUtf8().size());
    // The longest run of whole characters (grapheme clusters) of the stem that fits.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, stem);
    qsizetype keep = 0;
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        if (static_cast<std::size_t>(stem.left(at).toUtf8().size()) > room)
            break;
        keep = at;
    }
    // A stem that is one character too long for the room (no boundary fits) is cut by code points.
    std::string cut = keep > 0 ? (stem.left(keep) + extension).toStdString()
                               : CutUtf8(stem.toStdString(), room) + extension.toStdString();
    // Never more than asked, even for a text that was no valid UTF-8 to begin with.
    while (cut.size() > maxBytes)
        cut.pop_back();
    return cut;
}

std::string RemoteTempFile(const std::string& userId, std::int32_t fileId, const std::string& name) {
    if (userId.empty() || SafeFileName(userId) != userId || userId.find('_') != std::string::npos)
        return {};
    return PathInfo().GetTempPath() + "/" + userId + "_" + std::to_string(fileId) + "_" + SafeFileName(name);
}
