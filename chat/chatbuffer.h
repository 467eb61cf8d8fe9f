#pragma once

#include <mutex>
#include <string>

// The send buffer: texts sent while the conversation is still being started collect here and go
// out together once it has started.
class TChatBuffer {
  public:
    void Append(const std::string& text); // empty text ignored
    void Clear();
    std::string GetText() const;
    // The whole content, emptied in the same step.
    std::string Take();

  private:
    mutable std::mutex lock_;
    std::string text_;
};
