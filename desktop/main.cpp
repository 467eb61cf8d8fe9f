// The program's entry: the command line, then the program (desktop/app).
#include "common/transportsettings.h"
#include "desktop/account/splashform.h"
#include "desktop/app/program.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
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
    return RunProgram(argc, argv, options);
}
