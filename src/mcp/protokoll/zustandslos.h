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
  // `clientCapabilities.elicitation.url` is an object: this request may be answered with a URL
  // dialog to retry after.
  bool urlNachfrage = false;
};

// Reads and checks `params._meta` of a request: an object with the protocol version as text and
// the client's capabilities as object. A missing or malformed `_meta` is answered with invalid
// params (-32602), a version other than kZustandslos with the unsupported-version error (-32022)
// naming kVersionen. The error is the whole answer frame to `r`.
std::expected<Anfragemeta, Rahmen> anfragemeta(const Rahmen& r);

// What a `subscriptions/listen` request asks for, as far as this server serves it: of the four
// kinds of notification only the tool list's changes exist here.
struct Abofilter {
  bool werkzeuge = false;  // `toolsListChanged` is true
};

// Reads `params.notifications` of a `subscriptions/listen` request. It must be an object, and
// `toolsListChanged` a boolean when present; kinds this server has not (prompts, resources) and
// keys it does not know are left out of the acknowledgement. The error is the answer frame.
std::expected<Abofilter, Rahmen> abofilter(const Rahmen& r);

// The acknowledgement of the subscription opened by the request `id` (the first line on it).
std::string aboBestaetigt(const RohJSON& id, const Abofilter& f);
// The tool list changed, on the subscription opened by the request `id`.
std::string aboListeGeaendert(const RohJSON& id);

// The key of the one input request this server makes: the page of a login or of an extension of
// rights that the user opens and confirms.
inline constexpr std::string_view kSeiteSchluessel = "tavik_seite";

// What a retried request brings back: the server's `requestState` (empty when absent) and the
// client's answer to the URL dialog under kSeiteSchluessel ("accept", "decline", "cancel", or
// empty when absent or unusable). Answers to keys the server never asked for are ignored.
struct Rueckantwort {
  std::string zustand;
  std::string aktion;
};

// Reads `requestState` (a text) and `inputResponses` (an object) of a request's params; null
// counts as absent. Another type is answered with invalid params; the error is the answer frame.
std::expected<Rueckantwort, Rahmen> rueckantwort(const Rahmen& r);

// The interim result of a request that needs the user to open `url` first: the URL dialog with
// `meldung` as its one input request, and `zustand` to bring back with the answer.
Json eingabeNoetig(const std::string& url, const std::string& meldung, const std::string& zustand);

// The result of `server/discover` with the server's `instructions`.
Json entdeckt(std::string instructions);

// The result of `tools/list` around the JSON text of the tool array.
std::string werkzeugliste(std::string_view werkzeuge);

// The dispatcher's answer to a request of `methode` in the era's form: a result object gets
// `resultType` (unless it has one: an interim result) and the server's name in `_meta`; a
// `tools/call` refused for an unknown tool is invalid params here; other errors stay as they are.
Rahmen modernAntwort(Rahmen antwort, std::string_view methode);

}  // namespace tavik::mcp
