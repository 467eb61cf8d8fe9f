#include "common/debuglog.h"
#include "common/fpthread.h"
#include "common/instance.h"
#include "common/pathinfo.h"
#include "common/tablestartup.h"
#include "desktop/clipboardfiles.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const char kAlreadyRunning[] =
    "Another copy of Quorvel is still running.\r\nYou must close this copy before running another.";

bool HaveDisplay() {
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* s = std::getenv(v);
        if (s != nullptr && s[0] != '\0')
            return true;
    }
    return false;
}

// A message box only where someone can answer it: on the offscreen and minimal platforms (tests,
// headless runs) a modal box would wait forever.
void Tell(bool gui, const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    const QString platform = gui ? QGuiApplication::platformName() : QString();
    if (gui && platform != "offscreen" && platform != "minimal")
        QMessageBox::critical(nullptr, "Quorvel", text);
}

} // namespace

int main(int argc, char** argv) {
    const bool gui = HaveDisplay();
    std::unique_ptr<QCoreApplication> app;
    if (gui)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName("Quorvel");
    InstallDesktopHooks();

    // A quitting instance that hangs is ended before the running-instance test.
    KillTerminatingInstance();
    if (SemaphoreExists("DoesGUIExist")) {
        Tell(gui, QString::fromUtf8(kAlreadyRunning).replace("\r\n", "\n"));
        return 1;
    }
    try {
        TPathInfo& paths = PathInfo();
        std::printf("Quorvel: data root %s (%s)\n", paths.Root().c_str(),
                    IsInstalled() ? "installed for this user"
                                  : "not installed for this user: no folders made");
        // Tables made and id counters raised above the stored ids before anything inserts.
        StartUpLocalTables();
    } catch (const std::exception& e) {
        Tell(gui, QString("Quorvel cannot start: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
    TFPThread::TerminateAll();
    TFPThread::WaitForAll(5000);
    return 0;
}
