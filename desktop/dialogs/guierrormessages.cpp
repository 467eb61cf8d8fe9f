#include "desktop/dialogs/guierrormessages.h"

namespace {

// The program's string resources for the chat errors, by number.
const char* const kErrorTexts[TGuiErrorMessages::kCount] = {
    "Cannot Start Conversation - User Appears To Be Unavailable",
    "Cannot Send Message - No Other Users In Conversation",
    "Cannot Invite User - User Appears To Be Unavailable",
    "Debug: Cannot Stop Conversation",
    "Unsupported Drag and Drop Operation",
    "You Are Trying To Send Too Many Files. Maximum Allowed : 10",
    "Debug: Cannot Send \"Join Conversation\" Message",
    "Debug: Cannot Send \"Is Typing\" Message",
    "Debug: Cannot Send \"Leave Conversation\" Message",
    "Cannot Start Another Chat - Too Many Chat Windows Open!",
    "File Download Failed",
    "You Must Share A Folder Before You Can Send A Link",
    "Cannot Display Another Popup - Too Many Popups Open!",
};

} // namespace

std::string TGuiErrorMessages::Text(int number) {
    const int index = number & 127;
    if (index >= kCount)
        return {};
    return kErrorTexts[index];
}

bool TGuiErrorMessages::Select(int number, const std::string& kind) {
    if (kind != "ce")
        return false;
    // Numbers 13 to 127 (after masking) have no text: nothing is shown rather than reading past
    // the table.
    if ((number & 127) >= kCount)
        return false;
    FCurrentText = Text(number);
    return true;
}

void TGuiErrorMessages::AddReason(const std::string& reason) {
    if (!reason.empty())
        FCurrentText += "\r\n\r\n" + reason + ".";
}
