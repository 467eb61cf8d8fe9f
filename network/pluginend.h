#pragma once

// The finalizer a plug-in library puts in its slot once its server is registered. A plug-in links
// the engine libraries itself, so it has its own copies of the process-wide services; they close
// in their written order (platform/services.h) when the host frees its record of the library, at
// the program's end. Nothing is raised into the host: a failed close is written to the debug log.
void ClosePluginServices() noexcept;
