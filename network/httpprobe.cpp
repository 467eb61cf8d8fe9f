#include "network/httpprobe.h"

#include "common/services/httptransfer.h"
#include "common/services/qvproxy.h"

THttpProbe::THttpProbe() = default;

THttpProbe::~THttpProbe() = default;

void THttpProbe::SetTimeouts(long connectMs, long readMs) {
    connectMs_ = connectMs;
    readMs_ = readMs;
}

void THttpProbe::SetProxy(const std::string& host, int port, const std::string& user,
                          const std::string& password) {
    proxyHost_ = host;
    proxyPort_ = port;
    proxyUser_ = user;
    proxyPassword_ = password;
}

void THttpProbe::UseTransportProxy() {
    if (!HasProxy()) {
        SetProxy("", 0, "", "");
        return;
    }
    if (HasProxyCredentials())
        SetProxy(GetProxyServer(), GetProxyPort(), GetProxyUsername(), GetProxyPassword());
    else
        SetProxy(GetProxyServer(), GetProxyPort(), "", "");
}

std::string THttpProbe::Get(const std::string& url) {
    THttpTransferRequest request;
    request.url = url;
    request.protocols = "http,https";
    // A fresh connection per probe: the handler is the point of a probe, and a connection kept
    // from an earlier GET would skip it.
    request.freshConnection = true;
    request.connectTimeoutMs = connectMs_;
    // Probe answers are small: the read time-out bounds the whole answer after the connect.
    request.totalTimeoutMs = readMs_ > 0 ? connectMs_ + readMs_ : 0L;
    request.proxy = {proxyHost_, proxyPort_, proxyUser_, proxyPassword_, !proxyUser_.empty()};
    request.maxAnswer = kMaxAnswer;
    if (OnConnected)
        request.onConnected = OnConnected;
    THttpTransferResult result;
    try {
        result = HttpTransfer(request);
    } catch (const EHttpTransferError& e) {
        throw EHttpProbeError(e.what());
    }
    if (result.tooLarge)
        throw EHttpProbeError("HTTP answer too large");
    if (!result.completed)
        throw EHttpProbeError(result.error);
    if (result.status < 200 || result.status > 299)
        throw EHttpProbeError("HTTP/1.1 " + std::to_string(result.status));
    return std::move(result.answer);
}
