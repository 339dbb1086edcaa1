// The legacy protocol era: a session opened by `initialize`, which negotiates the protocol version
// ("2025-11-25", else "2024-11-05") and learns the client's name and whether it shows URL
// dialogs. What the session then does with tools is the dispatcher's business, the same in
// every era.
#pragma once

#include <string>

#include "basis/json.h"

namespace tavik::mcp {

// The negotiated protocol version for `initialize` params: "2025-11-25" when the client asks for
// a version of that form at or after it, otherwise "2024-11-05".
std::string ausgehandelt(const basis::RohJSON& params);

// Whether the client announced URL elicitation (`capabilities.elicitation.url` an object).
bool urlNachfrageMoeglich(const basis::RohJSON& params);

// What `initialize` tells the server about its client.
struct Handschlag {
  std::string version;        // the negotiated protocol version
  std::string client;         // `clientInfo.name`, empty when absent
  bool urlNachfrage = false;  // URL dialogs may be used: only in "2025-11-25"
};
Handschlag handschlag(const basis::RohJSON& params);

// The server's name and version as every era reports them (`serverInfo`).
basis::Json serverKennung();

// The result of `initialize`: protocol version, capabilities, server info and `instructions`.
basis::Json handschlagAntwort(const Handschlag& h, std::string instructions);

}  // namespace tavik::mcp
