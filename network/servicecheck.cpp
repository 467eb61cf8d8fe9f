/*
 * Tests in turn the services a log-on depends on and stops at the first that fails, so a result
 * describes one service only. The order is fixed by the data: the directory's answer supplies the
 * addresses tried after it. Failures are built by Found, while a default-constructed result stands
 * for success. CheckServices wraps the walk, logging what it found and turning exceptions into a
 * result.
 */
#include "network/servicecheck.h"

#include "common/base/debuglog.h"
#include "common/base/textutils.h"
#include "common/services/httptransfer.h"
#include "common/services/qvproxy.h"
#include "common/services/soapenvelope.h"
#include "common/services/urldirectory.h"
#include "common/services/urlif.h"
#include "common/settings/transportsettings.h"

#include <exception>
#include <utility>

namespace {

TServiceCheck Found(TServiceCheck::TState state, const std::string& url, const std::string& detail) {
    TServiceCheck check;
    check.State = state;
    check.Address = ServiceAddress(url);
    check.Detail = CutUtf8(detail, TServiceCheck::kMaxDetail);
    return check;
}

// One plain GET through the transport proxy; the result says what happened.
THttpTransferResult Get(const std::string& url, long connectMs, long totalMs) {
    THttpTransferRequest request;
    request.url = url;
    request.protocols = "http,https";
    // A connection left open earlier could answer without showing that a new one can be made now.
    request.freshConnection = true;
    request.connectTimeoutMs = connectMs;
    request.totalTimeoutMs = totalMs;
    request.maxAnswer = 64 * 1024;
    request.discardAnswer = true;
    if (HasProxy())
        request.proxy = {GetProxyServer(), GetProxyPort(), GetProxyUsername(), GetProxyPassword(),
                         HasProxyCredentials()};
    return HttpTransfer(request);
}

std::string StatusText(long status) {
    return "HTTP " + std::to_string(status);
}

TServiceCheck Check(long connectMs, long totalMs) {
    using TState = TServiceCheck::TState;
    // This return leaves Address empty, which CheckServices takes as the sign that no directory is
    // configured; a missing entry carries the directory's address instead.
    const std::string index = TTransportSettings::GetUrlIndex();
    // Without "Brain" the block names the built-in reserved host, which never answers.
    if (index.empty() || index == kDefaultUrlIndex)
        return Found(TState::NotConfigured, "", "");

    // The directory: first whether it answers at all and with what status, then its entries.
    std::unique_ptr<TSoapClient> client = CreateSoapClient(totalMs);
    client->SetTimeouts(connectMs, totalMs);
    client->SetUrl(index);
    std::vector<TSoapParam> none;
    std::string answer;
    long status = 0;
    // Posted directly rather than through Urls, because the status and the raw answer are needed
    // to tell the cases apart. An ESoapError here means Unreachable; the same exception from
    // GetUrls below means Error, since the directory has by then answered 200.
    try {
        status = client->Post(kUrlsService.SoapAction("GetUrls"),
                              BuildSoapRequest(kUrlsService, "GetUrls", none), answer);
    } catch (const ESoapError& e) {
        return Found(TState::Unreachable, index, e.what());
    }
    // A fault's own text is preferred to the bare status: a 500 without a readable fault gives
    // "HTTP 500".
    if (status != 200) {
        std::string faultCode;
        std::string faultString;
        if (FindSoapFault(answer, faultCode, faultString))
            return Found(TState::Error, index, faultString);
        return Found(TState::Error, index, StatusText(status));
    }
    ArrayOfUrlsType urls;
    try {
        client->SetUrl(index);
        urls = Urls(std::move(client)).GetUrls();
    } catch (const ESoapError& e) {
        return Found(TState::Error, index, e.what());
    }
    // The first entry with the id wins. A missing entry and one with an empty address both give
    // "", so callers treat them alike.
    auto entry = [&urls](const char* id) {
        for (const UrlType& url : urls)
            if (url.id == id)
                return url.url;
        return std::string();
    };

    // The connect test: the directory gives it without a scheme, as the connection check uses it.
    const std::string connectTest = entry("CONNECT TEST");
    if (connectTest.empty())
        return Found(TState::NotConfigured, index, "CONNECT TEST");
    const THttpTransferResult test = Get("http://" + connectTest, connectMs, totalMs);
    if (!test.completed)
        return Found(TState::Unreachable, "http://" + connectTest, test.error);
    if (test.status < 200 || test.status > 299)
        return Found(TState::Error, "http://" + connectTest, StatusText(test.status));

    // The discovery service takes SOAP posts only; a connection is all that is asked of it here.
    const std::string discovery = entry("DISCOVERY");
    if (discovery.empty())
        return Found(TState::NotConfigured, index, "DISCOVERY");
    // The status is deliberately not examined: a 405 to this GET still passes, as it proves the
    // service was reached.
    const THttpTransferResult found = Get(discovery, connectMs, totalMs);
    if (!found.completed)
        return Found(TState::Unreachable, discovery, found.error);
    return {};
}

} // namespace

std::string ServiceAddress(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const std::size_t path = url.find_first_of("/?#", scheme + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

TServiceCheck CheckServices(long connectTimeoutMs, long totalTimeoutMs) {
    try {
        TServiceCheck check = Check(connectTimeoutMs, totalTimeoutMs);
        if (check.State != TServiceCheck::TState::Answering)
            WriteLog("Service check - " + (check.Address.empty()
                                               ? std::string("no service directory configured")
                                               : check.Address + " " + check.Detail));
        return check;
    } catch (const std::exception& e) {
        LogException("function CheckServices", e);
        return {};
    }
}
