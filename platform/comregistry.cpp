/*
 * Keeps three process-wide lists behind one mutex: objects registered as running, external locks
 * on objects, and class factories. Registering appends an entry and hands out a cookie, revoking
 * finds the entry by that cookie, and lookups by class id walk backwards so the newest
 * registration wins. Functions that drop entries copy the pointers out under the lock and call
 * Release afterwards. CoCreateInstance builds on the class lookup, and ResetComTables empties all
 * three lists.
 */
#include "platform/comregistry.h"

#include "platform/services.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct TActiveEntry {
    std::uint32_t cookie = 0;
    TGUID clsid;
    IUnknown* object = nullptr;
    bool strong = false; // holds a reference
};

// One entry stands for one object, however often it is locked. A count of 0 is a valid state: the
// entry still owns its reference after an unlock that did not ask for release.
struct TExternalLock {
    IUnknown* object = nullptr;
    std::uint32_t count = 0; // locks taken and not given back
};

struct TClassEntry {
    std::uint32_t cookie = 0;
    TGUID clsid;
    IClassFactory* factory = nullptr; // holds a reference
};

// One lock for the three tables. References are released only after it is let go: a Release may
// run a destructor that uses the tables again.
struct TComTables {
    std::mutex lock;
    std::uint32_t nextCookie = 1;
    std::vector<TActiveEntry> active;
    std::vector<TExternalLock> external;
    std::vector<TClassEntry> classes;
};

TComTables& Tables() {
    static TComTables* tables = new TComTables; // lives to the end of the process
    return *tables;
}

// Call with the lock held, since the counter is a plain integer. Running objects and factories
// draw from the same counter: on fresh tables, registering an object and then a factory gives
// cookies 1 and 2.
std::uint32_t NewCookie(TComTables& tables) {
    std::uint32_t cookie = tables.nextCookie++;
    // After cookie 4294967295 the counter is 0; that value is skipped and the caller gets 1.
    if (cookie == 0) // after wrapping round, 0 stays the empty cookie
        cookie = tables.nextCookie++;
    return cookie;
}

void ReleaseAll(const std::vector<IUnknown*>& objects) {
    for (IUnknown* object : objects)
        object->Release();
}

} // namespace

HRESULT RegisterActiveObject(IUnknown* object, const TGUID& clsid, std::uint32_t flags,
                             std::uint32_t* cookie) {
    if (!object || !cookie)
        return E_POINTER;
    // Just the weak bit is tested, so flags 0 and 2 both make a strong entry, and 1 makes a weak
    // one.
    const bool strong = (flags & ACTIVEOBJECT_WEAK) == 0;
    if (strong)
        object->AddRef();
    TComTables& tables = Tables();
    std::lock_guard guard(tables.lock);
    *cookie = NewCookie(tables);
    tables.active.push_back({*cookie, clsid, object, strong});
    return S_OK;
}

HRESULT RevokeActiveObject(std::uint32_t cookie) {
    IUnknown* release = nullptr;
    {
        TComTables& tables = Tables();
        std::lock_guard guard(tables.lock);
        const auto it = std::find_if(tables.active.begin(), tables.active.end(),
                                     [cookie](const TActiveEntry& e) { return e.cookie == cookie; });
        if (it == tables.active.end())
            return E_INVALIDARG;
        // A weak entry took no reference at registration, so release stays null and nothing is
        // given back.
        if (it->strong)
            release = it->object;
        tables.active.erase(it);
    }
    if (release)
        release->Release();
    return S_OK;
}

HRESULT GetActiveObject(const TGUID& clsid, IUnknown** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    TComTables& tables = Tables();
    std::lock_guard guard(tables.lock);
    // Entries are appended and erase keeps their order. If A and then B register under one class,
    // B is returned; once B is revoked, A is found again.
    for (auto it = tables.active.rbegin(); it != tables.active.rend(); ++it) {
        if (it->clsid == clsid) {
            // The object is alive: a strong entry holds it, a weak one is revoked by its owner
            // before the object goes, and revoking takes this lock.
            it->object->AddRef();
            *object = it->object;
            return S_OK;
        }
    }
    return MK_E_UNAVAILABLE;
}

// Locks on one object share a single reference. Locking twice runs AddRef once and leaves count 2;
// two unlocks bring it to 1, then 0, and only the second can release the object.
HRESULT CoLockObjectExternal(IUnknown* object, bool lock, bool lastUnlockReleases) {
    if (!object)
        return E_POINTER;
    IUnknown* release = nullptr;
    {
        TComTables& tables = Tables();
        std::lock_guard guard(tables.lock);
        auto it = std::find_if(tables.external.begin(), tables.external.end(),
                               [object](const TExternalLock& e) { return e.object == object; });
        if (lock) {
            if (it == tables.external.end()) {
                object->AddRef(); // the one reference the external locks hold together
                tables.external.push_back({object, 1});
            } else {
                ++it->count;
            }
        } else {
            if (it == tables.external.end() || it->count == 0)
                return S_OK;
            // Without lastUnlockReleases the entry stays at count 0 with its reference, and a
            // later lock raises it to 1 with no new AddRef.
            if (--it->count == 0 && lastUnlockReleases) {
                release = it->object;
                tables.external.erase(it);
            }
        }
    }
    if (release)
        release->Release();
    return S_OK;
}

HRESULT CoDisconnectObject(IUnknown* object) {
    if (!object)
        return E_POINTER;
    // Holds one pointer per reference owned, so repeats are intended: an external lock plus two
    // strong entries gives three Release calls. Factory registrations are left alone.
    std::vector<IUnknown*> release;
    {
        TComTables& tables = Tables();
        std::lock_guard guard(tables.lock);
        for (auto it = tables.external.begin(); it != tables.external.end();) {
            if (it->object == object) {
                release.push_back(it->object);
                it = tables.external.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = tables.active.begin(); it != tables.active.end();) {
            if (it->object == object) {
                if (it->strong)
                    release.push_back(it->object);
                it = tables.active.erase(it);
            } else {
                ++it;
            }
        }
    }
    ReleaseAll(release);
    return S_OK;
}

HRESULT CoRegisterClassObject(const TGUID& clsid, IClassFactory* factory, std::uint32_t* cookie) {
    if (!factory || !cookie)
        return E_POINTER;
    factory->AddRef();
    TComTables& tables = Tables();
    std::lock_guard guard(tables.lock);
    *cookie = NewCookie(tables);
    tables.classes.push_back({*cookie, clsid, factory});
    return S_OK;
}

HRESULT CoRevokeClassObject(std::uint32_t cookie) {
    IClassFactory* release = nullptr;
    {
        TComTables& tables = Tables();
        std::lock_guard guard(tables.lock);
        const auto it = std::find_if(tables.classes.begin(), tables.classes.end(),
                                     [cookie](const TClassEntry& e) { return e.cookie == cookie; });
        if (it == tables.classes.end())
            return E_INVALIDARG;
        // Copied before the erase, which invalidates the iterator. It cannot be null, because
        // registration refuses a null factory.
        release = it->factory;
        tables.classes.erase(it);
    }
    release->Release();
    return S_OK;
}

HRESULT CoGetClassObject(const TGUID& clsid, IClassFactory** factory) {
    if (!factory)
        return E_POINTER;
    *factory = nullptr;
    TComTables& tables = Tables();
    std::lock_guard guard(tables.lock);
    for (auto it = tables.classes.rbegin(); it != tables.classes.rend(); ++it) {
        if (it->clsid == clsid) {
            it->factory->AddRef();
            *factory = it->factory;
            return S_OK;
        }
    }
    return REGDB_E_CLASSNOTREG;
}

// The reference from CoGetClassObject keeps the factory alive through CreateInstance even if
// another thread revokes the class meanwhile. The table lock is free by then, so the factory may
// itself use the tables.
HRESULT CoCreateInstance(const TGUID& clsid, IUnknown* outer, const TGUID& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    const HRESULT hr = CoGetClassObject(clsid, &factory);
    if (Failed(hr))
        return hr;
    const HRESULT created = factory->CreateInstance(outer, iid, object);
    factory->Release();
    return created;
}

void ResetComTables() {
    std::vector<IUnknown*> release;
    {
        TComTables& tables = Tables();
        std::lock_guard guard(tables.lock);
        for (const TActiveEntry& e : tables.active)
            if (e.strong)
                release.push_back(e.object);
        for (const TExternalLock& e : tables.external)
            release.push_back(e.object);
        for (const TClassEntry& e : tables.classes)
            release.push_back(e.factory);
        // Cleared before any Release, so a destructor that revokes its old cookie gets
        // E_INVALIDARG instead of a second release. The cookie counter runs on, not back to 1.
        tables.active.clear();
        tables.external.clear();
        tables.classes.clear();
    }
    ReleaseAll(release);
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeComTables(platform::TService::ComTables, "ComTables", &ResetComTables);
} // namespace
