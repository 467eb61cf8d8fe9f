/*
 * Starts child processes for tests and talks to them line by line over two pipes. Start spawns the
 * child, WriteLine feeds its input, and ReadLine and WaitFor take whole lines out of buffer_,
 * which keeps what arrived beyond the last line returned. The object owns the child and both pipe
 * ends, and its destructor kills and reaps a child that Wait has not collected. The two functions
 * at the end use the class to run one test of this executable again under other conditions, and
 * judge it by exit status and printed summary.
 */
#include "tests/support/helperprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

HelperProcess::HelperProcess(const std::vector<std::string>& args) {
#ifdef QV_HELPER_PATH
    // The path is built into the test executable and used as it stands, without a search on PATH.
    Start(QV_HELPER_PATH, args, false);
#else
    (void)args;
    throw std::runtime_error("no helper in this test executable");
#endif
}

HelperProcess HelperProcess::Program(const std::vector<std::string>& args) {
    HelperProcess p;
    // args must hold at least the program name: the copy starts at the second element, and Start
    // puts the name back as argv[0].
    std::vector<std::string> rest(args.begin() + 1, args.end());
    p.Start(args.at(0), rest, true);
    return p;
}

HelperProcess::HelperProcess(HelperProcess&& other) noexcept
    : pid_(other.pid_), in_(other.in_), out_(other.out_), buffer_(std::move(other.buffer_)),
      reaped_(other.reaped_) {
    // With -1 in these fields the destructor of the moved-from object closes nothing and kills
    // nothing; the child now belongs to the new object alone.
    other.pid_ = -1;
    other.in_ = -1;
    other.out_ = -1;
}

void HelperProcess::Start(const std::string& program, const std::vector<std::string>& args, bool searchPath) {
    int toChild[2], fromChild[2];
    // Close-on-exec keeps these four descriptors out of every spawned child. A child that
    // inherited the write end of its own input would never see that input end. The copies that
    // dup2 makes as 0 and 1 lose the flag and stay open.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = searchPath ? posix_spawnp(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ)
                        : posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent gives up the child's ends. If it kept the write end of the output pipe, ReadLine
    // would wait for its time-out instead of seeing the end when the child exits.
    close(toChild[0]);
    close(fromChild[1]);
    if (rc != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        throw std::runtime_error("cannot start " + program);
    }
    in_ = toChild[1];
    out_ = fromChild[0];
}

HelperProcess::~HelperProcess() {
    if (in_ >= 0)
        close(in_);
    // A reaped pid may already belong to another process, and kill with -1 would signal every
    // process we may signal, so both are ruled out first. The waitpid after the kill leaves no
    // zombie.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
}

std::string HelperProcess::ReadLine(int timeoutMs, bool* ok) {
    // One deadline covers the whole call, so interrupted polls and output arriving in pieces do
    // not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The buffer is searched before the clock is looked at, so a line that has already arrived
        // is returned even with a time-out of 0. If one read brought "ready\nrun", this call
        // returns "ready" and "run" waits for the rest of its line.
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (ok)
                *ok = true;
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0)
            break;
        pollfd p{out_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            break;
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
    if (ok)
        *ok = false;
    return {};
}

bool HelperProcess::WaitFor(const std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        bool ok = false;
        // Each line gets only the time still left. Lines that do not match are consumed, so a
        // later ReadLine cannot return them.
        std::string got = ReadLine(static_cast<int>(left.count()), &ok);
        if (!ok)
            return false;
        if (got == line)
            return true;
    }
}

void HelperProcess::WriteLine(const std::string& line) {
    std::string s = line + "\n";
    if (in_ >= 0 && write(in_, s.data(), s.size()) < 0) {
        // The helper may already be gone; the test's own checks will say so.
    }
}

void HelperProcess::CloseInput() {
    if (in_ >= 0)
        close(in_);
    in_ = -1;
}

void HelperProcess::Kill(int sig) {
    if (pid_ > 0 && !reaped_)
        kill(pid_, sig);
}

int HelperProcess::Wait(int timeoutMs) {
    if (pid_ <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // waitpid has no time-out of its own, so it is polled without blocking. The status is the
        // raw one: on Linux a helper that returns 3 gives 768, which WEXITSTATUS turns back into
        // 3.
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return status;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool RunTestAsUnprivilegedUser(const std::string& testName, std::string& output) {
    output.clear();
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    // readlink writes no terminating NUL; the byte held back in its size leaves room for this one.
    self[n] = '\0';
    HelperProcess run =
        HelperProcess::Program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "env",
                                "TMPDIR=/tmp", self, "--gtest_filter=" + testName});
    bool ok = true;
    for (;;) {
        const std::string line = run.ReadLine(120000, &ok);
        if (!ok)
            break;
        output += line + "\n";
    }
    const int status = run.Wait(60000);
    // The summary is checked as well as the exit status, because a filter that matches no test
    // also exits with 0, but reports 0 tests passed.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           output.find("[  PASSED  ] 1 test.") != std::string::npos;
}

int RunTestInSmallFolder(const std::string& testName, std::size_t bytes, std::string& output) {
    output.clear();
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    self[n] = '\0';
    char folder[] = "/tmp/qv-small-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return -1;
    // The mount lives as long as the namespace, that is the run: nothing to unmount afterwards.
    const std::string inner = "mount -t tmpfs -o size=\"$1\" qvsmall \"$2\" || exit 77; "
                              "export QV_SMALL_FOLDER=\"$2\"; exec \"$3\" --gtest_filter=\"$4\"";
    // The inner script stands in single quotes, so the outer shell leaves $1 to $4 alone; it must
    // therefore contain no single quote itself. The "sh" before "$@" becomes $0, and size, folder,
    // executable and test name follow as $1 to $4. Errors of unshare and mount reach output
    // through 2>&1. Each exec replaces the shell, so the process we wait for ends up being the
    // test itself.
    HelperProcess run = HelperProcess::Program(
        {"sh", "-c",
         "exec 2>&1; exec unshare --user --map-root-user --mount -- sh -c '" + inner + "' sh \"$@\"", "sh",
         std::to_string(bytes), folder, self, testName});
    bool ok = true;
    for (;;) {
        const std::string line = run.ReadLine(120000, &ok);
        if (!ok)
            break;
        output += line + "\n";
    }
    const int status = run.Wait(60000);
    ::rmdir(folder);
    // Without the banner the test program never began: unshare was refused, say, or mount failed
    // and the script left with 77. That counts as -1, not as a failed test.
    if (output.find("[==========] Running") == std::string::npos)
        return -1; // no namespace, or no tmpfs in it
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                   output.find("[  PASSED  ] 1 test.") != std::string::npos
               ? 1
               : 0;
}

} // namespace testsupport
