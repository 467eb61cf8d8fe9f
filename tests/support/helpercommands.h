#pragma once

#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

// Commands of the helper process that live in their own files (tests/support/helper_*.cpp):
//   static testsupport::HelperCommand reg("name", [](int argc, char** argv) { ...; return 0; });
// argv[1] is the command name; the command talks to the test on standard input and output.
namespace testsupport {

using HelperFunction = std::function<int(int argc, char** argv)>;

inline std::map<std::string, HelperFunction>& HelperCommands() {
    static std::map<std::string, HelperFunction> commands;
    return commands;
}

// One line to the test on standard output; whole lines even when several threads talk at once.
inline void Say(const std::string& line) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::cout << line << std::endl;
}

// Blocks until the test closes our input (or kills us); what the test writes meanwhile is read and
// dropped.
inline void WaitForInputEnd() {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

// A name given twice is refused at start: the second command would silently replace the first.
struct HelperCommand {
    HelperCommand(const std::string& name, HelperFunction fn) {
        if (!HelperCommands().emplace(name, std::move(fn)).second) {
            std::cerr << "qvhelper: the command " << name << " is registered twice" << std::endl;
            std::abort();
        }
    }
};

} // namespace testsupport
