#pragma once

#include "common/services/soapclient.h"

#include <cstdint>
#include <memory>
#include <string>

// The proxy of the transport block, as every HTTP and SOAP client of the system applies it.
bool HasProxy();            // ProxyAddress is not empty
bool HasProxyCredentials(); // ProxyUser is not empty
std::string GetProxyServer();
std::int32_t GetProxyPort();
std::string GetProxyUsername();
std::string GetProxyPassword();

// The one maker of SOAP clients: connect and total time-outs of timeoutMs (the callers pass
// 30000 for the directory, discovery, registration, quality ping and ads, 90000 for the relay
// services and the passive test). With a proxy address: the proxy is the address, with ":" and
// the port when the port is not 0, the user when not empty, the password when not empty. A
// user or password without an address is not applied.
std::unique_ptr<TSoapClient> CreateSoapClient(long timeoutMs);
