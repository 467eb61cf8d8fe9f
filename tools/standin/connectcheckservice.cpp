/*
 * Answers GET and HEAD with the text "OK" and other methods with 405, counting the request in both
 * cases.
 */
#include "tools/standin/connectcheckservice.h"

TStandinResponse TStandinConnectCheck::Handle(const TStandinRequest& request) {
    ++calls_;
    TStandinResponse response;
    response.contentType = "text/plain";
    if (request.method != "GET" && request.method != "HEAD") {
        response.status = 405;
        response.body = "GET only";
        return response;
    }
    response.body = "OK";
    return response;
}
