/*
 * Implements the COM-like server behind the file manager's menu entry, property page and overlay
 * icon. A host gets a class factory from GetClassObject, creates a handler with it and, for the
 * menu and the page, calls Initialize with the selection before anything else. The menu starts the
 * separate share program, the page lists the grants of each path, and the overlay asks the share
 * lookup. Handlers, factories and server locks share one counter, which CanUnloadNow reads.
 * Registration writes the classes under the current user's registry keys, and unregistering
 * deletes the listed keys.
 */
#include "shellext/shellwickserver.h"

#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/db/contactslist.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "sharing/fslocalutils.h"
#include "sharing/nickname.h"
#include "shellext/sharelookup.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

extern char** environ;

namespace shellext {

namespace {

// Counts handlers, class factories and LockServer calls together; zero means that the host holds
// nothing of this server.
std::atomic<int> g_live{0};

// Counts a live object of the server for DllCanUnloadNow.
class TLiveCount {
  public:
    TLiveCount() { ++g_live; }
    ~TLiveCount() { --g_live; }
    // A copy made by the default constructor would not raise the counter, yet its destructor would
    // lower it, so copying is ruled out.
    TLiveCount(const TLiveCount&) = delete;
    TLiveCount& operator=(const TLiveCount&) = delete;
};

// Cuts the text to fit and ends it with a zero: a target of 4 bytes gets "Quo" from "Quorvel". The
// rest of the target stays as it was.
void CopyText(char* target, std::size_t size, const std::string& text) {
    if (size == 0)
        return;
    const std::size_t n = std::min(size - 1, text.size());
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

// Looks up the address of this very function, which gives the file this code was loaded from and
// not the host's program. Links are resolved where possible; otherwise the loader's own name is
// returned, and an empty string if the lookup fails.
std::string LibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryPath), &info) == 0 || info.dli_fname == nullptr)
        return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr)
        return info.dli_fname;
    return resolved;
}

bool IsExecutable(const std::string& path) {
    struct stat st {};
    // The test for a regular file is needed because directories usually carry the execute
    // permission as well and would pass access().
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// The selection a handler was initialised with.
class THandlerBase : public IShellExtInit {
  public:
    HRESULT Initialize(const char* const* paths, std::int32_t count) noexcept override {
        try {
            // Emptied first, so that a handler used again never keeps the old selection when this
            // call fails.
            paths_.clear();
            if (!IsInstalled())
                return E_FAIL;
            // Entries that are null or not absolute are skipped without an error. If none is left
            // the result is still S_OK, and the handlers then offer no entry or page.
            for (std::int32_t i = 0; paths != nullptr && i < count; ++i)
                if (paths[i] != nullptr && paths[i][0] == '/')
                    paths_.emplace_back(paths[i]);
            return S_OK;
        } catch (const std::exception& e) {
            LogException("TQVExplorerExts.QVInitializeHandler", e);
            return E_FAIL;
        }
    }

  protected:
    ~THandlerBase() = default;
    std::vector<std::string> paths_;
};

// Offers one entry between two separators and runs it for the selection that Initialize stored.
// The verb ties the calls together: InvokeCommand and GetCommandString accept only the one that
// QueryContextMenu gave out.
class TContextMenuHandler : public TComObject<THandlerBase, IContextMenu> {
  public:
    HRESULT QueryContextMenu(TShellMenuItem* items, std::int32_t capacity,
                             std::int32_t* count) noexcept override {
        if (count == nullptr)
            return E_POINTER;
        *count = 0;
        // Installation is checked again here, since the program may have been removed after
        // Initialize.
        if (paths_.empty() || !IsInstalled())
            return S_OK;
        // All three items are written or none: with room for two the caller gets E_INVALIDARG and
        // a count of 0.
        if (items == nullptr || capacity < 3)
            return E_INVALIDARG;
        items[0] = {};
        items[0].Separator = kWordTrue;
        items[1] = {};
        CopyText(items[1].Caption, sizeof items[1].Caption, shellwick::kMenuCaption);
        CopyText(items[1].Verb, sizeof items[1].Verb, shellwick::kMenuVerb);
        items[1].Image = 0;
        items[1].OwnerDrawn = kWordTrue;
        items[2] = {};
        items[2].Separator = kWordTrue;
        *count = 3;
        return S_OK;
    }
    HRESULT InvokeCommand(const char* verb) noexcept override {
        if (verb == nullptr || std::strcmp(verb, shellwick::kMenuVerb) != 0)
            return E_INVALIDARG;
        if (paths_.empty() || !IsInstalled())
            return E_FAIL;
        // S_OK means only that the share program was started, not that anything was shared; the
        // user decides that later in the dialog.
        return LaunchShareDialog(paths_) ? S_OK : E_FAIL;
    }
    HRESULT GetCommandString(const char* verb, char* buffer, std::int32_t size) noexcept override {
        if (verb == nullptr || std::strcmp(verb, shellwick::kMenuVerb) != 0)
            return E_INVALIDARG;
        if (buffer == nullptr || size <= 0)
            return E_POINTER;
        CopyText(buffer, static_cast<std::size_t>(size), "Share the selected items with your friends");
        return S_OK;
    }

  private:
    TLiveCount live_;
};

class TPropertySheetHandler : public TComObject<THandlerBase, IShellPropSheetExt> {
  public:
    HRESULT AddPages(const TPropertyPageSink* sink) noexcept override {
        if (sink == nullptr || sink->AddPage == nullptr || sink->AddFact == nullptr)
            return E_POINTER;
        try {
            if (paths_.empty() || !IsInstalled())
                return S_OK; // no page
            // Gathered before the page is added, so an error while reading the grants leaves no
            // empty page behind.
            const auto facts = PropertyFacts(paths_);
            sink->AddPage(sink->Context, shellwick::kPageCaption);
            // The strings belong to facts and end with this call, so a sink that wants to keep
            // them must copy them.
            for (const auto& [name, value] : facts)
                sink->AddFact(sink->Context, name.c_str(), value.c_str());
            return S_OK;
        } catch (const std::exception& e) {
            LogException("TQVExplorerExts.QVPropertySheetHandlerQueryPropSheets", e);
            return E_FAIL;
        }
    }

  private:
    TLiveCount live_;
};

// Needs no Initialize: each call brings its own path, and the handler keeps no selection.
class TIconOverlayHandler : public TComObject<IShellIconOverlayIdentifier> {
  public:
    HRESULT IsMemberOf(const char* path, std::uint32_t) noexcept override {
        try {
            if (path == nullptr || !IsInstalled())
                return S_FALSE;
            switch (IsItemShared(path)) {
            case TShareAnswer::Shared:
                return S_OK;
            case TShareAnswer::NotShared:
                return S_FALSE;
            case TShareAnswer::Unknown:
                // Kept apart from S_FALSE so that the caller can tell "ask again" from "not
                // shared".
                return E_FAIL;
            }
            // Reached only if the answer is none of the enum's values.
            return E_FAIL;
        } catch (const std::exception& e) {
            LogException("TQVExplorerExts.EasyIconOverlayHandler1ShowOverlay", e);
            return E_FAIL;
        }
    }
    HRESULT GetOverlayInfo(char* iconFile, std::int32_t size, std::int32_t* index,
                           std::uint32_t* flags) noexcept override {
        if (iconFile == nullptr || index == nullptr || flags == nullptr || size <= 0)
            return E_POINTER;
        try {
            // Done before index and flags are written, so those two stay untouched when it raises.
            CopyText(iconFile, static_cast<std::size_t>(size), LibraryPath());
        } catch (const std::exception& e) {
            LogException("TQVExplorerExts.EasyIconOverlayHandler1IconInfo", e);
            return E_FAIL;
        }
        *index = shellwick::kOverlayIconIndex;
        *flags = 0x3; // ISIOI_ICONFILE | ISIOI_ICONINDEX
        return S_OK;
    }
    HRESULT GetPriority(std::int32_t* priority) noexcept override {
        if (priority == nullptr)
            return E_POINTER;
        *priority = 0;
        return S_OK;
    }

  private:
    TLiveCount live_;
};

// Makes handlers of one class. A factory counts as a live object itself, so the library stays
// loaded while a host keeps the factory, even before it has created a handler.
template <class T> class TClassFactory : public TComObject<IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown* outer, const TGUID& iid, void** object) noexcept override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        try {
            TComPtr<T> instance = MakeComObject<T>();
            // On success the caller gets a reference of its own. If the interface is not
            // supported, the new handler goes away with the local pointer and the caller keeps the
            // null set above.
            return instance->QueryInterface(iid, object);
        } catch (const std::exception& e) {
            LogException("TClassFactory.CreateInstance", e);
            return E_OUTOFMEMORY;
        }
    }
    // Each lock must be matched by one unlock; it uses the objects' counter, so a lock alone also
    // keeps CanUnloadNow at S_FALSE.
    HRESULT LockServer(bool lock) noexcept override {
        if (lock)
            ++g_live;
        else
            --g_live;
        return S_OK;
    }

  private:
    TLiveCount live_;
};

struct TClassEntry {
    TGUID Clsid;
    const char* Description;
    // Null for the overlay class, which is not bound to file classes and is entered under
    // kOverlayRoot instead.
    const char* KeyName; // the handler's key below the file classes
};
// Drives both RegisterServer and RegistrationKeys, so a class added here is registered and removed
// alike. GetClassObject has its own chain of classes and must be extended separately.
const TClassEntry kClasses[] = {
    {shellwick::kCLSIDPropertySheet, shellwick::kPropertySheetDescription, "PropertySheetHandlers"},
    {shellwick::kCLSIDContextMenu, "", "ContextMenuHandlers"},
    {shellwick::kCLSIDIconOverlay, shellwick::kIconOverlayDescription, nullptr},
};

constexpr const char* kClassesRoot = "Software\\Classes";
constexpr const char* kOverlayRoot =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";

} // namespace

// The interface asked for must be IClassFactory itself; the handler's own interface is named
// later, in CreateInstance. An unknown class and an error while making the factory give the same
// result, but only the error is logged.
HRESULT GetClassObject(const TGUID& clsid, const TGUID& iid, void** object) noexcept {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    try {
        if (!(iid == IClassFactory::kIID))
            return CLASS_E_CLASSNOTAVAILABLE;
        TComPtr<IClassFactory> factory;
        if (clsid == shellwick::kCLSIDContextMenu)
            factory = TComPtr<IClassFactory>(new TClassFactory<TContextMenuHandler>());
        else if (clsid == shellwick::kCLSIDPropertySheet)
            factory = TComPtr<IClassFactory>(new TClassFactory<TPropertySheetHandler>());
        else if (clsid == shellwick::kCLSIDIconOverlay)
            factory = TComPtr<IClassFactory>(new TClassFactory<TIconOverlayHandler>());
        else
            return CLASS_E_CLASSNOTAVAILABLE;
        *object = factory.Detach();
        return S_OK;
    } catch (const std::exception& e) {
        LogException("DllGetClassObject", e);
        return CLASS_E_CLASSNOTAVAILABLE;
    }
}

HRESULT CanUnloadNow() noexcept {
    if (g_live.load() != 0)
        return S_FALSE;
    // Nothing of ours is alive, so the host may unload us: this library's own copies of the
    // process-wide services (its database, paths, share lookup) close now rather than stay open
    // for the host's whole life. The next object opens them again.
    try {
        // An error here is logged and the answer stays S_OK, because the counter has already shown
        // that no object is in use.
        platform::CloseServices();
    } catch (const std::exception& e) {
        LogException("function DllCanUnloadNow", e);
    }
    return S_OK;
}

int LiveObjects() {
    return g_live.load();
}

// Lists the keys that UnregisterServer deletes; they must match what RegisterServer writes. The
// property sheet and the menu give three keys each (class, "*", "Directory") and the overlay two,
// eight in all.
std::vector<std::string> RegistrationKeys() {
    std::vector<std::string> keys;
    for (const TClassEntry& entry : kClasses) {
        keys.push_back(std::string(kClassesRoot) + "\\CLSID\\" + entry.Clsid.ToString());
        if (entry.KeyName != nullptr) {
            for (const char* type : {"*", "Directory"})
                keys.push_back(std::string(kClassesRoot) + "\\" + type + "\\shellex\\" + entry.KeyName +
                               "\\Quorvel");
        } else {
            keys.push_back(std::string(kOverlayRoot) + "\\Quorvel");
        }
    }
    return keys;
}

// Writes under the current user's hive only, so other users' registrations are not touched. An
// error part-way returns E_FAIL and leaves the values already written in place.
HRESULT RegisterServer() noexcept {
    try {
        using platform::Hive;
        using platform::Registry;
        const std::string library = LibraryPath();
        for (const TClassEntry& entry : kClasses) {
            const std::string clsid = entry.Clsid.ToString();
            const std::string classKey = std::string(kClassesRoot) + "\\CLSID\\" + clsid;
            // The empty value name addresses the key's default value.
            Registry::WriteString(Hive::CurrentUser, classKey, "", entry.Description);
            Registry::WriteString(Hive::CurrentUser, classKey + "\\InprocServer32", "", library);
            Registry::WriteString(Hive::CurrentUser, classKey + "\\InprocServer32", "ThreadingModel",
                                  "Apartment");
            if (entry.KeyName != nullptr) {
                for (const char* type : {"*", "Directory"})
                    Registry::WriteString(Hive::CurrentUser,
                                          std::string(kClassesRoot) + "\\" + type + "\\shellex\\" +
                                              entry.KeyName + "\\Quorvel",
                                          "", clsid);
            } else {
                Registry::WriteString(Hive::CurrentUser, std::string(kOverlayRoot) + "\\Quorvel", "", clsid);
            }
        }
        return S_OK;
    } catch (const std::exception& e) {
        LogException("DllRegisterServer", e);
        return E_FAIL;
    }
}

HRESULT UnregisterServer() noexcept {
    try {
        for (const std::string& key : RegistrationKeys())
            platform::Registry::DeleteKey(platform::Hive::CurrentUser, key);
        return S_OK;
    } catch (const std::exception& e) {
        LogException("DllUnregisterServer", e);
        return E_FAIL;
    }
}

// Looks near the library first, so that an installed copy starts the share program that belongs to
// it, and only then along PATH. Returns an empty string when nothing is found.
std::string ShareProgramPath() {
    const std::string library = LibraryPath();
    const std::string folder = library.empty() ? std::string() : library.substr(0, library.rfind('/'));
    // For a library in /usr/lib/x the second candidate leads to /usr/bin; for one in /usr/lib the
    // third does.
    for (const std::string& candidate : {folder + "/shellwick-share", folder + "/../../bin/shellwick-share",
                                         folder + "/../bin/shellwick-share"}) {
        // With an empty folder the candidates would point into the root directory, so they are
        // passed over.
        if (!folder.empty() && IsExecutable(candidate)) {
            char resolved[PATH_MAX];
            return realpath(candidate.c_str(), resolved) != nullptr ? std::string(resolved) : candidate;
        }
    }
    const char* path = getenv("PATH");
    std::string list = path != nullptr ? path : "/usr/local/bin:/usr/bin";
    std::size_t at = 0;
    // With "/opt/a::/usr/bin" the parts start at 0, 7 and 8. The empty part and relative ones are
    // skipped, so the current directory is never searched. After the last part at becomes 17,
    // beyond the size of 16, and the loop ends.
    while (at <= list.size()) {
        const std::size_t colon = std::min(list.find(':', at), list.size());
        const std::string dir = list.substr(at, colon - at);
        if (!dir.empty() && dir[0] == '/' && IsExecutable(dir + "/shellwick-share"))
            return dir + "/shellwick-share";
        at = colon + 1;
    }
    return {};
}

bool LaunchShareDialog(const std::vector<std::string>& paths) {
    const std::string program = ShareProgramPath();
    if (program.empty()) {
        LogException("TQVExplorerExts.QuorvelFiles", "shellwick-share was not found");
        return false;
    }
    // The "--" ends the share program's options, so what follows is taken as paths.
    std::vector<std::string> args{program, "--"};
    args.insert(args.end(), paths.begin(), paths.end());
    // Holds pointers into args, so it is filled only once args is complete: a later insert could
    // move the strings. Both must live until posix_spawn returns.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno, so any result but 0 is
    // a failure.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        LogException("TQVExplorerExts.QuorvelFiles", "shellwick-share could not start");
        return false;
    }
    // The file manager goes on at once; the dialog's process is reaped when it ends.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

// Gives one pair per path, in the order of the selection, including paths without grants.
std::vector<std::pair<std::string, std::string>> PropertyFacts(const std::vector<std::string>& paths) {
    std::vector<std::pair<std::string, std::string>> facts;
    for (const std::string& raw : paths) {
        const std::string path = ShareTrimPath(raw);
        struct stat st {};
        // A path that cannot be examined, for instance one deleted meanwhile, is treated as a
        // file.
        const bool folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        TNameList groups, users;
        const bool stored =
            folder ? FetchDirectorySecurity(path, groups, users) : FetchFileSecurity(path, groups, users);
        // Every grantee: the group of all friends first, under the name the windows give it, then
        // the other groups and the friends, each as its grants list it.
        std::string with;
        // Puts the comma before every name but the first, so the calls below need not know which
        // of them comes first.
        auto add = [&with](const std::string& name) { with += (with.empty() ? "" : ", ") + name; };
        // Groups "Work" and kAllUsersGroup with one user give "All my Friends, Work" and then the
        // user's nickname.
        if (stored && std::find(groups.begin(), groups.end(), kAllUsersGroup) != groups.end())
            add("All my Friends");
        for (const std::string& group : groups)
            if (group != kAllUsersGroup)
                add(group);
        for (const std::string& user : users)
            add(GetNickName(user));
        // A single item is labelled with the page header; with several, each is labelled with its
        // own name so the rows can be told apart.
        facts.emplace_back(paths.size() == 1 ? std::string(shellwick::kPageHeader) : ShareNameOf(path),
                           with.empty() ? std::string("Not shared") : with);
    }
    return facts;
}

} // namespace shellext
