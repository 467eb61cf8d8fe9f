#pragma once

// The written life of the process-wide services.
//
// Every service object is created on first use by its getter (PingModuleInstance, PathInfo, ...).
// Its end is written once, here: the .cpp that owns a service registers its close routine under
// the service's place in TService, and CloseServices closes what is registered from the last place
// to the first. So a service is closed before every service it may use, whichever of them happened
// to be created first.
//
// Who closes:
// - the program at its end (desktop/app/program.cpp), in three steps because the main window and
//   the core controller, which are not services, end between the places;
// - each plug-in, in the finalizer it gives the host: a plug-in links its own copies of the engine
//   libraries, so it has its own services and its own copy of this table;
// - the test support after every test, so no test meets what an earlier one left behind.
//
// Registration happens at static initialisation of the owning .cpp, so a process knows exactly the
// services it links. A close routine must be idempotent (a service that was never opened, or was
// closed before, is left as it is) and callable from the thread that ends the process.
namespace platform {

// The order in which services may use one another: a service uses only those with a smaller place
// and is closed before them. The values only order; they are neither stored nor sent.
enum class TService : int {
    // The platform: the cached registry hives, the running-object and interface tables.
    Registry = 0,
    ComTables,
    // Local data and settings.
    PathInfo,
    TransportSettings,
    UserSettings,
    UserInfo,
    GuiSettings,
    Lockbox,
    // Worker threads are told to stop and waited for after everything above them is closed, so
    // the services they use are still there while they wind down.
    Workers,
    // The skin's pictures and the audit log's settings, log and local-broadcast mutex.
    SkinData,
    LogSettings,
    CoreLog,
    LocalBroadcast,
    // The network core's services and the plug-in host (its plug-ins close their own copies).
    PluginHost,
    PingModule,
    TessalyPool,
    // The record of the conversations friends opened here.
    IncomingConversations,
    // Engines of sharing and chat that the windows use.
    MessageManager,
    ShareManager,
    ShareLookup,
    PopupManager,
    UpdateUser,
    // The program frees the core controller here (it is no service: the program owns it).
    UniversalTimer,
    MonitorActivity,
    AdsManager,
    // The program frees the main window here. The windows of the other parts and the engines
    // that only they use: their workers are cancelled and joined as they close.
    SimpleSearch,
    Thumber,
    DownloadManager,
    ChatManager,
    GettingStarted,
    ShareUnShare,
    OfflineMessage,
    MessageViewer,
    BrowseWindows,
    SearchManager,
};

using TServiceClose = void (*)();

// Registers how to close the service at `place`; the name tells a failed close apart. A second
// registration of the same place keeps the first.
void RegisterService(TService place, const char* name, TServiceClose close);

// Closes every registered service whose place is `from` or later, the last place first. Every
// close runs even when one fails; the first failure is raised afterwards (platform::Exception,
// "Closing " + the service's name + ": " + its message).
void CloseServices(TService from = TService::Registry);

// Whether this copy of the table knows how to close the service at `place`.
bool ServiceRegistered(TService place);

// Declared at namespace scope in the .cpp that owns a service:
//     const platform::TServiceEntry closePingModule(platform::TService::PingModule, "PingModule",
//                                                   &FreePingModule);
struct TServiceEntry {
    TServiceEntry(TService place, const char* name, TServiceClose close) {
        RegisterService(place, name, close);
    }
};

} // namespace platform
