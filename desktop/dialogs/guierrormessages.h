#pragma once

#include "chat/chaterror.h"

#include <functional>
#include <string>

// The numbered chat errors. The table keeps the text last asked for; when a handler is set it is
// called to show that text, otherwise the caller shows it.
class TGuiErrorMessages {
  public:
    static constexpr int kCount = 13;

    // The text of number (only its low seven bits count); empty for numbers without a text.
    static std::string Text(int number);
    static std::string Text(TChatError error);

    // For kind "ce" only: makes the text of number the current one and answers true. Other kinds,
    // and numbers whose low seven bits have no text, change nothing and answer false.
    bool Select(int number, const std::string& kind);
    // What failed, in words, shown after the current text (a friend that did not answer in time).
    void AddReason(const std::string& reason);

    const std::string& CurrentText() const { return FCurrentText; }

    std::function<void(TGuiErrorMessages&)> OnError;

  private:
    std::string FCurrentText;
};
