/*
 * Passes control between the process and its plug-ins. Loading takes library paths from the
 * registry, and a library's init function gets RegisterServer as its way to add servers to one
 * shared host. Commands and events then go to the servers on that host's list, so a command finds
 * none until one has registered. One lock guards the host pointer and another the host's lists;
 * neither is held while a plug-in is initialised, asked, notified or finalized, since it may call
 * back in.
 */
#include "network/registeredmessages.h"

#include "common/base/debuglog.h"
#include "common/base/textutils.h"
#include "platform/exception.h"
#include "platform/namedmutex.h"
#include "platform/registry.h"
#include "platform/services.h"

#include <dlfcn.h>

#include <algorithm>

const char kInvalidCommandText[] = "Command Error - Invalid Command in Command Table";

namespace {
constexpr char kKnownServersKey[] = "Known Servers";
} // namespace

// ---- TQuorvelServerDll ---------------------------------------------------------------------------

TQuorvelServerDll::~TQuorvelServerDll() {
    // The slot is used even when Initialize gave false, so a plug-in that filled it before
    // refusing still gets its finalizer call.
    if (finalizer_) {
        QV_ASSERT_NO_NAMED_MUTEX_HELD();
        finalizer_();
    }
}

bool TQuorvelServerDll::Initialize(IQuorvelCoreServices* services, const std::string& path) {
    TraceLog("TQuorvelServerDll.Initialize in");
    // RTLD_LOCAL: each plug-in keeps its own copies of what it links; only QUORVELINIT is looked up.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        TraceLog("TQuorvelServerDll.Initialize out");
        return false;
    }
    bool result = false;
    try {
        // Clears any older error, so that the text read after a failed dlsym belongs to this
        // lookup.
        dlerror();
        void* symbol = dlsym(handle_, kPluginInitExport);
        if (!symbol) {
            // dlerror gives null when the symbol exists but its value is null, hence the fallback
            // text.
            const char* error = dlerror();
            throw Exception(error ? error : std::string(kPluginInitExport) + " not found in " + path);
        }
        const auto init = reinterpret_cast<TQuorvelInitProc>(symbol);
        QV_ASSERT_NO_NAMED_MUTEX_HELD();
        // Only the low byte of the answer counts: 0x101 is true, 0x100 is false.
        result = (init(services, &RegisterServer, &finalizer_) & 0xFF) != 0;
    } catch (const std::exception& e) {
        LogException("TQuorvelServerDll.Initialise", e);
        result = false;
    }
    TraceLog("TQuorvelServerDll.Initialize out");
    return result;
}

// ---- TVXRegisteredMessages -------------------------------------------------------------------------

TVXRegisteredMessages::~TVXRegisteredMessages() {
    std::vector<TComPtr<IQuorvelServer>> servers;
    std::vector<std::unique_ptr<TQuorvelServerDll>> libraries;
    {
        // The lists are moved out under the lock but emptied after it is released. lock_ is not
        // recursive, so a finalizer that reached a method taking it would otherwise block forever.
        std::lock_guard guard(lock_);
        servers.swap(servers_);
        libraries.swap(libraries_);
    }
    servers.clear();
    libraries.clear();
}

// A null services pointer, or a failure to get the base key, ends the whole load with an
// exception; trouble with a single entry costs only that entry.
void TVXRegisteredMessages::LoadPlugins(IQuorvelCoreServices* services) {
    if (!services)
        throw Exception("No core services");
    std::string baseKey;
    const HRESULT hr = services->Get_BaseRegistryKey(baseKey);
    if (Failed(hr))
        throw Exception(HResultText(hr));
    // The base key ends with a backslash ("Software\Quorvel\Harbrook\"); the list is its sub-key.
    if (!baseKey.empty() && baseKey.back() != '\\')
        baseKey += '\\';
    // Both "Software\Quorvel\Harbrook" and the same text with a closing backslash give
    // "Software\Quorvel\Harbrook\Known Servers".
    const std::string key = baseKey + kKnownServersKey;
    using platform::Hive;
    using platform::Registry;
    if (!Registry::KeyExists(Hive::LocalMachine, key))
        return;
    for (const std::string& name : Registry::ValueNames(Hive::LocalMachine, key)) {
        try {
            const std::optional<platform::RegValue> value =
                Registry::ReadValue(Hive::LocalMachine, key, name);
            // A value that is gone, not a string or empty is passed over without a log line.
            if (!value || value->type != platform::RegType::String || value->text.empty())
                continue;
            auto library = std::make_unique<TQuorvelServerDll>();
            // Not under the lock: the plug-in calls RegisterServer from inside Initialize.
            if (library->Initialize(services, value->text)) {
                // Only a record that is kept reaches the list. One whose Initialize gave false is
                // destroyed at the end of this round, which runs its finalizer if it has one.
                std::lock_guard guard(lock_);
                libraries_.push_back(std::move(library));
            }
        } catch (const std::exception& e) {
            // One broken entry does not keep the others from loading.
            LogException("TVXRegisteredMessages.LoadPlugins", e);
        }
    }
}

bool TVXRegisteredMessages::Register(IQuorvelServer* server) {
    if (!server)
        throw Exception("No server to register");
    std::lock_guard guard(lock_);
    // Compares addresses, so two separate objects serving the same commands are both accepted, and
    // the earlier one wins in Find.
    if (std::any_of(servers_.begin(), servers_.end(),
                    [server](const TComPtr<IQuorvelServer>& s) { return s.Get() == server; }))
        return false;
    servers_.emplace_back(server);
    return true;
}

TComPtr<IQuorvelServer> TVXRegisteredMessages::Find(const std::string& command) const {
    QV_ASSERT_NO_NAMED_MUTEX_HELD();
    const TVariant code(command);
    // The loop walks a copy of the list, so WantsMessage may register a server without deadlock or
    // a broken iterator; the newcomer is first asked on the next command.
    for (const TComPtr<IQuorvelServer>& server : Servers())
        if (server->WantsMessage(code) != 0)
            return server;
    return {};
}

void TVXRegisteredMessages::FireEventToPlugins(std::int32_t eventGroup, std::int32_t event,
                                               const TVariant& data) const {
    QV_ASSERT_NO_NAMED_MUTEX_HELD();
    // Every plug-in gets the event even when one before it fails; the first failure is raised
    // after all of them had theirs.
    std::string failure;
    for (const TComPtr<IQuorvelServer>& server : Servers()) {
        if (server->WantsEvents() == 0)
            continue;
        const HRESULT hr = server->Notify(eventGroup, event, data);
        // If the second and third of three servers fail, the second one's text is the one raised.
        if (Failed(hr) && failure.empty())
            failure = HResultText(hr);
    }
    if (!failure.empty())
        throw Exception(failure);
}

std::vector<TComPtr<IQuorvelServer>> TVXRegisteredMessages::Servers() const {
    std::lock_guard guard(lock_);
    return servers_;
}

std::size_t TVXRegisteredMessages::LibraryCount() const {
    std::lock_guard guard(lock_);
    return libraries_.size();
}

// ---- the process's host -------------------------------------------------------------------------------

namespace {
std::mutex hostLock;
std::unique_ptr<TVXRegisteredMessages> host;
} // namespace

TVXRegisteredMessages& RegisteredMessages() {
    // Held only to make or fetch the host, so a plug-in being loaded can come back here through
    // RegisterServer. The returned reference is good only until FreeRegisteredMessages.
    std::lock_guard guard(hostLock);
    if (!host)
        host = std::make_unique<TVXRegisteredMessages>();
    return *host;
}

void FreeRegisteredMessages() {
    std::unique_ptr<TVXRegisteredMessages> gone;
    {
        std::lock_guard guard(hostLock);
        // Leaves the pointer null, so a later RegisteredMessages call makes a new, empty host.
        gone = std::move(host);
    }
    // Freed outside the lock: the plug-ins' destructors and finalizers run here.
}

std::int32_t RegisterServer(IQuorvelServer* server) noexcept {
    try {
        // A null server raises in Register and so ends as a logged 0.
        return RegisteredMessages().Register(server) ? 1 : 0;
    } catch (const std::exception& e) {
        // The callback is called from plug-in code: nothing may be raised back into it.
        LogException("function RegisterServer", e);
        return 0;
    }
}

TComPtr<IQuorvelServer> FindServer(const std::string& command) {
    try {
        return RegisteredMessages().Find(command);
    } catch (const std::exception& e) {
        LogException("function FindServer", e);
        throw;
    }
}

void LoadPlugins(IQuorvelCoreServices* services) {
    try {
        RegisteredMessages().LoadPlugins(services);
    } catch (const std::exception& e) {
        LogException("TVXRegisteredMessages.LoadPlugins", e);
        throw;
    }
}

// Unlike its neighbours it logs nothing; a server's failure goes straight to the caller.
void FireEventToPlugins(std::int32_t eventGroup, std::int32_t event, const TVariant& data) {
    RegisteredMessages().FireEventToPlugins(eventGroup, event, data);
}

bool HandlePluginCommand(std::int32_t threadHandle, const std::string& conversationId,
                         const std::string& command, const std::string& message,
                         const std::string& localAddress, const std::string& remoteAddress, std::int32_t port,
                         const std::string& requester, std::string& response) {
    const TComPtr<IQuorvelServer> server = FindServer(command);
    if (!server)
        return false;
    TVariant reply;
    WordBool handled = kWordFalse;
    QV_ASSERT_NO_NAMED_MUTEX_HELD();
    const HRESULT hr = server->HandleCommand(
        threadHandle, TVariant(conversationId), TVariant(command), TVariant(message), TVariant(localAddress),
        TVariant(remoteAddress), port, TVariant(requester), reply, handled);
    // A failed call raises and leaves response unchanged; the server's own reply text is preferred
    // to the general text for the code.
    if (Failed(hr)) {
        const std::string text = reply.ToString();
        throw Exception(text.empty() ? HResultText(hr) : text);
    }
    // Set before handled is looked at, so a refusal also hands back its text, which
    // PluginRefusalFault can wrap.
    response = std::move(reply).ToString();
    return handled != 0;
}

std::string PluginRefusalFault(const std::string& response) {
    return BuildError(1, response.empty() ? std::string(kInvalidCommandText) : response);
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
// Built during static initialisation, it hands over the function's address only; no host is made
// by it.
const platform::TServiceEntry closePluginHost(platform::TService::PluginHost, "PluginHost",
                                              &FreeRegisteredMessages);
} // namespace
