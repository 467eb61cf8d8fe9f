#pragma once

#include "platform/com.h"

#include <exception>

// The answer of a plug-in's command handler that failed with e: its message goes in response
// and the result is E_FAIL; E_OUTOFMEMORY when not even the message could be kept. logName, when
// given, first writes the failure to the debug log under that name (a plug-in whose handlers log
// their own failures passes none).
HRESULT PluginCommandFailed(const std::exception& e, TVariant& response, const char* logName) noexcept;

// Runs a plug-in's handling of one peer command (handle returns its HRESULT) so that nothing is
// raised into the host: a failure becomes PluginCommandFailed's answer, anything thrown that is
// not an exception E_FAIL.
template <class F> HRESULT GuardPluginCommand(TVariant& response, const char* logName, F&& handle) noexcept {
    try {
        return handle();
    } catch (const std::exception& e) {
        return PluginCommandFailed(e, response, logName);
    } catch (...) {
        return E_FAIL;
    }
}
