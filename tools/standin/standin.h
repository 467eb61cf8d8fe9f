#pragma once

#include "tools/standin/adsservice.h"
#include "tools/standin/connectcheckservice.h"
#include "tools/standin/directoryservice.h"
#include "tools/standin/discoveryservice.h"
#include "tools/standin/passivetestservice.h"
#include "tools/standin/qualityservice.h"
#include "tools/standin/registrationservice.h"
#include "tools/standin/relayreceiveservice.h"
#include "tools/standin/relaysendservice.h"

#include <cstdint>
#include <memory>
#include <string>

// quorvel-standin: a local stand-in of the operator's central services, for tests and demos.
// One HTTP server on 127.0.0.1 only (a port the kernel chooses, or a given one), one thread per
// connection. It serves its services by path, and can act as an HTTP proxy with Basic
// credentials. Tests run it in-process; end-to-end tests start the program (main.cpp).
//
// Services now: the URL directory, the connect test, the registration service (whose accounts
// the discovery service logs in: Discovery().KeepIn keeps them in a file across runs), the discovery
// service, the relay send and receive services, the passive test, the quality service and the ads
// service with its pages. A further service is a TStandinService in a file of its own, added with
// AddService and listed in the directory by DefaultUrls.
//
// Switches per path (or for every path): answer a SOAP Fault, an empty answer, a given raw
// answer, no answer at all (the connection is closed: the service is down), or hold the answer
// for a while before serving it (to test the clients' time-outs).
class TStandin {
  public:
    enum class TMode { Normal, Fault, Empty, Raw, Down, Hold };

    static constexpr const char* kDirectoryPath = "/soap/index.xml";
    static constexpr const char* kRegistrationPath = "/registration/soap/IRegistrationServer";
    static constexpr const char* kConnectTestPath = "/connecttest";
    static constexpr const char* kDiscoveryPath = "/discovery/soap/IDiscoveryServer";

    TStandin();
    ~TStandin(); // stops the server
    TStandin(const TStandin&) = delete;
    TStandin& operator=(const TStandin&) = delete;

    // Binds address:port (0: the kernel chooses) and starts accepting; throws Exception. The
    // address (an IPv4 address of this machine) is also the host of every URL the directory names.
    void Start(std::uint16_t port = 0, const std::string& address = "127.0.0.1");
    // Closes the listener and every connection, ends held answers, joins all threads.
    void Stop();

    std::uint16_t Port() const;
    std::string HostPort() const; // "<address>:<port>"
    std::string BaseUrl() const;  // "http://<address>:<port>"

    // path empty: every path. Hold waits holdMs before answering normally; Raw answers body.
    void SetMode(TMode mode, const std::string& path = "", int holdMs = 0, const std::string& body = "");
    // Back to normal answers; answers held so far are served now.
    void ClearModes();

    // Proxy mode: requests in absolute form ("GET http://host:port/path") are forwarded to a
    // loopback address (to this server itself without a new connection). With a user, the
    // header "Proxy-Authorization: Basic ..." must match, else 407.
    void EnableProxy(const std::string& user = "", const std::string& password = "");
    int ProxiedRequests() const;
    int RefusedProxyRequests() const;
    std::string LastProxyAuthorization() const;

    // Requests received on path (answered or not).
    int Requests(const std::string& path) const;

    TStandinDirectory& Directory() { return *directory_; }
    TStandinRegistration& Registration() { return *registration_; }
    TStandinConnectCheck& ConnectCheck() { return *connectCheck_; }
    TStandinDiscovery& Discovery() { return *discovery_; }
    TStandinRelaySend& RelaySend() { return *relaySend_; }
    TStandinRelayReceive& RelayReceive() { return *relayReceive_; }
    TStandinPassiveTest& PassiveTest() { return *passiveTest_; }
    TStandinQuality& Quality() { return *quality_; }
    TStandinAds& AdsService() { return *ads_; }
    // Another directory on its own path (a second simulated installation's index).
    TStandinDirectory& AddDirectory(const std::string& path);
    void AddService(std::shared_ptr<TStandinService> service);

    // The directory entries of the services served here: REGISTRATION, CONNECT TEST (no scheme,
    // as the connection check expects), STP, AIP, QOS, DISCOVERY, APC, ADS.
    ArrayOfUrlsType DefaultUrls() const;

  private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
    std::shared_ptr<TStandinDirectory> directory_;
    std::shared_ptr<TStandinRegistration> registration_;
    std::shared_ptr<TStandinConnectCheck> connectCheck_;
    std::shared_ptr<TStandinRelaySend> relaySend_;
    std::shared_ptr<TStandinPassiveTest> passiveTest_;
    std::shared_ptr<TStandinQuality> quality_;
    std::shared_ptr<TStandinDiscovery> discovery_;
    std::shared_ptr<TStandinRelayReceive> relayReceive_; // takes from relaySend_'s queues
    std::shared_ptr<TStandinAds> ads_;
};
