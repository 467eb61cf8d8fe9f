#include "common/services/soapclient.h"

#include <curl/curl.h>

#include <mutex>

namespace {

// curl_global_init is not thread-safe and must run once before any handle is made.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw ESoapError("HTTP transport could not be initialised");
    });
}

struct TSink {
    std::string* answer;
    bool tooLarge = false;
};

size_t WriteAnswer(char* data, size_t size, size_t count, void* context) {
    auto* sink = static_cast<TSink*>(context);
    const size_t bytes = size * count;
    if (sink->answer->size() + bytes > kSoapMaxMessage) {
        sink->tooLarge = true;
        return 0; // makes curl stop with CURLE_WRITE_ERROR
    }
    sink->answer->append(data, bytes);
    return bytes;
}

struct THeaders {
    curl_slist* list = nullptr;
    ~THeaders() { curl_slist_free_all(list); }
    void Add(const std::string& header) {
        curl_slist* next = curl_slist_append(list, header.c_str());
        if (!next)
            throw ESoapError("HTTP header could not be set");
        list = next;
    }
};

} // namespace

TSoapClient::TSoapClient() {
    InitCurlOnce();
    curl_ = curl_easy_init();
    if (!curl_)
        throw ESoapError("HTTP transport could not be created");
}

TSoapClient::~TSoapClient() {
    curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void TSoapClient::SetTimeouts(long connectMs, long totalMs) {
    connectMs_ = connectMs;
    totalMs_ = totalMs;
}

void TSoapClient::SetProxy(const std::string& host, int port, const std::string& user,
                           const std::string& password) {
    proxyHost_ = host;
    proxyPort_ = port;
    proxyUser_ = user;
    proxyPassword_ = password;
}

long TSoapClient::Post(const std::string& soapAction, const std::string& body, std::string& answer) {
    CURL* curl = static_cast<CURL*>(curl_);
    curl_easy_reset(curl);
    answer.clear();
    TSink sink{&answer};
    THeaders headers;
    headers.Add("Content-Type: text/xml; charset=utf-8");
    headers.Add("SOAPAction: \"" + soapAction + "\"");
    headers.Add("Expect:"); // no 100-continue round trip before the body

    std::string proxy;
    if (!proxyHost_.empty())
        proxy = proxyPort_ != 0 ? proxyHost_ + ":" + std::to_string(proxyPort_) : proxyHost_;

    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteAnswer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs_);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalMs_);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy text also keeps curl from taking one from the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    if (!proxy.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (!proxyUser_.empty() || !proxyPassword_.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser_.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str());
        }
    }

    const CURLcode code = curl_easy_perform(curl);
    if (sink.tooLarge)
        throw ESoapError("SOAP answer too large");
    if (code != CURLE_OK)
        throw ESoapError(std::string("HTTP transport error: ") + curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

TSoapValue TSoapClient::Call(const TSoapService& service, const std::string& operation,
                             std::vector<TSoapParam>& params, bool hasResult) {
    if (url_.empty())
        throw ESoapError("SOAP client without a service URL");
    const std::string request = BuildSoapRequest(service, operation, params);
    std::string answer;
    const long status = Post(service.SoapAction(operation), request, answer);
    if (status != 200) {
        // A Fault travels with status 500; anything else is reported by its status.
        std::string faultCode;
        std::string faultString;
        if (FindSoapFault(answer, faultCode, faultString))
            throw ESoapFault(faultCode, faultString);
        throw ESoapError("HTTP error " + std::to_string(status));
    }
    return ReadSoapResponse(answer, operation, hasResult, params);
}
