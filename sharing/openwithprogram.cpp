#include "sharing/openwithprogram.h"

#include "common/base/debuglog.h"
#include "sharing/xdgapplications.h"

#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The desktop entry an association key names, read from a fresh snapshot of the desktop's
// records (an application installed a moment ago counts).
std::optional<TDesktopEntry> EntryOf(const TXdgApplications& apps, const std::string& key, bool byExeName) {
    if (key.empty())
        return std::nullopt;
    if (byExeName)
        return apps.FindByExecutable(key);
    if (key[0] == '.') {
        const std::string type = TXdgApplications::MimeTypeOfExtension(key);
        if (type.empty())
            return std::nullopt;
        if (const TDesktopEntry* entry = apps.FindEntry(apps.PreferredFor(type)))
            return *entry;
        return std::nullopt;
    }
    if (const TDesktopEntry* entry = apps.FindEntry(key))
        return *entry;
    return std::nullopt;
}

// Runs between fork and exec: only async-signal-safe calls. last: the descriptor limit, asked
// before the fork.
void MarkDescriptorsCloseOnExec(int last) {
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    for (int fd = 3; fd < last; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// The started program's side of the fork: default signals, input from /dev/null, none of our
// descriptors, its working folder; on failure the errno goes back through the report pipe.
[[noreturn]] void ExecChild(const char* program, char* const* argv, const char* folder, int report,
                            int descriptorLimit) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &standard, nullptr);
    if (const int input = ::open("/dev/null", O_RDONLY); input >= 0 && input != 0) {
        ::dup2(input, 0);
        ::close(input);
    }
    MarkDescriptorsCloseOnExec(descriptorLimit);
    if (folder == nullptr || ::chdir(folder) == 0)
        ::execve(program, argv, environ);
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

} // namespace

std::string GetAssociation(const std::string& key, bool byExeName, int kind) {
    try {
        if (kind != static_cast<int>(TAssocKind::FriendlyAppName) &&
            kind != static_cast<int>(TAssocKind::Command) && kind != static_cast<int>(TAssocKind::Executable))
            return {};
        const TXdgApplications apps;
        const auto entry = EntryOf(apps, key, byExeName);
        if (!entry)
            return {};
        switch (static_cast<TAssocKind>(kind)) {
        case TAssocKind::FriendlyAppName:
            return entry->Name;
        case TAssocKind::Command:
            return entry->Exec;
        case TAssocKind::Executable: {
            const auto arguments = entry->ExecArguments();
            if (!arguments || arguments->empty())
                return {};
            const QString program = QString::fromStdString((*arguments)[0]);
            if (program.contains('/'))
                return program.toStdString();
            return QStandardPaths::findExecutable(program).toStdString();
        }
        default:
            return {};
        }
    } catch (const std::exception& e) {
        LogException("function GetAssociation", e);
        return {};
    }
}

std::string GetFriendlyAppName(const std::string& fileName) {
    return GetAssociation(ExtractFileExt(fileName), false, static_cast<int>(TAssocKind::FriendlyAppName));
}

bool OpenWithProgram(const std::string& fileOrUrl, bool byExeName, const std::string& program) {
    TFileOpenHandler handler;
    if (program.empty())
        return handler.Open(fileOrUrl, false, ExtractFileExt(fileOrUrl));
    return handler.Open(fileOrUrl, byExeName, program);
}

bool TFileOpenHandler::Open(const std::string& fileOrUrl, bool byExeName, const std::string& key) {
    try {
        const TXdgApplications apps;
        const auto entry = EntryOf(apps, key, byExeName);
        if (!entry)
            return false;
        const auto arguments = entry->Arguments(fileOrUrl);
        if (!arguments)
            return false;
        return StartProgram(*arguments, entry->Path);
    } catch (const std::exception& e) {
        LogException("TFileOpenHandler.Open", e);
        return false;
    }
}

bool TFileOpenHandler::StartProgram(const std::vector<std::string>& arguments,
                                    const std::string& workingFolder) {
    if (arguments.empty() || arguments[0].empty())
        return false;
    std::string program = arguments[0];
    if (program.find('/') == std::string::npos)
        program = QStandardPaths::findExecutable(QString::fromStdString(program)).toStdString();
    if (program.empty())
        return false;
    // Everything the children use is made before the first fork: between fork and exec only
    // async-signal-safe calls are allowed in a program with threads.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const char* folder = workingFolder.empty() ? nullptr : workingFolder.c_str();
    long limit = ::sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536)
        limit = 65536;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    // Two forks: the middle process starts a session of its own, forks the program and ends at
    // once, so the program is never our child to reap and lives on when we end.
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::setsid();
        const pid_t child = ::fork();
        if (child == 0)
            ExecChild(program.c_str(), argv.data(), folder, report[1], static_cast<int>(limit));
        ::_exit(child < 0 ? 1 : 0);
    }
    ::close(report[1]);
    bool started = false;
    if (middle > 0) {
        int status = 0;
        while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
        // The report pipe closes when exec succeeds; a failing child writes its errno first.
        int error = 0;
        ssize_t got;
        while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        started = WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
    }
    ::close(report[0]);
    return started;
}
