// The entry of the loadable file-serving plug-in: the only symbol the library exports.

#include "common/db/tablestartup.h"
#include "network/pluginend.h"
#include "network/pluginif.h"
#include "plugins/files/tessalyserver.h"
#include "sharing/props/qtimage/qtpicturereader.h"

extern "C" QV_PLUGIN_EXPORT std::int32_t QUORVELINIT(IQuorvelCoreServices* services,
                                                     TRegisterServerProc registerServer,
                                                     TFinalizerProc* finalizerSlot) noexcept {
    try {
        if (!services || !registerServer)
            return 0;
        // The library holds its own copy of the engine: its thumbnails need readers of their own.
        InstallQtPictureReader();
        // This library inserts rows of its own: its id counters are raised above the stored ids
        // before the first insert (after a crash or a restored key file they may be behind).
        StartUpLocalTables();
        const TComPtr<TTessalyServer> server = MakeComObject<TTessalyServer>(services);
        const std::int32_t registered = registerServer(server.Get());
        // This library's own copies of the engine's services close when the host frees it.
        if ((registered & 0xFF) != 0 && finalizerSlot != nullptr)
            *finalizerSlot = &ClosePluginServices;
        return registered;
    } catch (...) {
        return 0; // nothing may be raised into the host
    }
}
