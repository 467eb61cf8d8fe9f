#pragma once

#include <string>
#include <sys/types.h>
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
    // The next line of output, without its newline; empty with ok=false on time-out or end.
    std::string ReadLine(int timeoutMs = 20000, bool* ok = nullptr);
    // Reads lines until one equals the expected text; false on time-out or end of output.
    bool WaitFor(const std::string& line, int timeoutMs = 20000);
    void WriteLine(const std::string& line);
    void CloseInput();
    void Kill(int sig);
    // Waits for the process to end; its exit status as waitpid reports it, -1 on time-out.
    int Wait(int timeoutMs = 20000);

  private:
    HelperProcess() = default;
    void Start(const std::string& program, const std::vector<std::string>& args, bool searchPath);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool reaped_ = false;
};

} // namespace testsupport
