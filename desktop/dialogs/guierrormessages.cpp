#include "desktop/dialogs/guierrormessages.h"

#include <QCoreApplication>

namespace {

// The texts of the chat errors, in the order of their numbers (TChatError). Each is shown through
// tr() under the context "TGuiErrorMessages"; the English text is the system's own.
const char* const kErrorTexts[TGuiErrorMessages::kCount] = {
    QT_TRANSLATE_NOOP("TGuiErrorMessages", "Cannot Start Conversation - User Appears To Be Unavailable"),
    QT_TRANSLATE_NOOP("TGuiErrorMessages", "Cannot Send Message - No Other Users In Conversation"),
    QT_TRANSLATE_NOOP("TGuiErrorMessages", "Cannot Invite User - User Appears To Be Unavailable"),
    QT_TRANSLATE_NOOP("TGuiErrorMessages", "Debug: Cannot Stop Conversation"),
    QT_TRANSLATE_NOOP("TGuiErrorMessages", "Unsupported Drag and Drop Operation"),
    QT_TRANSLATE_NOOP("TGuiErrorMessages", "You Are Trying To Send Too Many Files. Maximum Allowed : 10"),
    QT_TRANSLATE_NOOP("TGuiErrorMessages", "Debug: Cannot Send \"Join Conversation\" Message"),
    QT_TRANSLATE_NOOP("TGuiErrorMessages", "Debug: Cannot Send \"Is Typing\" Message"),
    QT_TRANSLATE_NOOP("TGuiErrorMessages", "Debug: Cannot Send \"Leave Conversation\" Message"),
    QT_TRANSLATE_NOOP("TGuiErrorMessages", "Cannot Start Another Chat - Too Many Chat Windows Open!"),
    QT_TRANSLATE_NOOP("TGuiErrorMessages", "File Download Failed"),
    QT_TRANSLATE_NOOP("TGuiErrorMessages", "You Must Share A Folder Before You Can Send A Link"),
    QT_TRANSLATE_NOOP("TGuiErrorMessages", "Cannot Display Another Popup - Too Many Popups Open!"),
};
static_assert(static_cast<int>(TChatError::TooManyPopups) + 1 == TGuiErrorMessages::kCount,
              "one text for every chat error");

} // namespace

std::string TGuiErrorMessages::Text(int number) {
    const int index = number & 127;
    if (index >= kCount)
        return {};
    return QCoreApplication::translate("TGuiErrorMessages", kErrorTexts[index]).toStdString();
}

std::string TGuiErrorMessages::Text(TChatError error) {
    return Text(static_cast<int>(error));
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
