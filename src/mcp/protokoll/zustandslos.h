// The stateless protocol era (2026-07-28): no handshake; every request names its protocol version
// and the client's capabilities in `params._meta`, and every result says what kind it is and which
// server made it. This file reads and checks that per-request `_meta`, answers `server/discover`,
// and dresses the dispatcher's results in the era's form; what the tools do is the dispatcher's
// business, the same in every era.
//
// One stdio process may see both eras. The era of the process (`Aera`) is what its frames have
// said so far: `initialize` selects the legacy era, also after modern requests (a client whose
// `server/discover` probe timed out falls back to it); a valid modern request for a method of the
// era in a process not opened by `initialize` selects the modern era, in which a frame without
// the modern `_meta` is answered as a modern request that lacks it. A refused request (an
// unknown method, a bad `_meta`, a version probe) decides nothing. After `initialize`, modern
// requests are still served (each one carries everything it needs), but they do not change the
// legacy session's view. The one exception to "a frame without `_meta` is modern after modern
// use": a `ping` without it is answered by the reader at once, as the legacy ping it is, whatever
// the dispatcher has decided; a `ping` with the modern `_meta` is unknown, as the era has none.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "basis/json.h"
#include "mcp/protokoll/rahmen.h"

namespace tavik::mcp {

// The protocol version of the stateless era, and every version this server speaks: the first per
// request, the others after `initialize`.
inline constexpr std::string_view kZustandslos = "2026-07-28";
inline constexpr std::array<std::string_view, 3> kVersionen = {"2026-07-28", "2025-11-25",
                                                               "2024-11-05"};

// The era's own error codes.
inline constexpr int64_t kUngueltigeParams = -32602;
inline constexpr int64_t kVersionNichtUnterstuetzt = -32022;

// The era of the process as far as its frames have told (see the file comment).
enum class Aera { offen, alt, modern };

// Whether `r` is a request of the stateless era by its own shape: `server/discover`, or
// `params._meta` naming one of the per-request protocol fields (version, capabilities, client).
// Other keys of the protocol's prefix do not count: legacy revisions use some of them too.
bool zustandslos(const Rahmen& r);

// Whether the stateless era knows the method; every other one, `ping` included, is unknown there.
bool modernBekannt(std::string_view methode);

// What a request of the stateless era says about itself.
struct Anfragemeta {
  std::string version;  // always kZustandslos once read
  std::string client;   // `clientInfo.name`; empty when absent or not a text (it only names)
  Json faehigkeiten;    // `clientCapabilities`, an object
};

// Reads and checks `params._meta` of a request: an object with the protocol version as text and
// the client's capabilities as object. A missing or malformed `_meta` is answered with invalid
// params (-32602), a version other than kZustandslos with the unsupported-version error (-32022)
// naming kVersionen. The error is the whole answer frame to `r`.
std::expected<Anfragemeta, Rahmen> anfragemeta(const Rahmen& r);

// The result of `server/discover` with the server's `instructions`.
Json entdeckt(std::string instructions);

// The result of `tools/list` around the JSON text of the tool array.
std::string werkzeugliste(std::string_view werkzeuge);

// The dispatcher's answer to a request of `methode` in the era's form: a result object gets
// `resultType` and the server's name in `_meta`; a `tools/call` refused for an unknown tool is
// invalid params here; other errors stay as they are.
Rahmen modernAntwort(Rahmen antwort, std::string_view methode);

}  // namespace tavik::mcp
