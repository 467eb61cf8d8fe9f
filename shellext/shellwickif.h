#pragma once

#include "platform/com.h"
#include "platform/comregistry.h"

#include <cstdint>

// The interfaces of the shell extension's handlers on the COM-like layer: what a file manager
// (or one of our adapters, or a test host) asks the objects that libshellwick.so makes through
// DllGetClassObject. Slot orders are fixed; texts are UTF-8; nothing raises across them.

namespace shellwick {

// The three handler classes.
inline constexpr TGUID kCLSIDPropertySheet = MakeGuid("{E77D67A6-1F06-4532-8570-2E483CD83709}");
inline constexpr TGUID kCLSIDContextMenu = MakeGuid("{68B69DCE-15A2-4CDA-AFFF-7BA20BF23E23}");
inline constexpr TGUID kCLSIDIconOverlay = MakeGuid("{C0B52AB3-572F-4D0E-BC63-1160483ACEE2}");

inline constexpr const char* kPropertySheetDescription = "Quorvel Property Sheet Handler";
inline constexpr const char* kIconOverlayDescription = "Quorvel Icon Overlays";
inline constexpr const char* kMenuCaption = " Quorvel"; // the leading blank is the system's
inline constexpr const char* kMenuVerb = "quorvel";
inline constexpr const char* kPageCaption = "Quorvel";
inline constexpr const char* kPageHeader = "Shared With...";
// The overlay icon: this library's own file, icon resource 100.
inline constexpr std::int32_t kOverlayIconIndex = -100;

// The exports of libshellwick.so (C linkage).
using TDllGetClassObject = HRESULT (*)(const TGUID* clsid, const TGUID* iid, void** object);
using TDllCanUnloadNow = HRESULT (*)();
using TDllRegisterServer = HRESULT (*)();

} // namespace shellwick

// Hands the handler the selection of the file manager. E_FAIL when the program is not installed
// for this user (the handler then offers nothing).
class IShellExtInit : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{000214E8-0000-0000-C000-000000000046}");
    // slot 3
    virtual HRESULT Initialize(const char* const* paths, std::int32_t count) noexcept = 0;

  protected:
    ~IShellExtInit() = default;
};

// One entry of a context menu.
struct TShellMenuItem {
    char Caption[64] = {};
    char Verb[32] = {};
    std::int32_t Image = -1; // index in the handler's images; -1 none
    WordBool Separator = kWordFalse;
    WordBool OwnerDrawn = kWordFalse;
};

class IContextMenu : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{000214E4-0000-0000-C000-000000000046}");
    // slot 3: the entries for the selection into items (at most capacity); *count the number.
    virtual HRESULT QueryContextMenu(TShellMenuItem* items, std::int32_t capacity,
                                     std::int32_t* count) noexcept = 0;
    // slot 4: runs the entry of the verb for the selection. E_INVALIDARG for a verb not offered.
    virtual HRESULT InvokeCommand(const char* verb) noexcept = 0;
    // slot 5: the help text of the entry of the verb.
    virtual HRESULT GetCommandString(const char* verb, char* buffer, std::int32_t size) noexcept = 0;

  protected:
    ~IContextMenu() = default;
};

// Called once per page a property-sheet handler adds: its caption, then one call per fact.
struct TPropertyPageSink {
    void* Context = nullptr;
    void (*AddPage)(void* context, const char* caption) = nullptr;
    void (*AddFact)(void* context, const char* name, const char* value) = nullptr;
};

class IShellPropSheetExt : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{000214E9-0000-0000-C000-000000000046}");
    // slot 3: adds the handler's pages for the selection (none when not installed).
    virtual HRESULT AddPages(const TPropertyPageSink* sink) noexcept = 0;

  protected:
    ~IShellPropSheetExt() = default;
};

class IShellIconOverlayIdentifier : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{0C6C4200-C589-11D0-999A-00C04FD655E1}");
    // slot 3: S_OK when the item shows the overlay, S_FALSE when not, E_FAIL when it cannot tell.
    virtual HRESULT IsMemberOf(const char* path, std::uint32_t attributes) noexcept = 0;
    // slot 4: the icon file (this library) into iconFile, its index and flags.
    virtual HRESULT GetOverlayInfo(char* iconFile, std::int32_t size, std::int32_t* index,
                                   std::uint32_t* flags) noexcept = 0;
    // slot 5
    virtual HRESULT GetPriority(std::int32_t* priority) noexcept = 0;

  protected:
    ~IShellIconOverlayIdentifier() = default;
};
