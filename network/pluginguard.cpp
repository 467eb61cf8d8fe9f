/*
 * Turns a caught exception into a handler's answer.
 */
#include "network/pluginguard.h"

#include "common/base/debuglog.h"

#include <string>

HRESULT PluginCommandFailed(const std::exception& e, TVariant& response, const char* logName) noexcept {
    try {
        // Logged before the text is stored, so the log line doesn't depend on that step
        // succeeding.
        if (logName)
            LogException(logName, e);
        response = TVariant(std::string(e.what()));
    } catch (...) {
        return E_OUTOFMEMORY; // not even the message could be kept
    }
    return E_FAIL;
}
