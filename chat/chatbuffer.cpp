/*
 * Collects text under one lock, so appending, reading and emptying may come from different
 * threads.
 */
#include "chat/chatbuffer.h"

void TChatBuffer::Append(const std::string& text) {
    if (text.empty())
        return;
    const std::lock_guard<std::mutex> guard(lock_);
    text_ += text;
}

void TChatBuffer::Clear() {
    const std::lock_guard<std::mutex> guard(lock_);
    text_.clear();
}

std::string TChatBuffer::GetText() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return text_;
}

std::string TChatBuffer::Take() {
    const std::lock_guard<std::mutex> guard(lock_);
    std::string taken;
    // Swapped under the lock, so text appended meanwhile is neither lost nor taken twice.
    taken.swap(text_);
    return taken;
}
