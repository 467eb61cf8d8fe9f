// The export of libmurmex.so, the one symbol the library shows (see murmex.map).
#include "plugins/chat/murmex.h"

#include "common/base/debuglog.h"

extern "C" QV_PLUGIN_EXPORT std::int32_t QUORVELINIT(IQuorvelCoreServices* services,
                                                     TRegisterServerProc registerServer,
                                                     TFinalizerProc* /*finalizerSlot: left alone*/) noexcept {
    try {
        if (!services || !registerServer)
            return 0;
        const TComPtr<TMurmex> server = MakeComObject<TMurmex>(services);
        return registerServer(server.Get());
    } catch (const std::exception& e) {
        LogException("function QUORVELINIT :", e); // nothing may be raised into the host
        return 0;
    } catch (...) {
        return 0;
    }
}
