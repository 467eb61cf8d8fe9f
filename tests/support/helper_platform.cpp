// Helper commands for the platform layer's cross-process tests.
#include "tests/support/helpercommands.h"

#include "platform/registry.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// reg-write PREFIX COUNT: writes COUNT integer values PREFIX_i under Software\Quorvel\Stress.
testsupport::HelperCommand regWrite("reg-write", [](int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::string prefix = argv[2];
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i)
        platform::Registry::WriteInteger(platform::Hive::CurrentUser, "Software\\Quorvel\\Stress",
                                         prefix + "_" + std::to_string(i), i);
    std::cout << "done" << std::endl;
    return 0;
});

} // namespace
