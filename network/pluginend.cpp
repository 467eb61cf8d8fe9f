/*
 * Closes the process-wide services, writing a standard exception to the debug log instead of
 * raising it.
 */
#include "network/pluginend.h"

#include "common/base/debuglog.h"
#include "platform/services.h"

#include <exception>

void ClosePluginServices() noexcept {
    try {
        platform::CloseServices();
    } catch (const std::exception& e) {
        LogException("function ClosePluginServices", e);
    }
}
