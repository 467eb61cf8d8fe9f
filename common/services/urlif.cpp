/*
 * Turns the directory's GetUrls answer into a list of id and URL pairs, and such a list back into
 * a SOAP array. BindUrls points a client at the address and gives it to Urls, whose GetUrls makes
 * the call and checks the answer.
 */
#include "common/services/urlif.h"

#include "common/settings/transportsettings.h"

const TSoapService kUrlsService{"urn:QuorvelUrls", "/"};
const char kUrlsTypeName[] = "UrlType";
const char kUrlsArrayTypeName[] = "ArrayOfUrlsType";

Urls::Urls(std::unique_ptr<TSoapClient> client) : client_(std::move(client)) {}

ArrayOfUrlsType Urls::GetUrls() {
    std::vector<TSoapParam> params;
    TSoapValue answer = client_->Call(kUrlsService, "GetUrls", params);
    // An answer without parts passes whatever its kind and gives an empty list; only one that has
    // children must be an array.
    if (answer.Kind() != TSoapValue::TKind::Array && !answer.Items().empty())
        throw ESoapError("GetUrls answer is not an array");
    if (answer.Items().size() > kMaxUrlEntries)
        throw ESoapError("GetUrls answer has too many entries");
    ArrayOfUrlsType urls;
    // Field throws when id or url is missing, so one incomplete entry discards the whole answer.
    for (const TSoapValue& item : answer.Items())
        urls.push_back(UrlType{item.Field("id").AsText(), item.Field("url").AsText()});
    return urls;
}

std::unique_ptr<Urls> BindUrls(bool useWsdl, const std::string& address,
                               std::unique_ptr<TSoapClient> client) {
    if (useWsdl)
        throw ESoapError("Binding through a WSDL document is not supported");
    if (!client)
        client = std::make_unique<TSoapClient>();
    client->SetUrl(address.empty() ? std::string(kDefaultUrlIndex) : address);
    return std::make_unique<Urls>(std::move(client));
}

TSoapValue UrlsToSoap(const ArrayOfUrlsType& urls) {
    std::vector<TSoapValue> items;
    for (const UrlType& entry : urls) {
        items.push_back(TSoapValue::Struct(
            kUrlsTypeName, {{"id", TSoapValue::Text(entry.id)}, {"url", TSoapValue::Text(entry.url)}}));
    }
    return TSoapValue::Array(kUrlsTypeName, std::move(items));
}
