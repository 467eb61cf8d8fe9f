// The Nautilus adapter loaded as Nautilus loads it: its module entry points register the provider
// type, and the provider is asked for menu items, emblems and property models for real paths with
// file infos of the test's own (shared, not shared, no database, not installed).
// Built where the Nautilus extension library is present (the build then makes the adapter).
#ifdef QV_NAUTILUS_ADAPTER_PATH

#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/userstable.h"
#include "platform/registry.h"
#include "sharing/fslocalutils.h"
#include "tests/support/testhome.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <nautilus-extension.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---- a file info of our own ----------------------------------------------------------------------

struct TTestFileInfo {
    // The parent instance has to stay the first member: GLib treats a pointer to the object as a
    // pointer to its GObject, and the casts in Self and the finalizer rely on both having the same
    // address.
    GObject parent;
    char* path;
    // Held by pointer because GObject hands out zeroed memory and runs no C++ constructor;
    // instance_init creates the vector and the finalizer deletes it.
    std::vector<std::string>* emblems;
    // Counts the calls of invalidate_extension_info, by which a provider asks for an item to be
    // questioned again.
    int invalidated;
};
struct TTestFileInfoClass {
    GObjectClass parent;
};

// Declared ahead because Self needs the type for its cast, while the definition needs the
// interface setup, whose lambdas call Self.
GType TestFileInfoType();

TTestFileInfo* Self(NautilusFileInfo* info) {
    return reinterpret_cast<TTestFileInfo*>(
        G_TYPE_CHECK_INSTANCE_CAST(info, TestFileInfoType(), TTestFileInfo));
}

// Frees what the instance owns, then chains up; the parent's finalizer comes last because it ends
// the GObject itself. The parent is looked up from the object's own class, which is right as long
// as no type derives from this one: for a derived object the lookup would lead back here without
// end.
void TestFileInfoFinalize(GObject* object) {
    auto* self = reinterpret_cast<TTestFileInfo*>(object);
    g_free(self->path);
    delete self->emblems;
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

// Fills the interface table with lambdas that capture nothing, as only those convert to C function
// pointers. The strings and the GFile are newly made on each call and pass to the caller.
void TestFileInfoIfaceInit(gpointer g_iface, gpointer) {
    auto* iface = static_cast<NautilusFileInfoInterface*>(g_iface);
    iface->is_gone = [](NautilusFileInfo*) -> gboolean { return FALSE; };
    iface->get_name = [](NautilusFileInfo* f) -> char* { return g_path_get_basename(Self(f)->path); };
    iface->get_uri = [](NautilusFileInfo* f) -> char* {
        return g_filename_to_uri(Self(f)->path, nullptr, nullptr);
    };
    iface->get_uri_scheme = [](NautilusFileInfo*) -> char* { return g_strdup("file"); };
    iface->get_location = [](NautilusFileInfo* f) -> GFile* { return g_file_new_for_path(Self(f)->path); };
    iface->is_directory = [](NautilusFileInfo* f) -> gboolean {
        // Asks the disk at each call, so a path must exist as a folder by the time the provider
        // looks.
        return g_file_test(Self(f)->path, G_FILE_TEST_IS_DIR);
    };
    iface->add_emblem = [](NautilusFileInfo* f, const char* emblem) { Self(f)->emblems->push_back(emblem); };
    iface->invalidate_extension_info = [](NautilusFileInfo* f) { ++Self(f)->invalidated; };
}

GType TestFileInfoType() {
    // A type name can be registered only once per process, so the id is kept here and later calls
    // return it.
    static GType type = 0;
    if (type == 0) {
        GTypeInfo info{};
        info.class_size = sizeof(TTestFileInfoClass);
        info.class_init = [](gpointer klass, gpointer) {
            G_OBJECT_CLASS(klass)->finalize = TestFileInfoFinalize;
        };
        info.instance_size = sizeof(TTestFileInfo);
        // Runs inside g_object_new, before MakeFileInfo sets the path. An object dropped in
        // between is still finalized correctly, as g_free accepts null.
        info.instance_init = [](GTypeInstance* instance, gpointer) {
            auto* self = reinterpret_cast<TTestFileInfo*>(instance);
            self->path = nullptr;
            self->emblems = new std::vector<std::string>();
            self->invalidated = 0;
        };
        type = g_type_register_static(G_TYPE_OBJECT, "QvTestFileInfo", &info, GTypeFlags(0));
        GInterfaceInfo iface{};
        iface.interface_init = TestFileInfoIfaceInit;
        // Added before any instance exists, so that the cast to NautilusFileInfo in MakeFileInfo
        // finds the interface.
        g_type_add_interface_static(type, NAUTILUS_TYPE_FILE_INFO, &iface);
    }
    return type;
}

// The caller owns the returned reference and gives it back with g_object_unref, directly or by
// freeing the list that holds it.
NautilusFileInfo* MakeFileInfo(const std::string& path) {
    auto* info = static_cast<TTestFileInfo*>(g_object_new(TestFileInfoType(), nullptr));
    info->path = g_strdup(path.c_str());
    return NAUTILUS_FILE_INFO(info);
}

// ---- the module, loaded once per process as Nautilus loads it --------------------------------------

struct TModuleClass {
    GTypeModuleClass parent;
};

// GTypeModule is abstract, so a small concrete type is needed to have a module object to pass to
// the adapter.
GType ModuleType() {
    static GType type = 0;
    if (type == 0) {
        GTypeInfo info{};
        info.class_size = sizeof(TModuleClass);
        info.class_init = [](gpointer klass, gpointer) {
            auto* module = G_TYPE_MODULE_CLASS(klass);
            // Reports success without doing anything, because Provider has already opened the
            // library with dlopen; FALSE would make g_type_module_use fail.
            module->load = [](GTypeModule*) -> gboolean { return TRUE; };
            module->unload = [](GTypeModule*) {};
        };
        info.instance_size = sizeof(GTypeModule);
        type = g_type_register_static(G_TYPE_TYPE_MODULE, "QvTestNautilusModule", &info, GTypeFlags(0));
    }
    return type;
}

// The provider object of the adapter; nullptr when the adapter did not load.
GObject* Provider() {
    // The initializer runs once and its result stays for the whole process, a failure included:
    // after a nullptr, later tests get nullptr too and no second load is tried.
    static GObject* provider = []() -> GObject* {
        // RTLD_NOW resolves every function at load, so a missing one shows up here and not in the
        // middle of a test. The handle is not closed after success, since the registered types
        // point into the library's code.
        void* adapter = dlopen(QV_NAUTILUS_ADAPTER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (adapter == nullptr)
            return nullptr;
        auto initialize =
            reinterpret_cast<void (*)(GTypeModule*)>(dlsym(adapter, "nautilus_module_initialize"));
        auto list =
            reinterpret_cast<void (*)(const GType**, int*)>(dlsym(adapter, "nautilus_module_list_types"));
        if (initialize == nullptr || list == nullptr || dlsym(adapter, "nautilus_module_shutdown") == nullptr)
            return nullptr;
        auto* module = static_cast<GTypeModule*>(g_object_new(ModuleType(), nullptr));
        // Taken into use before the adapter registers its types on it. Nothing here calls
        // g_type_module_unuse, so this use lasts as long as the process.
        g_type_module_use(module);
        initialize(module);
        const GType* types = nullptr;
        int count = 0;
        list(&types, &count);
        // Exactly one type is expected; this also guards the read of types[0] below.
        if (count != 1)
            return nullptr;
        return static_cast<GObject*>(g_object_new(types[0], nullptr));
    }();
    return provider;
}

// All tests here share the one provider object, while SetUp creates the tables, the user ann and
// the disk folder before each of them. The helpers Emblems, Menu and Properties put one question
// each to that provider and turn the answer into something easy to compare.
class NautilusAdapterTest : public ::testing::Test {
  protected:
    // Nautilus shuts its extensions down when it ends: the adapter lets go of the overlay handler it
    // kept, so the tests after these find the shell extension without live objects.
    static void TearDownTestSuite() {
        // RTLD_NOLOAD yields a handle only if the library is already in the process, so a run that
        // never loaded the adapter does not load it just to shut it down.
        void* adapter = dlopen(QV_NAUTILUS_ADAPTER_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (adapter == nullptr)
            return;
        if (auto shutdown = reinterpret_cast<void (*)()>(dlsym(adapter, "nautilus_module_shutdown")))
            shutdown();
        dlclose(adapter); // the reference RTLD_NOLOAD took; the adapter stays loaded
    }
    void SetUp() override {
        testsupport::MarkInstalled();
        PathInfo();
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        // The friend the tests share with; her name comes back in the property value "Shared
        // With...=ann". The users table has to exist before she is inserted.
        TUser u;
        u.Name = "ann";
        OpenTable<TUsersTable>()->InsertEntity(u);
        disk_ = testsupport::TestHome() + "/disk";
        fs::create_directories(disk_);
        provider_ = Provider();
        // A fatal failure in SetUp keeps the test body from running, so the helpers can use
        // provider_ without checking it.
        ASSERT_NE(provider_, nullptr) << dlerror();
    }
    std::string Write(const std::string& relative) {
        const std::string path = disk_ + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "bytes";
        return path;
    }
    std::vector<std::string> Emblems(NautilusFileInfo* info) {
        // Emblems only ever get appended, so the old ones are dropped first; asking twice with the
        // same info then returns the second answer alone.
        Self(info)->emblems->clear();
        // As Nautilus asks: with the closure to call back and a handle, which a provider that
        // answers at once never uses.
        GClosure* complete = g_cclosure_new(G_CALLBACK(+[] {}), nullptr, nullptr);
        // A new closure starts with one floating reference. Taking one makes two, sinking drops
        // the floating one, and the unref after the call releases the last.
        g_closure_ref(complete);
        g_closure_sink(complete);
        NautilusOperationHandle* handle = nullptr;
        EXPECT_EQ(nautilus_info_provider_update_file_info(NAUTILUS_INFO_PROVIDER(provider_), info, complete,
                                                          &handle),
                  NAUTILUS_OPERATION_COMPLETE);
        EXPECT_EQ(handle, nullptr);
        g_closure_unref(complete);
        return *Self(info)->emblems;
    }
    std::vector<std::string> Emblems(const std::string& path) {
        NautilusFileInfo* info = MakeFileInfo(path);
        auto result = Emblems(info);
        g_object_unref(info);
        return result;
    }
    // The caller owns the returned list and its items. No paths give a null GList, which is GLib's
    // empty list.
    GList* Menu(const std::vector<std::string>& paths) {
        GList* files = nullptr;
        for (const std::string& p : paths)
            files = g_list_append(files, MakeFileInfo(p));
        GList* items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider_), files);
        // The test's references go as soon as the call returns, so a provider that wants a file
        // info later has to hold its own.
        g_list_free_full(files, g_object_unref);
        return items;
    }
    // Title, then name=value of each item of each model.
    std::vector<std::string> Properties(const std::string& path) {
        GList* files = g_list_append(nullptr, MakeFileInfo(path));
        GList* models = nautilus_properties_model_provider_get_models(
            NAUTILUS_PROPERTIES_MODEL_PROVIDER(provider_), files);
        g_list_free_full(files, g_object_unref);
        std::vector<std::string> out;
        for (GList* it = models; it != nullptr; it = it->next) {
            auto* model = NAUTILUS_PROPERTIES_MODEL(it->data);
            out.push_back(nautilus_properties_model_get_title(model));
            GListModel* items = nautilus_properties_model_get_model(model);
            for (guint i = 0; i < g_list_model_get_n_items(items); ++i) {
                // g_list_model_get_item hands over a reference, released at the end of the round;
                // name and value are copied into the string before that.
                auto* item = NAUTILUS_PROPERTIES_ITEM(g_list_model_get_item(items, i));
                out.push_back(std::string(nautilus_properties_item_get_name(item)) + "=" +
                              nautilus_properties_item_get_value(item));
                g_object_unref(item);
            }
        }
        g_list_free_full(models, g_object_unref);
        return out;
    }

    // Borrowed from Provider, which keeps it for the later tests; do not unref it.
    GObject* provider_ = nullptr;
    std::string disk_;
};

const std::vector<std::string> kShared{"emblem-shared"};
const std::vector<std::string> kNone{};

TEST_F(NautilusAdapterTest, SharedItemsGetTheEmblemAndTheirFacts) {
    const std::string shared = Write("shared.txt");
    const std::string plain = Write("plain.txt");
    Write("folder/inside.txt");
    ShareFile(shared, {}, {"ann"}, {}, {});
    ShareDirectory(disk_ + "/folder", {}, {"ann"}, {}, {});

    EXPECT_EQ(Emblems(shared), kShared);
    EXPECT_EQ(Emblems(disk_ + "/folder"), kShared);
    // The inner file was never shared itself: it gets the emblem through its folder.
    EXPECT_EQ(Emblems(disk_ + "/folder/inside.txt"), kShared);
    EXPECT_EQ(Emblems(plain), kNone);
    EXPECT_EQ(Properties(shared), (std::vector<std::string>{"Quorvel", "Shared With...=ann"}));
    // A file that is not shared still gets a model, with "Not shared" as its value; only its
    // emblem is absent.
    EXPECT_EQ(Properties(plain), (std::vector<std::string>{"Quorvel", "Shared With...=Not shared"}));

    GList* items = Menu({shared, plain});
    // One item stands for the whole selection, shared or not. The check is fatal because the next
    // lines read items->data, which an empty list does not have.
    ASSERT_EQ(g_list_length(items), 1u);
    gchar* label = nullptr;
    gchar* name = nullptr;
    // g_object_get returns copies of string properties, hence the two g_free calls; the closing
    // nullptr ends its argument list.
    g_object_get(items->data, "label", &label, "name", &name, nullptr);
    EXPECT_STREQ(label, " Quorvel");
    EXPECT_STREQ(name, "Quorvel::quorvel");
    g_free(label);
    g_free(name);
    g_list_free_full(items, g_object_unref);
}

TEST_F(NautilusAdapterTest, AShareMadeLaterAsksTheShownItemsAgain) {
    const std::string file = Write("later.txt");
    NautilusFileInfo* info = MakeFileInfo(file);
    // Besides checking the start, this first question makes the info known to the provider, which
    // can only invalidate items it has met.
    EXPECT_EQ(Emblems(info), kNone);
    ShareFile(file, {}, {"ann"}, {}, {});
    // The database changed: the file manager is told to ask again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // FALSE keeps each iteration from blocking, so the deadline is looked at even when no event
    // arrives.
    while (Self(info)->invalidated == 0 && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    // One change may lead to several notices, so any count above zero will do.
    EXPECT_GT(Self(info)->invalidated, 0);
    EXPECT_EQ(Emblems(info), kShared);
    g_object_unref(info);
}

TEST_F(NautilusAdapterTest, WithoutTheDatabaseOrTheProgramNothingShows) {
    const std::string file = Write("a.txt");
    ShareFile(file, {}, {"ann"}, {}, {});
    // Proves the emblem was there, so that its absence below comes from the step taken and not
    // from a share that was never made.
    ASSERT_EQ(Emblems(file), kShared);

    // Without this key the shared file gets no emblem, no menu and not even the "Not shared"
    // model, although the database is still in place.
    platform::Registry::DeleteKey(platform::Hive::CurrentUser, "Software\\Quorvel");
    EXPECT_EQ(Emblems(file), kNone);
    EXPECT_EQ(Menu({file}), nullptr);
    EXPECT_EQ(Properties(file), std::vector<std::string>{});

    // Marked as installed again, so the next check depends on the absent database alone.
    testsupport::MarkInstalled();
    fs::rename(PathInfo().GetDBPath(), PathInfo().GetDBPath() + ".away");
    EXPECT_EQ(Emblems(file), kNone);
    // Items that are not local files get nothing.
    EXPECT_EQ(Menu({}), nullptr);
}

} // namespace

#endif // QV_NAUTILUS_ADAPTER_PATH
