#pragma once

#include <string>

// Why the operator's services could not be used: asked after a log-on failed for want of a
// connection, so the user is told whether the services are not configured on this computer, do not
// answer, or answer with an error, rather than being sent to check an internet connection that
// works. Asks, in the order the log-on needs them: the URL directory (HKEY_LOCAL_MACHINE
// "Software\Quorvel\Harbrook" value "Brain"), the directory's CONNECT TEST and DISCOVERY entries,
// the connect-test page, and whether the discovery service takes connections. Each request goes
// through the transport block's proxy, with the given time-outs.
//
// Blocks its caller for up to a few time-outs: never call it on the GUI thread. Never raises.
struct TServiceCheck {
    enum class TState {
        Answering,     // every service asked answered; the fault lies elsewhere
        NotConfigured, // no directory is configured, or it names no address of a needed service
        Unreachable,   // no connection could be made (refused, unknown host, time-out)
        Error,         // the service answered with an error (an HTTP error status, a SOAP fault)
    };

    TState State = TState::Answering;
    // The service's address as the user may be shown it: scheme, host and port ("" when none).
    std::string Address;
    // NotConfigured: the entry missing ("" for the directory itself); Error: the HTTP status or
    // the fault's text (cut to kMaxDetail bytes); Unreachable: the transfer's own text.
    std::string Detail;

    static constexpr std::size_t kMaxDetail = 200;
};

TServiceCheck CheckServices(long connectTimeoutMs = 5000, long totalTimeoutMs = 10000);

// "scheme://host:port" of url (the whole text when it has no "://").
std::string ServiceAddress(const std::string& url);
