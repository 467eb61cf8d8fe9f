#pragma once

#include <functional>
#include <map>
#include <string>

// What the stand-in's services see of an HTTP exchange; free of the server library, so a
// service is a plain class in its own file (URL directory, registration, connect check, and
// later discovery, relays, passive test, quality ping and ads).
struct TStandinRequest {
    std::string method;                         // "GET", "POST"
    std::string path;                           // origin-form path without the query
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    // Whether the client has closed its connection meanwhile (an answer held for a while stops
    // waiting for a client that has gone); none for a request that came otherwise.
    std::function<bool()> clientGone;
    std::string Header(const std::string& lowerName) const;
};

struct TStandinResponse {
    int status = 200;
    std::string contentType = "text/xml; charset=utf-8";
    std::string body;
};

class TStandinService {
  public:
    virtual ~TStandinService() = default;
    // The paths this service answers (exact match, compared without the query).
    virtual bool Handles(const std::string& path) const = 0;
    // Runs on the connection's thread; services guard their own state.
    virtual TStandinResponse Handle(const TStandinRequest& request) = 0;
};
