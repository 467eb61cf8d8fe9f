#pragma once

#include "common/services/httpexchange.h"

#include <cstddef>

// HttpTransfer's own road for what most of the program's exchanges are: a request to a numeric
// address (a friend's peer server, a relay) with no proxy, no probe and nothing to ask about
// while it runs. It writes the request and reads the answer on the calling thread with plain
// sockets, over connections kept per address and source, at a fraction of libcurl's work per
// exchange. Failures carry libcurl's texts for the same failures, so callers see one client.
//
// True when it took the request (result then says what happened); false when the request needs
// libcurl (a name to resolve, a proxy, a probe, a stop flag or abort callback, another scheme, a
// header it does not pass on as it is).
bool DirectHttpTransfer(const THttpTransferRequest& request, THttpTransferResult& result);

// The connections kept for reuse now.
std::size_t DirectHttpIdleConnections();
