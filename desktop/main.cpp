// The program's entry: the command line, then the program (desktop/app).
#include "common/settings/transportsettings.h"
#include "desktop/account/splashform.h"
#include "desktop/app/program.h"
#include "platform/files.h"
#include "platform/memory.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Sets up the process, reads the arguments and hands over to RunProgram, whose result becomes the
// exit code. An unknown argument ends with 2 and a missing display with 1. Help and version are
// answered before the display is looked for, so they also work on a plain console.
int main(int argc, char** argv) {
    platform::KeepTransferBuffers();
    platform::RaiseOpenFileLimit();
    std::vector<std::string> args(argv + 1, argv + argc);
    const TProgramOptions options = ParseProgramOptions(args);
    if (!options.Error.empty()) {
        std::fprintf(stderr, "quorvel: unknown argument %s\n%s", options.Error.c_str(),
                     ProgramUsage().c_str());
        return 2;
    }
    if (options.Help) {
        std::printf("%s", ProgramUsage().c_str());
        return 0;
    }
    if (options.Version) {
        std::printf("Quorvel %s\n", TSplashFrm::InstalledVersion().toStdString().c_str());
        return 0;
    }
    bool display = false;
    // A variable that is set but empty counts as missing. QT_QPA_PLATFORM is accepted as well,
    // since it can choose a Qt platform that needs no display server, such as offscreen.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        display = display || (value != nullptr && value[0] != '\0');
    }
    if (!display) {
        std::fprintf(stderr,
                     "Quorvel needs a graphical desktop: neither DISPLAY nor WAYLAND_DISPLAY is set.\n");
        return 1;
    }
    return RunProgram(argc, argv, options);
}
