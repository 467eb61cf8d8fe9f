// The Nautilus adapter of the shell extension: Nautilus loads it from its extension folder and
// it puts libshellwick.so's handlers into the file manager:
// - the context-menu verb " Quorvel" (a menu provider), which starts the share dialog;
// - the overlay of shared items (an info provider adding the emblem "emblem-shared");
// - the property page's facts (a properties-model provider; read-only in this Nautilus, the editable
//   part is the share dialog).
// It must never block or crash the file manager: the overlay question is a cached look-up in the
// handler; when the share tables change (a share run writes the database), the items answered so
// far are asked again. Without the library, without the database, or when the program is not
// installed for the user, nothing is shown.
#include "common/base/textutils.h"
#include "shellext/shellwickif.h"

#include <gio/gio.h>
#include <glib-object.h>
// The module entry points are declared without C linkage by this header: they are C symbols.
extern "C" {
#include <nautilus-extension.h>
}

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

// Where the install puts libshellwick.so, relative to the folder it puts this module in
// (shellext/CMakeLists.txt): the same under every prefix, in the package and in a copy of either.
#ifndef QV_SHELLWICK_FROM_MODULE
#define QV_SHELLWICK_FROM_MODULE "../../../quorvel/libshellwick.so"
#endif
// The same from the folder the install puts the program in.
#ifndef QV_SHELLWICK_FROM_PROGRAM
#define QV_SHELLWICK_FROM_PROGRAM "../lib/quorvel/libshellwick.so"
#endif
// Where the configured install puts it (empty: not known).
#ifndef QV_SHELLWICK_CONFIGURED
#define QV_SHELLWICK_CONFIGURED ""
#endif

namespace {

struct TServer {
    void* Library = nullptr;
    shellwick::TDllGetClassObject GetClassObject = nullptr;
    IShellIconOverlayIdentifier* Overlay = nullptr; // one for the module, asked from the main thread
    GFileMonitor* DatabaseMonitor = nullptr;
    GFileMonitor* LogMonitor = nullptr;
    std::vector<GWeakRef*> Answered; // file infos that were asked, to be asked again on a change
};

// Never destroyed: Nautilus may call into the module until the process ends.
TServer& g_server = *new TServer;
GType g_providerType = 0;
constexpr std::size_t kMaxAnswered = 20000;

// The folder of this module's own file, symbolic links resolved: a module linked into Nautilus's
// folder from elsewhere finds the library of the install it belongs to.
std::string ModuleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path = info.dli_fname;
    // Into a buffer of ours: a realpath that allocates is not what every libc (or sanitizer
    // runtime loaded after it) offers under that name.
    char real[PATH_MAX];
    if (realpath(info.dli_fname, real) != nullptr)
        path = real;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The folder of the program the user last started, as it wrote it into his settings (the value
// "Installed" of the key "Software\Quorvel" in his HKEY_CURRENT_USER hive file: tab-separated
// records, "%XX" for escaped bytes); empty when there is none or it is not an absolute folder.
std::string InstalledProgramFolder() {
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        config = std::string(home) + "/.config";
    else
        return {};
    gchar* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents((config + "/quorvel/HKEY_CURRENT_USER.reg").c_str(), &text, &length, nullptr))
        return {};
    const std::string hive(text, length);
    g_free(text);
    auto unescape = [](const std::string& field) {
        std::string out;
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] == '%' && i + 2 < field.size() && HexDigitValue(field[i + 1]) >= 0 &&
                HexDigitValue(field[i + 2]) >= 0) {
                out += static_cast<char>(HexDigitValue(field[i + 1]) * 16 + HexDigitValue(field[i + 2]));
                i += 2;
            } else {
                out += field[i];
            }
        }
        return out;
    };
    bool inKey = false;
    std::size_t start = 0;
    while (start < hive.size()) {
        std::size_t end = hive.find('\n', start);
        if (end == std::string::npos)
            end = hive.size();
        const std::string line = hive.substr(start, end - start);
        start = end + 1;
        if (line.rfind("K\t", 0) == 0) {
            // Key names fold case, as the registry's do.
            inKey = g_ascii_strcasecmp(unescape(line.substr(2)).c_str(), "Software\\Quorvel") == 0;
        } else if (inKey && line.rfind("S\t", 0) == 0) {
            const auto tab = line.find('\t', 2);
            if (tab == std::string::npos ||
                g_ascii_strcasecmp(line.substr(2, tab - 2).c_str(), "Installed") != 0)
                continue;
            const std::string folder = unescape(line.substr(tab + 1));
            if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string::npos)
                return {};
            return folder.back() == '/' ? folder : folder + "/";
        }
    }
    return {};
}

void LoadServer() {
    const std::string folder = ModuleFolder();
    // Beside the module in the build tree; where the install puts it, from the module's own place;
    // then, for a module copied out of its install, where the install of the program the user
    // last started put it, and where the configured install puts it.
    std::vector<std::string> candidates{folder + "/libshellwick.so",
                                        folder + "/" + std::string(QV_SHELLWICK_FROM_MODULE)};
    if (const std::string program = InstalledProgramFolder(); !program.empty())
        candidates.push_back(program + QV_SHELLWICK_FROM_PROGRAM);
    if (std::string(QV_SHELLWICK_CONFIGURED).rfind('/', 0) == 0)
        candidates.push_back(QV_SHELLWICK_CONFIGURED);
    for (const std::string& candidate : candidates) {
        void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            continue;
        auto get = reinterpret_cast<shellwick::TDllGetClassObject>(dlsym(library, "DllGetClassObject"));
        if (get == nullptr) {
            dlclose(library);
            continue;
        }
        g_server.Library = library;
        g_server.GetClassObject = get;
        g_debug("Quorvel: loaded %s", candidate.c_str());
        return;
    }
    g_message(
        "Quorvel: libshellwick.so was not found beside %s/ nor beside the program the user last started; "
        "the extension stays idle",
        folder.c_str());
}

// A new object of the class as the interface; nullptr when it cannot be made.
template <class I> I* Create(const TGUID& clsid) {
    if (g_server.GetClassObject == nullptr)
        return nullptr;
    IClassFactory* factory = nullptr;
    if (Failed(g_server.GetClassObject(&clsid, &IClassFactory::kIID, reinterpret_cast<void**>(&factory))) ||
        factory == nullptr)
        return nullptr;
    I* object = nullptr;
    if (Failed(factory->CreateInstance(nullptr, I::kIID, reinterpret_cast<void**>(&object))))
        object = nullptr;
    factory->Release();
    return object;
}

std::vector<std::string> LocalPaths(GList* files) {
    std::vector<std::string> paths;
    for (GList* it = files; it != nullptr; it = it->next) {
        GFile* location = nautilus_file_info_get_location(NAUTILUS_FILE_INFO(it->data));
        if (location == nullptr)
            continue;
        char* path = g_file_get_path(location);
        if (path != nullptr)
            paths.emplace_back(path);
        g_free(path);
        g_object_unref(location);
    }
    return paths;
}

// Initialises a handler with the paths; false when it declines (not installed).
bool InitializeWith(IUnknown* handler, const std::vector<std::string>& paths) {
    void* init = nullptr;
    if (Failed(handler->QueryInterface(IShellExtInit::kIID, &init)) || init == nullptr)
        return false;
    std::vector<const char*> raw;
    for (const std::string& p : paths)
        raw.push_back(p.c_str());
    auto* shellInit = static_cast<IShellExtInit*>(init);
    const HRESULT hr = shellInit->Initialize(raw.data(), static_cast<std::int32_t>(raw.size()));
    shellInit->Release();
    return Succeeded(hr);
}

// ---- the menu ----------------------------------------------------------------------------------

void ReleaseMenuHandler(gpointer data) {
    static_cast<IContextMenu*>(data)->Release();
}

void MenuActivated(NautilusMenuItem* item, gpointer) {
    auto* handler = static_cast<IContextMenu*>(g_object_get_data(G_OBJECT(item), "quorvel-handler"));
    const char* verb = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quorvel-verb"));
    if (handler != nullptr && verb != nullptr && Failed(handler->InvokeCommand(verb)))
        g_message("Quorvel: the share dialog could not be started");
}

GList* GetFileItems(NautilusMenuProvider*, GList* files) {
    const std::vector<std::string> paths = LocalPaths(files);
    if (paths.empty())
        return nullptr;
    IContextMenu* handler = Create<IContextMenu>(shellwick::kCLSIDContextMenu);
    if (handler == nullptr)
        return nullptr;
    if (!InitializeWith(handler, paths)) {
        handler->Release();
        return nullptr;
    }
    TShellMenuItem items[8];
    std::int32_t count = 0;
    GList* result = nullptr;
    if (Succeeded(handler->QueryContextMenu(items, 8, &count))) {
        for (std::int32_t i = 0; i < count; ++i) {
            if (items[i].Separator)
                continue; // Nautilus draws its own separators
            char tip[256] = {};
            handler->GetCommandString(items[i].Verb, tip, sizeof tip);
            const std::string name = std::string("Quorvel::") + items[i].Verb;
            NautilusMenuItem* item =
                nautilus_menu_item_new(name.c_str(), items[i].Caption, tip, "folder-publicshare");
            handler->AddRef();
            g_object_set_data_full(G_OBJECT(item), "quorvel-handler", handler, ReleaseMenuHandler);
            g_object_set_data_full(G_OBJECT(item), "quorvel-verb", g_strdup(items[i].Verb), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(MenuActivated), nullptr);
            result = g_list_append(result, item);
            g_debug("Quorvel: verb \"%s\" (%s) offered for %zu items", items[i].Verb, items[i].Caption,
                    paths.size());
        }
    }
    handler->Release();
    return result;
}

GList* GetBackgroundItems(NautilusMenuProvider*, NautilusFileInfo*) {
    return nullptr;
}

// ---- the overlay ---------------------------------------------------------------------------------

void Remember(NautilusFileInfo* file) {
    if (g_server.Answered.size() >= kMaxAnswered) {
        // Forget the ones that are gone; past the cap, the oldest are not refreshed.
        std::vector<GWeakRef*> kept;
        for (GWeakRef* ref : g_server.Answered) {
            GObject* object = static_cast<GObject*>(g_weak_ref_get(ref));
            if (object != nullptr && kept.size() < kMaxAnswered / 2) {
                kept.push_back(ref);
                g_object_unref(object);
                continue;
            }
            if (object != nullptr)
                g_object_unref(object);
            g_weak_ref_clear(ref);
            g_free(ref);
        }
        g_server.Answered = std::move(kept);
    }
    auto* ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(ref, file);
    g_server.Answered.push_back(ref);
}

NautilusOperationResult UpdateFileInfo(NautilusInfoProvider*, NautilusFileInfo* file, GClosure*,
                                       NautilusOperationHandle** handle) {
    if (handle != nullptr)
        *handle = nullptr;
    if (g_server.Overlay == nullptr)
        return NAUTILUS_OPERATION_COMPLETE;
    GFile* location = nautilus_file_info_get_location(file);
    char* path = location != nullptr ? g_file_get_path(location) : nullptr;
    if (location != nullptr)
        g_object_unref(location);
    if (path == nullptr)
        return NAUTILUS_OPERATION_COMPLETE;
    const HRESULT hr = g_server.Overlay->IsMemberOf(path, 0);
    Remember(file);
    if (hr == S_OK) {
        nautilus_file_info_add_emblem(file, "emblem-shared");
        g_debug("Quorvel: emblem-shared on %s", path);
    }
    g_free(path);
    return NAUTILUS_OPERATION_COMPLETE;
}

void CancelUpdate(NautilusInfoProvider*, NautilusOperationHandle*) {}

// The share tables changed: every item answered so far is asked again.
void DatabaseChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer) {
    if (event != G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT && event != G_FILE_MONITOR_EVENT_CREATED &&
        event != G_FILE_MONITOR_EVENT_DELETED && event != G_FILE_MONITOR_EVENT_CHANGED)
        return;
    std::vector<GWeakRef*> answered;
    answered.swap(g_server.Answered);
    for (GWeakRef* ref : answered) {
        if (auto* object = static_cast<GObject*>(g_weak_ref_get(ref))) {
            nautilus_file_info_invalidate_extension_info(NAUTILUS_FILE_INFO(object));
            g_object_unref(object);
        }
        g_weak_ref_clear(ref);
        g_free(ref);
    }
}

void WatchDatabase() {
    gchar* db = g_build_filename(g_get_user_data_dir(), "Quorvel", "System", "Quorvel.db", nullptr);
    gchar* log = g_strconcat(db, "-wal", nullptr);
    GFile* dbFile = g_file_new_for_path(db);
    GFile* logFile = g_file_new_for_path(log);
    g_server.DatabaseMonitor = g_file_monitor_file(dbFile, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_server.LogMonitor = g_file_monitor_file(logFile, G_FILE_MONITOR_NONE, nullptr, nullptr);
    for (GFileMonitor* monitor : {g_server.DatabaseMonitor, g_server.LogMonitor}) {
        if (monitor == nullptr)
            continue;
        g_file_monitor_set_rate_limit(monitor, 500);
        g_signal_connect(monitor, "changed", G_CALLBACK(DatabaseChanged), nullptr);
    }
    g_object_unref(dbFile);
    g_object_unref(logFile);
    g_free(log);
    g_free(db);
}

// ---- the property page -------------------------------------------------------------------------

struct TPageCollector {
    std::string Caption;
    GListStore* Store = nullptr;
};

GList* GetModels(NautilusPropertiesModelProvider*, GList* files) {
    const std::vector<std::string> paths = LocalPaths(files);
    if (paths.empty())
        return nullptr;
    IShellPropSheetExt* handler = Create<IShellPropSheetExt>(shellwick::kCLSIDPropertySheet);
    if (handler == nullptr)
        return nullptr;
    GList* result = nullptr;
    if (InitializeWith(handler, paths)) {
        TPageCollector page;
        page.Store = g_list_store_new(NAUTILUS_TYPE_PROPERTIES_ITEM);
        TPropertyPageSink sink;
        sink.Context = &page;
        sink.AddPage = [](void* context, const char* caption) {
            static_cast<TPageCollector*>(context)->Caption = caption;
        };
        sink.AddFact = [](void* context, const char* name, const char* value) {
            NautilusPropertiesItem* item = nautilus_properties_item_new(name, value);
            g_list_store_append(static_cast<TPageCollector*>(context)->Store, item);
            g_object_unref(item);
        };
        if (Succeeded(handler->AddPages(&sink)) && !page.Caption.empty())
            result = g_list_append(
                result, nautilus_properties_model_new(page.Caption.c_str(), G_LIST_MODEL(page.Store)));
        g_object_unref(page.Store);
    }
    handler->Release();
    return result;
}

// ---- the provider type ---------------------------------------------------------------------------

void MenuProviderInit(gpointer iface, gpointer) {
    auto* menu = static_cast<NautilusMenuProviderInterface*>(iface);
    menu->get_file_items = GetFileItems;
    menu->get_background_items = GetBackgroundItems;
}
void InfoProviderInit(gpointer iface, gpointer) {
    auto* info = static_cast<NautilusInfoProviderInterface*>(iface);
    info->update_file_info = UpdateFileInfo;
    info->cancel_update = CancelUpdate;
}
void PropertiesProviderInit(gpointer iface, gpointer) {
    static_cast<NautilusPropertiesModelProviderInterface*>(iface)->get_models = GetModels;
}

void RegisterType(GTypeModule* module) {
    const GTypeInfo info = {
        sizeof(GObjectClass), nullptr, nullptr, nullptr, nullptr, nullptr,
        sizeof(GObject),      0,       nullptr, nullptr,
    };
    g_providerType =
        g_type_module_register_type(module, G_TYPE_OBJECT, "QuorvelNautilusProvider", &info, GTypeFlags(0));
    const GInterfaceInfo menu = {MenuProviderInit, nullptr, nullptr};
    const GInterfaceInfo infoProvider = {InfoProviderInit, nullptr, nullptr};
    const GInterfaceInfo properties = {PropertiesProviderInit, nullptr, nullptr};
    g_type_module_add_interface(module, g_providerType, NAUTILUS_TYPE_MENU_PROVIDER, &menu);
    g_type_module_add_interface(module, g_providerType, NAUTILUS_TYPE_INFO_PROVIDER, &infoProvider);
    g_type_module_add_interface(module, g_providerType, NAUTILUS_TYPE_PROPERTIES_MODEL_PROVIDER, &properties);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void nautilus_module_initialize(GTypeModule* module) {
    RegisterType(module);
    LoadServer();
    g_server.Overlay = Create<IShellIconOverlayIdentifier>(shellwick::kCLSIDIconOverlay);
    WatchDatabase();
}

__attribute__((visibility("default"))) void nautilus_module_shutdown(void) {
    for (GFileMonitor* monitor : {g_server.DatabaseMonitor, g_server.LogMonitor})
        if (monitor != nullptr) {
            g_file_monitor_cancel(monitor);
            g_object_unref(monitor);
        }
    g_server.DatabaseMonitor = g_server.LogMonitor = nullptr;
    for (GWeakRef* ref : g_server.Answered) {
        g_weak_ref_clear(ref);
        g_free(ref);
    }
    g_server.Answered.clear();
    if (g_server.Overlay != nullptr)
        g_server.Overlay->Release();
    g_server.Overlay = nullptr;
    // The library stays loaded: a menu item may still hold one of its handlers.
    g_server.GetClassObject = nullptr;
}

__attribute__((visibility("default"))) void nautilus_module_list_types(const GType** types, int* count) {
    static GType list[1];
    list[0] = g_providerType;
    *types = list;
    *count = 1;
}

} // extern "C"
