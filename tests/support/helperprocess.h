#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// A child process started with posix_spawn (no fork inside a threaded test), its standard input
// and output connected to the test. It inherits the test's environment, and so its home.
class HelperProcess {
  public:
    // Starts the helper executable with these arguments.
    explicit HelperProcess(const std::vector<std::string>& args);
    // Starts any program (args[0] is looked up on PATH).
    static HelperProcess Program(const std::vector<std::string>& args);
    HelperProcess(HelperProcess&& other) noexcept;
    ~HelperProcess();

    pid_t Pid() const { return pid_; }
    // The next line of output, without its newline; empty with ok=false on time-out or end. The
    // default bounds here leave room for a helper that starts slowly on a loaded machine.
    std::string ReadLine(int timeoutMs = 60000, bool* ok = nullptr);
    // Reads lines until one equals the expected text; false on time-out or end of output.
    bool WaitFor(const std::string& line, int timeoutMs = 60000);
    void WriteLine(const std::string& line);
    void CloseInput();
    void Kill(int sig);
    // Waits for the process to end; its exit status as waitpid reports it, -1 on time-out.
    int Wait(int timeoutMs = 60000);

  private:
    HelperProcess() = default;
    void Start(const std::string& program, const std::vector<std::string>& args, bool searchPath);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool reaped_ = false;
};

// Runs one test of this test program again, in a process of its own, as user and group 65534
// (nobody) through setpriv (util-linux): for what file permissions decide, which do not stop the
// superuser. That run makes its own temporary home under /tmp. True when it ran the test and the
// test passed; output holds what it printed.
bool RunTestAsUnprivilegedUser(const std::string& testName, std::string& output);

// Runs one test of this test program again, in a user and mount namespace of its own (unshare,
// util-linux), where a tmpfs of `bytes` is mounted on a fresh folder that the environment variable
// QV_SMALL_FOLDER names: for what a full disk does, with no disk filled. 1 when the test passed
// there, 0 when it failed, -1 when no such namespace can be made on this machine; output holds
// what the run printed.
int RunTestInSmallFolder(const std::string& testName, std::size_t bytes, std::string& output);

} // namespace testsupport
