/*
 * Reads the transport settings' proxy values on each call and puts them into new SOAP clients, so
 * a changed setting reaches the next client made.
 */
#include "common/services/qvproxy.h"

#include "common/settings/transportsettings.h"

bool HasProxy() {
    return !TTransportSettings::GetProxyAddress().empty();
}
bool HasProxyCredentials() {
    return !TTransportSettings::GetProxyUser().empty();
}
std::string GetProxyServer() {
    return TTransportSettings::GetProxyAddress();
}
std::int32_t GetProxyPort() {
    return TTransportSettings::GetProxyPort();
}
std::string GetProxyUsername() {
    return TTransportSettings::GetProxyUser();
}
std::string GetProxyPassword() {
    return TTransportSettings::GetProxyPassword();
}

std::unique_ptr<TSoapClient> CreateSoapClient(long timeoutMs) {
    auto client = std::make_unique<TSoapClient>();
    // One value bounds both phases: 30000 lets a whole call last about 30 seconds, connecting
    // included.
    client->SetTimeouts(timeoutMs, timeoutMs);
    const std::string address = GetProxyServer();
    if (!address.empty())
        client->SetProxy(address, GetProxyPort(), GetProxyUsername(), GetProxyPassword());
    return client;
}
