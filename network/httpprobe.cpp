#include "network/httpprobe.h"

#include "common/services/qvproxy.h"

#include <curl/curl.h>

#include <exception>
#include <mutex>

namespace {

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw EHttpProbeError("HTTP transport could not be initialised");
    });
}

struct TTransfer {
    std::string body;
    bool tooLarge = false;
    THttpProbe::TConnectedEvent* onConnected = nullptr;
    std::exception_ptr handlerError; // an exception of the handler, raised after curl returns
};

size_t WriteBody(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<TTransfer*>(context);
    const size_t bytes = size * count;
    if (transfer->body.size() + bytes > THttpProbe::kMaxAnswer) {
        transfer->tooLarge = true;
        return 0; // curl stops with CURLE_WRITE_ERROR
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// Runs once the connection stands and before the request is sent: the connected handler.
int Connected(void* context, char* /*primaryIp*/, char* localIp, int /*primaryPort*/, int /*localPort*/) {
    auto* transfer = static_cast<TTransfer*>(context);
    if (transfer->onConnected && *transfer->onConnected) {
        try {
            (*transfer->onConnected)(localIp ? std::string(localIp) : std::string());
        } catch (...) {
            // No exception may unwind through curl.
            transfer->handlerError = std::current_exception();
            return CURL_PREREQFUNC_ABORT;
        }
    }
    return CURL_PREREQFUNC_OK;
}

} // namespace

THttpProbe::THttpProbe() {
    InitCurlOnce();
    curl_ = curl_easy_init();
    if (!curl_)
        throw EHttpProbeError("HTTP transport could not be created");
}

THttpProbe::~THttpProbe() {
    curl_easy_cleanup(static_cast<CURL*>(curl_));
}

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
    CURL* curl = static_cast<CURL*>(curl_);
    curl_easy_reset(curl);
    TTransfer transfer;
    transfer.onConnected = &OnConnected;

    std::string proxy;
    if (!proxyHost_.empty())
        proxy = proxyPort_ != 0 ? proxyHost_ + ":" + std::to_string(proxyPort_) : proxyHost_;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, Connected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
    // A fresh connection per probe: the handler is the point of a probe, and a connection kept
    // from an earlier GET would skip it.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs_);
    // Probe answers are small: the read time-out bounds the whole answer after the connect.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, readMs_ > 0 ? connectMs_ + readMs_ : 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    if (!proxy.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (!proxyUser_.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser_.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str());
        }
    }

    const CURLcode code = curl_easy_perform(curl);
    if (transfer.handlerError)
        std::rethrow_exception(transfer.handlerError);
    if (transfer.tooLarge)
        throw EHttpProbeError("HTTP answer too large");
    if (code != CURLE_OK)
        throw EHttpProbeError(std::string(curl_easy_strerror(code)));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        throw EHttpProbeError("HTTP/1.1 " + std::to_string(status));
    return std::move(transfer.body);
}
