#pragma once

#include "shellext/shellwickif.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// A host of our own for libshellwick.so: loads it with dlopen as a file manager does and makes
// its handlers through DllGetClassObject and the class factories.
namespace shellwicktest {

class TShellwickHost {
  public:
    TShellwickHost() {
        library_ = dlopen(QV_SHELLWICK_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr)
            return;
        GetClassObject =
            reinterpret_cast<shellwick::TDllGetClassObject>(dlsym(library_, "DllGetClassObject"));
        CanUnloadNow = reinterpret_cast<shellwick::TDllCanUnloadNow>(dlsym(library_, "DllCanUnloadNow"));
        RegisterServer =
            reinterpret_cast<shellwick::TDllRegisterServer>(dlsym(library_, "DllRegisterServer"));
        UnregisterServer =
            reinterpret_cast<shellwick::TDllRegisterServer>(dlsym(library_, "DllUnregisterServer"));
    }
    // The library stays loaded (as in a file manager): objects may outlive a test's host. A host
    // asks whether the library is still in use when it is done with it, as a file manager does
    // when it frees unused libraries: an idle library then closes what it opened for this home.
    ~TShellwickHost() {
        if (CanUnloadNow != nullptr)
            CanUnloadNow();
    }
    TShellwickHost(const TShellwickHost&) = delete;
    TShellwickHost& operator=(const TShellwickHost&) = delete;
    bool Loaded() const { return library_ != nullptr && GetClassObject != nullptr; }

    template <class I> TComPtr<I> Create(const TGUID& clsid) {
        IClassFactory* factory = nullptr;
        if (Failed(GetClassObject(&clsid, &IClassFactory::kIID, reinterpret_cast<void**>(&factory))))
            return {};
        auto owned = TComPtr<IClassFactory>::Attach(factory);
        void* object = nullptr;
        if (Failed(owned->CreateInstance(nullptr, I::kIID, &object)))
            return {};
        return TComPtr<I>::Attach(static_cast<I*>(object));
    }
    template <class I>
    static HRESULT Initialize(const TComPtr<I>& handler, const std::vector<std::string>& paths) {
        auto init = handler.template Query<IShellExtInit>();
        if (!init)
            return E_NOINTERFACE;
        std::vector<const char*> raw;
        for (const std::string& p : paths)
            raw.push_back(p.c_str());
        return init->Initialize(raw.data(), static_cast<std::int32_t>(raw.size()));
    }

    shellwick::TDllGetClassObject GetClassObject = nullptr;
    shellwick::TDllCanUnloadNow CanUnloadNow = nullptr;
    shellwick::TDllRegisterServer RegisterServer = nullptr;
    shellwick::TDllRegisterServer UnregisterServer = nullptr;

  private:
    void* library_ = nullptr;
};

} // namespace shellwicktest
