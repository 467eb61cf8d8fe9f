/*
 * Answers GetUrls with a copy of the stored URL list, taken under a mutex so SetUrls can replace
 * the list meanwhile.
 */
#include "tools/standin/directoryservice.h"

TStandinDirectory::TStandinDirectory(std::string path) : TStandinSoapService(std::move(path), kUrlsService) {
    On("GetUrls", [this](TCall& call) { call.result = UrlsToSoap(GetUrlsAnswer()); });
}

void TStandinDirectory::SetUrls(ArrayOfUrlsType urls) {
    std::lock_guard<std::mutex> guard(urlsLock_);
    urls_ = std::move(urls);
}

ArrayOfUrlsType TStandinDirectory::GetUrlsAnswer() const {
    std::lock_guard<std::mutex> guard(urlsLock_);
    return urls_;
}
