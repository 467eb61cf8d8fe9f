/*
 * Connects the engine libraries to Qt by supplying a clipboard reader, an event pump and picture
 * readers. InstallDesktopHooks registers them.
 */
#include "desktop/app/clipboardfiles.h"

#include "common/base/fileutils.h"
#include "platform/pump.h"
#include "sharing/props/qtimage/qtpicturereader.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <QUrl>

std::vector<std::string> ReadClipboardFiles() {
    std::vector<std::string> files;
    // The cast gives null both when no application object exists and when it is a console-only
    // QCoreApplication.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // The clipboard belongs to the GUI thread: elsewhere there is nothing to read.
    if (app == nullptr || QThread::currentThread() != app->thread())
        return files;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (mime == nullptr || !mime->hasUrls())
        return files;
    // Web addresses are skipped, so a clipboard holding only those gives an empty list.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            files.push_back(url.toLocalFile().toStdString());
    return files;
}

namespace {
void Pump(platform::TPumpInput input) {
    // Excluded user input is not lost: Qt keeps it queued for a later processEvents call without
    // that flag.
    QCoreApplication::processEvents(
        input == platform::TPumpInput::Include ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}
} // namespace

void InstallDesktopHooks() {
    platform::SetGuiThread();
    platform::SetPumpHook(&Pump);
    SetClipboardFilesProvider(&ReadClipboardFiles);
    InstallQtPictureReader();
}
