#pragma once

#include "common/services/soapclient.h"

#include <memory>
#include <string>
#include <vector>

// The URL directory service: where each of the operator's services lives.

// UrlType: one (id, url) pair; ArrayOfUrlsType: the answer of GetUrls.
struct UrlType {
    std::string id;
    std::string url;
};
using ArrayOfUrlsType = std::vector<UrlType>;

// The directory's namespace (the operator's service defines it; this is ours), types in the
// same namespace, SOAP action namespace + "/" + operation.
extern const TSoapService kUrlsService;
extern const char kUrlsTypeName[];      // "UrlType"
extern const char kUrlsArrayTypeName[]; // "ArrayOfUrlsType"

// The bound service interface; owns its client.
class Urls {
  public:
    explicit Urls(std::unique_ptr<TSoapClient> client);
    // Throws ESoapError/ESoapFault; an entry without id or url is an error, more than
    // kMaxUrlEntries entries too.
    ArrayOfUrlsType GetUrls();
    TSoapClient& Client() { return *client_; }

    static constexpr std::size_t kMaxUrlEntries = 1000;

  private:
    std::unique_ptr<TSoapClient> client_;
};

// Binds Urls on client (a new client when none). useWsdl: the address is a WSDL location; this
// client reads no WSDL documents and raises ESoapError then. An empty address is the
// operator's directory endpoint (kDefaultUrlIndex of the transport block).
std::unique_ptr<Urls> BindUrls(bool useWsdl, const std::string& address,
                               std::unique_ptr<TSoapClient> client = nullptr);

// The answer as the directory sends it, for the stand-in service.
TSoapValue UrlsToSoap(const ArrayOfUrlsType& urls);
