#pragma once

#include "common/services/soapclient.h"

#include <cstdint>
#include <memory>
#include <string>

// The operator's four connection-point services, through which a passive node (one that friends
// cannot reach directly) is reached: relay send (Stp), relay receive (Apc, a long poll), the
// passive test (Aip) and the quality ping (Qos). Each binds like every service interface: a SOAP
// client with the caller's time-out (CreateSoapClient: 90000 ms for the relays and the passive
// test, 30000 ms for the ping) bound to an address, the service's default when empty.

// The relay error codes. Sent on the wire by name (the enumeration's lexical form); the values
// are fixed by the services. TApcErr has the first eleven values (0-10) of TStpErr.
enum class TStpErr : std::int32_t {
    errorApcOk = 0,
    errorCouldNotCreateApc = 1,
    errorCouldNotUnpackApc = 2,
    errorExceptionApc = 3,
    errorNoApcAvailable = 4,
    errorStpOk = 5,
    errorCouldNotCreateStp = 6,
    errorCouldNotUnpackStp = 7,
    errorExceptionStp = 8,
    errorNoApcAvailableerrorCouldNotCreateStp = 9,
    errorRefresh = 10,
    errorRemoteFault = 11,
};
enum class TApcErr : std::int32_t {
    errorApcOk = 0,
    errorCouldNotCreateApc = 1,
    errorCouldNotUnpackApc = 2,
    errorExceptionApc = 3,
    errorNoApcAvailable = 4,
    errorStpOk = 5,
    errorCouldNotCreateStp = 6,
    errorCouldNotUnpackStp = 7,
    errorExceptionStp = 8,
    errorNoApcAvailableerrorCouldNotCreateStp = 9,
    errorRefresh = 10,
};

// The relay asks the client to use another relay; the data field then holds its host (and port).
constexpr std::int32_t kRelayRefresh = 10;

// The name of a value on the wire ("errorStpOk"); empty for a value without one.
std::string RelayErrorName(std::int32_t value);
// The value of a name; false for an unknown name (also for "errorRemoteFault" when the
// enumeration is TApcErr: maxValue 10).
bool FindRelayErrorName(const std::string& name, std::int32_t maxValue, std::int32_t& value);

// The text of a relay error for the log: for category "CP" the text of value's low seven bits
// ("Exception In Stp" for 8), "Connection Point Error " + number for a value without a text;
// empty for any other category.
std::string ConnectionPointErrorText(std::int32_t value, const std::string& category);

// Registration with the SOAP layer: namespaces and SOAP actions ("#" + operation), and the
// types' namespaces of the two enumerations.
extern const TSoapService kConnectionPointStpService;
extern const TSoapService kConnectionPointApcService;
extern const TSoapService kConnectionPointAipService;
extern const TSoapService kConnectionPointQosService;
extern const char kStpErrTypeNs[]; // "urn:ConnectionPointServerStpIntf", type "TStpErr"
extern const char kApcErrTypeNs[]; // "urn:ConnectionPointServerApcIntf", type "TApcErr"

// Each service's path, on the operator's host or on a relay that a redirect names.
extern const char kStpPath[]; // "/ConnectionPointStp/soap/IConnectionPointServerStp"
extern const char kApcPath[]; // "/ConnectionPointApc/soap/IConnectionPointServerApc"
extern const char kAipPath[]; // "/ConnectionPointAip/soap/IConnectionPointServerAip"
extern const char kQosPath[]; // "/ConnectionPointQos/soap/IConnectionPointQos"
// The operator's endpoints: its host and the path above.
extern const char kDefaultStpUrl[];
extern const char kDefaultApcUrl[];
extern const char kDefaultAipUrl[];
extern const char kDefaultQosUrl[];

// Relay send: hands a request to the passive node destinationApcId and returns its answer.
class IConnectionPointServerStp {
  public:
    explicit IConnectionPointServerStp(std::unique_ptr<TSoapClient> client);
    // True with returnCodeForStp = the node's status and returnDataForStp = its reply; false or
    // code 0 with err telling why. Throws ESoapError/ESoapFault for transport failures.
    bool ProcessStp(const std::string& sessionId, const std::string& sourceStpId,
                    const std::string& destinationApcId, const std::string& requestDataForApc,
                    std::int32_t& returnCodeForStp, std::string& returnDataForStp, TStpErr& err);
    void FireStp(const std::string& eventId); // declared by the service; never called
    TSoapClient& Client() { return *client_; }

  private:
    std::unique_ptr<TSoapClient> client_;
};

// Relay receive: the long poll of a passive node's receivers; it carries the last reply back.
class IConnectionPointServerApc {
  public:
    explicit IConnectionPointServerApc(std::unique_ptr<TSoapClient> client);
    bool ProcessApc(const std::string& threadValue, const std::string& sessionId,
                    const std::string& sourceApcId, const std::string& stpId,
                    const std::string& returnDataForStp, std::int32_t returnCodeForStp,
                    std::string& requestIdForApc, std::string& requestDataForApc, TApcErr& err);
    void FireApc(const std::string& eventId); // declared by the service; never called
    TSoapClient& Client() { return *client_; }

  private:
    std::unique_ptr<TSoapClient> client_;
};

// The passive test: the caller's external address; mode arrives true and comes back false when
// the service reached the caller directly (on the echo server the caller runs meanwhile).
class IConnectionPointServerAip {
  public:
    explicit IConnectionPointServerAip(std::unique_ptr<TSoapClient> client);
    std::string ProcessAip(bool& mode, const std::string& sentIp, const std::string& sessionId,
                           const std::string& sourceId, bool isPhone);
    TSoapClient& Client() { return *client_; }

  private:
    std::unique_ptr<TSoapClient> client_;
};

// The quality ping: "Hello" comes back "Hello", or "REDIRECT:" and another service's host.
class IConnectionPointQos {
  public:
    explicit IConnectionPointQos(std::unique_ptr<TSoapClient> client);
    std::string ProcessPing(const std::string& p1);
    TSoapClient& Client() { return *client_; }

  private:
    std::unique_ptr<TSoapClient> client_;
};

// Binders: client (a new one when none) gets the service URL = address, or the operator's
// endpoint when address is empty. useWsdl is not supported (ESoapError); every caller passes
// false.
std::unique_ptr<IConnectionPointServerStp>
BindConnectionPointServerStp(bool useWsdl, const std::string& address,
                             std::unique_ptr<TSoapClient> client = nullptr);
std::unique_ptr<IConnectionPointServerApc>
BindConnectionPointServerApc(bool useWsdl, const std::string& address,
                             std::unique_ptr<TSoapClient> client = nullptr);
std::unique_ptr<IConnectionPointServerAip>
BindConnectionPointServerAip(bool useWsdl, const std::string& address,
                             std::unique_ptr<TSoapClient> client = nullptr);
std::unique_ptr<IConnectionPointQos> BindConnectionPointQos(bool useWsdl, const std::string& address,
                                                            std::unique_ptr<TSoapClient> client = nullptr);

// What the relay send client makes of an answer (its senders rely on these):
// - StpRedirectHost: true with host when err is errorRefresh and the data field names a host; a
//   data field that is empty, contains "{" or is no host (IsRedirectHost) names none: the
//   redirect is not followed.
bool StpRedirectHost(TStpErr err, const std::string& returnDataForStp, std::string& host);
// - StpRetrySessionId: the sessionId of the next attempt after a failed one: the failed
//   attempt's returnDataForStp, unless that was empty or contained "Error" (then empty).
std::string StpRetrySessionId(const std::string& returnDataForStp);
// Whether a host a redirect names is a host name or address with an optional port and nothing
// else (no user part, path, query or blanks that would make the URL below point elsewhere).
bool IsRedirectHost(const std::string& host);
// "http://" + host + path: the client address of a relay or quality service a redirect names.
std::string RedirectUrl(const std::string& host, const char* path);
