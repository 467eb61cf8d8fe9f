#pragma once

#include "network/quorvelcoreservices.h"

class TQuorvelCoreObj;

// Joins the plug-in host and the automation object to the receiving side of the peer protocol,
// as the core controller does at its construction:
//   - every peer command not beginning with "TR" goes to the plug-ins (HandlePluginCommand);
//   - the core's own events go first to the automation object's sinks, then to the plug-ins that
//     want events.
// The hooks hold a reference to the automation object until RemovePluginHooks, which the core
// controller calls at its destruction (before it revokes and releases the object).
void InstallPluginHooks(TQuorvelCoreObj* automationObject);
void RemovePluginHooks();

// The services object's view of the network core: requests through the peer request call
// (page type "ENCRYPTED", 60000 ms), node texts and lists from the conversation tables.
TCoreServicesHooks PeerCoreServicesHooks();
