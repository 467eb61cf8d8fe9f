#pragma once

#include "platform/com.h"

#include <cstdint>

// The process's tables of the COM-like layer: the running-object table, the class objects
// (class factories) and the external locks. All are per process and safe to use from any thread;
// no table calls into an object while it holds its lock, so an object may use the tables from its
// own AddRef, Release or destructor.

// IClassFactory: makes objects of one class.
class IClassFactory : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{00000001-0000-0000-C000-000000000046}");
    // slot 3: a new object, asked for as iid; outer must be nullptr (no aggregation).
    virtual HRESULT CreateInstance(IUnknown* outer, const TGUID& iid, void** object) noexcept = 0;
    // slot 4: keeps the server loaded (counts only; nothing here is ever unloaded).
    virtual HRESULT LockServer(bool lock) noexcept = 0;

  protected:
    ~IClassFactory() = default;
};

// Flags of RegisterActiveObject.
inline constexpr std::uint32_t ACTIVEOBJECT_STRONG = 0;
inline constexpr std::uint32_t ACTIVEOBJECT_WEAK = 1;

// Registers object under clsid in the running-object table; cookie receives the entry's number.
// A strong entry holds a reference; a weak one holds none: its owner keeps the object alive (for
// example with CoLockObjectExternal) and revokes the entry before the object goes.
HRESULT RegisterActiveObject(IUnknown* object, const TGUID& clsid, std::uint32_t flags,
                             std::uint32_t* cookie);
// Removes the entry; E_INVALIDARG for an unknown cookie.
HRESULT RevokeActiveObject(std::uint32_t cookie);
// The latest object registered under clsid, with a reference added; MK_E_UNAVAILABLE when none.
HRESULT GetActiveObject(const TGUID& clsid, IUnknown** object);

// Holds (lock) or gives back (unlock) one external reference on object. When the last external
// lock goes and lastUnlockReleases is set, the reference is released; otherwise it is kept until
// CoDisconnectObject.
HRESULT CoLockObjectExternal(IUnknown* object, bool lock, bool lastUnlockReleases);
// Drops every external reference the layer holds on object and its running-object entries.
HRESULT CoDisconnectObject(IUnknown* object);

// The class-object table: CoCreateInstance finds the factory registered for a class.
HRESULT CoRegisterClassObject(const TGUID& clsid, IClassFactory* factory, std::uint32_t* cookie);
HRESULT CoRevokeClassObject(std::uint32_t cookie);
HRESULT CoGetClassObject(const TGUID& clsid, IClassFactory** factory);
// A new object of clsid asked for as iid; REGDB_E_CLASSNOTREG when no factory is registered.
HRESULT CoCreateInstance(const TGUID& clsid, IUnknown* outer, const TGUID& iid, void** object);

// Empties all three tables, releasing what they hold (module end; tests).
void ResetComTables();
