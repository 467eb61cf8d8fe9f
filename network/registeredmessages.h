#pragma once

#include "network/pluginif.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The plug-in host: loads the libraries named under the key "Known Servers" of HKEY_LOCAL_MACHINE
// "Software\Quorvel\Harbrook" (one string value per library, its full path), keeps the server objects they
// register, routes each peer command to the first server that wants it and offers every event to
// the servers that want events.

// One loaded library. The library is never unloaded (it stays mapped for the life of the process);
// freeing this record calls the finalizer the plug-in put in its slot, if any.
class TQuorvelServerDll {
  public:
    TQuorvelServerDll() = default;
    ~TQuorvelServerDll();
    TQuorvelServerDll(const TQuorvelServerDll&) = delete;
    TQuorvelServerDll& operator=(const TQuorvelServerDll&) = delete;

    // Loads the library and calls its QUORVELINIT with (services, RegisterServer, this record's
    // finalizer slot); the answer of QUORVELINIT is the result. false when the library cannot be
    // loaded; a library without the export is logged ("Exception in TQuorvelServerDll.Initialise
    // <message>") and gives false. Never raises.
    bool Initialize(IQuorvelCoreServices* services, const std::string& path);

    void* Handle() const { return handle_; }

  private:
    void* handle_ = nullptr;
    TFinalizerProc finalizer_ = nullptr; // the plug-in may fill it during QUORVELINIT
};

class TVXRegisteredMessages {
  public:
    TVXRegisteredMessages() = default;
    // Releases the registered servers first, then frees the library records (calling their
    // finalizers): a finalizer may rely on its library's server objects being gone.
    ~TVXRegisteredMessages();
    TVXRegisteredMessages(const TVXRegisteredMessages&) = delete;
    TVXRegisteredMessages& operator=(const TVXRegisteredMessages&) = delete;

    // Loads every library of the registry list, in the registry's order. A missing key gives no
    // plug-ins; a library that cannot be loaded or whose initialisation answers false is skipped.
    void LoadPlugins(IQuorvelCoreServices* services);

    // Adds server unless that very reference is registered already; true when added.
    bool Register(IQuorvelServer* server);
    // The first server, in registration order, whose WantsMessage takes the command; empty when none.
    TComPtr<IQuorvelServer> Find(const std::string& command) const;
    // Notify on every server whose WantsEvents is true, in registration order, on the calling
    // thread. A server's failing Notify stops the fan-out and raises Exception.
    void FireEventToPlugins(std::int32_t eventGroup, std::int32_t event, const TVariant& data) const;

    std::vector<TComPtr<IQuorvelServer>> Servers() const;
    std::size_t LibraryCount() const;

  private:
    // Guards the two lists. Calls into plug-ins run on a copy of the server list, never under it.
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<TQuorvelServerDll>> libraries_; // load order
    std::vector<TComPtr<IQuorvelServer>> servers_;              // registration order = routing order
};

// The process's host, made on first use.
TVXRegisteredMessages& RegisteredMessages();
// Frees it (module end; tests).
void FreeRegisteredMessages();

// The register callback handed to each plug-in: RegisteredMessages().Register. 1 when added, 0 when
// the reference was there already (or on an error, which is logged as "Exception in function
// RegisterServer <message>").
std::int32_t RegisterServer(IQuorvelServer* server) noexcept;
// RegisteredMessages().Find; an error is logged ("Exception in function FindServer <message>") and
// raised again.
TComPtr<IQuorvelServer> FindServer(const std::string& command);
// RegisteredMessages().LoadPlugins; an error is logged ("Exception in
// TVXRegisteredMessages.LoadPlugins <message>") and raised again.
void LoadPlugins(IQuorvelCoreServices* services);
// RegisteredMessages().FireEventToPlugins.
void FireEventToPlugins(std::int32_t eventGroup, std::int32_t event, const TVariant& data);

// The text of the fault a peer gets when no plug-in served its command.
extern const char kInvalidCommandText[]; // "Command Error - Invalid Command in Command Table"

// Routes one peer command (any code not beginning with "TR") to the plug-ins, with the requester
// the receiving side authenticated (empty: nobody proven). false with response untouched when no
// server takes the code; otherwise the server's answer, response receiving the text of its
// Response either way. A server that breaks down raises Exception with its message.
bool HandlePluginCommand(std::int32_t threadHandle, const std::string& conversationId,
                         const std::string& command, const std::string& message,
                         const std::string& localAddress, const std::string& remoteAddress, std::int32_t port,
                         const std::string& requester, std::string& response);

// What the peer server answers for a command the plug-ins refused: the fault of code 1 carrying
// response, or kInvalidCommandText when response is empty.
std::string PluginRefusalFault(const std::string& response);
