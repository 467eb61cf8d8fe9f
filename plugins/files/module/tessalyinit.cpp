// The entry of the loadable file-serving plug-in: the only symbol the library exports.

#include "network/pluginif.h"
#include "plugins/files/tessalyserver.h"

extern "C" QV_PLUGIN_EXPORT std::int32_t QUORVELINIT(IQuorvelCoreServices* services,
                                                     TRegisterServerProc registerServer,
                                                     TFinalizerProc* /*finalizerSlot: not used*/) noexcept {
    try {
        if (!services || !registerServer)
            return 0;
        const TComPtr<TTessalyServer> server = MakeComObject<TTessalyServer>(services);
        return registerServer(server.Get());
    } catch (...) {
        return 0; // nothing may be raised into the host
    }
}
