#pragma once

#include <exception>
#include <string>
#include <utility>

// The one base of every exception the system raises: it carries the message that the
// "Exception in ..." log lines and the callers' fault texts show.
class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

  private:
    std::string message_;
};
