// The export of libmurmex.so, the one symbol the library shows (see murmex.map).
#include "plugins/chat/murmex.h"

#include "common/base/debuglog.h"
#include "network/pluginend.h"

extern "C" QV_PLUGIN_EXPORT std::int32_t QUORVELINIT(IQuorvelCoreServices* services,
                                                     TRegisterServerProc registerServer,
                                                     TFinalizerProc* finalizerSlot) noexcept {
    try {
        if (!services || !registerServer)
            return 0;
        const TComPtr<TMurmex> server = MakeComObject<TMurmex>(services);
        const std::int32_t registered = registerServer(server.Get());
        // This library's own copies of the engine's services close when the host frees it.
        if ((registered & 0xFF) != 0 && finalizerSlot != nullptr)
            *finalizerSlot = &ClosePluginServices;
        return registered;
    } catch (const std::exception& e) {
        LogException("function QUORVELINIT", e); // nothing may be raised into the host
        return 0;
    } catch (...) {
        return 0;
    }
}
