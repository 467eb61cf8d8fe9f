// Round trips of a small SOAP call (the URL directory's GetUrls) to the stand-in on loopback,
// beside a plain libcurl POST of the same request bytes on a kept connection: the difference
// is what the SOAP client adds (envelope building, headers, reading the answer).
#include "common/services/soapclient.h"
#include "common/services/urlif.h"
#include "tools/standin/standin.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

namespace {

// Started on the first call and then shared by both benchmarks. It is never deleted, so the
// reference stays good until the process ends.
TStandin& Standin() {
    static TStandin* standin = [] {
        auto* s = new TStandin();
        s->Start();
        return s;
    }();
    return *standin;
}

std::string DirectoryUrl() {
    return Standin().BaseUrl() + TStandin::kDirectoryPath;
}

void BM_SoapGetUrls(benchmark::State& state) {
    auto urls = BindUrls(false, DirectoryUrl(), std::make_unique<TSoapClient>());
    for (auto _ : state) {
        ArrayOfUrlsType answer = urls->GetUrls();
        benchmark::DoNotOptimize(answer);
    }
    state.counters["round_trips/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Real time, because a round trip is mostly waiting on the socket, which CPU time would leave out;
// the rate counter divides by the same clock.
BENCHMARK(BM_SoapGetUrls)->UseRealTime();

// libcurl may hand over one answer in several pieces, so each is appended. Returning less than
// size * count would make the transfer fail.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void BM_PlainCurlPost(benchmark::State& state) {
    std::vector<TSoapParam> none;
    // libcurl keeps only a pointer to the POST data, so body must outlive the loop.
    const std::string body = BuildSoapRequest(kUrlsService, "GetUrls", none);
    const std::string url = DirectoryUrl();
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    headers =
        curl_slist_append(headers, ("SOAPAction: \"" + kUrlsService.SoapAction("GetUrls") + "\"").c_str());
    // A header name with no value stops libcurl from sending its own "Expect: 100-continue", which
    // could add a wait to the round trip.
    headers = curl_slist_append(headers, "Expect:");
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // An empty string turns off proxies, including those set in the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    for (auto _ : state) {
        answer.clear();
        // Reusing one handle lets libcurl keep the connection open between iterations.
        if (curl_easy_perform(curl) != CURLE_OK) {
            state.SkipWithError("POST failed");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    state.counters["round_trips/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}
BENCHMARK(BM_PlainCurlPost)->UseRealTime();

} // namespace
