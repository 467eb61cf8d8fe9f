#pragma once

#include "common/services/httpexchange.h"

#include <cstddef>

// The program's one HTTP client: a single exchange, set up one way for every caller (the SOAP
// client, the peer POST, the probes). A request to a numeric address with no proxy, no probe and
// nothing to ask while it runs (a friend's peer server, a relay: most of them) goes its own short
// road over plain sockets (httpdirect.h); every other goes through libcurl. libcurl is initialised
// once per process, and its handles are kept in a small process-wide pool. Either road keeps its
// connections open after an exchange, so the next exchange with the same server (a friend, a
// service) reuses the connection instead of opening a new one. Safe to call from any thread; each
// call has its connection to itself for the time of the exchange.
//
// A transfer never throws for what the network does: the result says what happened, and each
// caller turns that into its own exception and texts. It throws EHttpTransferError only when
// libcurl cannot be started or a handle cannot be made, and passes on an exception of the
// request's connected handler (onConnected) after the transfer ended.

THttpTransferResult HttpTransfer(const THttpTransferRequest& request);

// The handles and connections kept for reuse now (tests, benchmarks).
std::size_t HttpTransferIdleHandles();
