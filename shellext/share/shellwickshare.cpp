// shellwick-share: the share dialog of the file managers' " Quorvel" entry. The paths to share are
// its arguments (after "--"). It shares through the share tables itself and hands the announcements
// to the running program; it ends once every announcement is out.
#include "common/base/pathinfo.h"
#include "common/db/tablestartup.h"
#include "desktop/controls/themeicon.h"
#include "desktop/downloads/shareprogressfrm.h"
#include "platform/pump.h"
#include "sharing/props/qtimage/qtpicturereader.h"
#include "sharing/sharemanager.h"
#include "shellext/sharenotificationsender.h"
#include "shellext/ui/sharefiledialog.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The paths are taken before Qt sees the arguments: a file named like one of Qt's options
    // ("-style") is still a file.
    std::vector<std::string> paths;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (!arg.empty() && arg[0] == '/')
            paths.push_back(arg);
        else if (!arg.empty())
            std::fprintf(stderr, "shellwick-share: not an absolute path: %s\n", arg.c_str());
    }
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName("Quorvel");
    QApplication::setDesktopFileName("quorvel");
    UseDesktopIconTheme();
    QApplication::setWindowIcon(ThemeIcon("folder-publicshare", ProgramIcon()));
    // As in the program: this thread is the GUI thread (the windows' workers report to it), waits
    // on it keep the windows painting, and pictures being shared are read with Qt's readers.
    platform::SetGuiThread();
    platform::SetPumpHook([](platform::TPumpInput input) {
        QCoreApplication::processEvents(input == platform::TPumpInput::Include
                                            ? QEventLoop::AllEvents
                                            : QEventLoop::ExcludeUserInputEvents);
    });
    InstallQtPictureReader();
    if (!IsInstalled()) {
        std::fprintf(stderr, "shellwick-share: Quorvel is not installed for this user\n");
        return 1;
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: shellwick-share -- PATH...\n");
        return 2;
    }
    // Shares insert rows: the id counters are raised above the stored ids first, as every process
    // that inserts does at its start (after a crash or a restored backup they may be behind).
    try {
        StartUpLocalTables();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "shellwick-share: %s\n", e.what());
        QMessageBox::critical(nullptr, QApplication::applicationName(), QString::fromUtf8(e.what()));
        return 1;
    }
    TShareManager* manager = ShareManagerInstance();
    shellext::InstallShareNotificationSender(*manager);
    // The share dialog is modal: the progress windows go above it.
    InstallShareProgressWindows(*manager, true);
    ShowShareDialog(paths);
    // Waits for every thread of the manager (announcements still going out).
    FreeShareManager();
    return 0;
}
