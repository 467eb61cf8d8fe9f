// The exports of libshellwick.so: the in-process server's four entry points. Nothing else is
// visible; no C++ exception leaves them.
#include "shellext/shellwickserver.h"

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const TGUID* clsid, const TGUID* iid,
                                                                 void** object) {
    if (object == nullptr)
        return E_POINTER;
    if (clsid == nullptr || iid == nullptr) {
        *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return shellext::GetClassObject(*clsid, *iid, object);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return shellext::CanUnloadNow();
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return shellext::RegisterServer();
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return shellext::UnregisterServer();
}

} // extern "C"
