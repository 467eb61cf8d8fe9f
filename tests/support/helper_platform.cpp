// Helper commands for the platform layer's cross-process tests.
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/support/helpercommands.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

namespace {

// atomic-write-loop PATH BYTES: saves PATH over and over until killed ("saving" once started).
testsupport::HelperCommand atomicWriteLoop("atomic-write-loop", [](int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::string content(static_cast<std::size_t>(std::atoi(argv[3])), 'k');
    platform::AtomicWriteFile(argv[2], content);
    std::cout << "saving" << std::endl;
    for (;;)
        platform::AtomicWriteFile(argv[2], content);
});

// hold-temp TEMPPATH: a writer in the middle of a save: makes the temporary file, locks it as a
// writer does, says "held" and keeps it until its input closes.
testsupport::HelperCommand holdTemp("hold-temp", [](int argc, char** argv) {
    if (argc != 3)
        return 2;
    const int fd = ::open(argv[2], O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
        return 1;
    std::cout << "held" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    ::close(fd);
    return 0;
});

} // namespace
