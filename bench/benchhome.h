#pragma once

#include <string>

// Every benchmark program runs in a home of its own, as the tests do: HOME, the XDG folders, the
// runtime folder and the machine hive point below one folder, and the program is installed there
// for the user.
namespace qvbench {

// Points the environment at home (its folders made when missing) after closing every service the
// process opened for the home before, marks the program installed and opens the data root.
// A benchmark of two users switches between their homes with it.
void EnterHome(const std::string& home);

// A fresh temporary home, entered at construction; removed at the end with the services opened
// for it closed first.
class TBenchHome {
  public:
    TBenchHome();
    ~TBenchHome();
    TBenchHome(const TBenchHome&) = delete;
    TBenchHome& operator=(const TBenchHome&) = delete;

    const std::string& Dir() const { return dir_; }

  private:
    std::string dir_;
};

} // namespace qvbench
